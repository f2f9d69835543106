// Text-line operations shared by the DIF and BASIC converters.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/file_system.h"

namespace tolx {

// Reads one line into buffer (terminated). Carriage returns are dropped; a
// line feed or a Ctrl-Z ends the line and is consumed. At end of file the
// result is 0 and buffer holds the one-character line Ctrl-Z. A line whose
// terminator does not come within limit bytes, or a read error, gives -1. A
// last line without a line end is a line like any other. Otherwise the
// number of characters stored. buffer holds at least limit + 1 bytes.
int read_text_line(FileHandle handle, char* buffer, std::size_t limit);
// Writes the text and a carriage return and line feed. 0 or -1.
int write_line(FileHandle handle, std::string_view text);
// Writes a double quote, the text, a double quote, carriage return, line feed.
int write_quoted_line(FileHandle handle, std::string_view text);

}  // namespace tolx
