// Plain text to the process's standard output: the banner, the usage and the
// start-up and command-line messages that are written before (or without)
// the screen.
#pragma once

#include <string_view>

namespace tolx {

// Writes text as it is (no line-end translation) and flushes. Returns false
// when the text could not be written whole.
bool write_standard_output(std::string_view text);
// The same on standard error.
bool write_standard_error(std::string_view text);

// True when the standard input (standard error) is a terminal, not a file or a pipe.
bool standard_input_is_terminal();
bool standard_error_is_terminal();

}  // namespace tolx
