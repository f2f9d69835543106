// The help file: its topics, found by name, and the key map of the window
// that shows one.
//
// Layout (plain text, ASCII or code page 437; lines end in LF or CR LF):
//  - A line that begins with ';' is a comment.
//  - A line that begins with '@' starts a topic. It holds one or more names,
//    each '@' followed by the name (1 to 8 characters, any case; a longer
//    name is cut to 8), separated by blanks, and then an optional title, the
//    rest of the line:  "@BASE @CINTYP The conversion form".
//  - A line that begins with '#' and a number marks a section of the topic
//    and is not shown: "#6 Output File". F1 in field 6 of a form whose field
//    asks for this topic opens it with the line after the mark at the top.
//    Other text after the number is a note for the reader of the file.
//  - Every other line up to the next topic line is text of that topic, shown
//    as written (the window is kHelpLineWidth columns wide). Blank lines at
//    the start and the end of a topic are dropped, a tab moves to the next
//    multiple of 8 columns, and a text line that must begin with ';', '@' or
//    '#' is written with a blank in front. Lines before the first topic are
//    ignored.
//  - When two topics claim the same name, the first one serves it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ui/keys.h"

namespace tolx {

inline constexpr std::size_t kHelpNameLength = 8;
inline constexpr std::size_t kHelpLineWidth = 76;
// Text lines the window shows at a time.
inline constexpr int kHelpTextRows = 19;

struct HelpTopic {
  std::vector<std::string> names;  // upper case, at most kHelpNameLength characters
  std::string title;               // may be empty
  std::vector<std::string> lines;  // tabs expanded, no line ends
  // The section marks: a field number and the index of the line after it.
  struct Section {
    int field = 0;
    int line = 0;
  };
  std::vector<Section> sections;
};

// The line a topic opens at for field: its section's, else 0.
int help_section_line(const HelpTopic& topic, int field);

struct HelpFile {
  std::vector<HelpTopic> topics;
};

// Splits the text of a help file into its topics. Every text parses; an
// empty text gives no topics.
HelpFile parse_help_file(std::string_view text);

// A name as topics are looked up by: blanks around it dropped, cut to
// kHelpNameLength characters, upper case (ASCII letters only).
std::string help_topic_name(std::string_view name);

// The topic that serves name (compared as help_topic_name forms it), or
// nullptr when none does or the name is empty.
const HelpTopic* find_help_topic(const HelpFile& file, std::string_view name);

// The window's keys: the index of the first line shown after key, for a
// topic of line_count lines showing kHelpTextRows at a time, top being the
// index shown now. Up and Down move one line, PgUp and PgDn a page, Home
// and Ctrl-Home to the start, End and Ctrl-End to the last page; the result
// stays between 0 and the top of the last page. Esc and F1 close the window
// and give -1; every other key leaves top as it is.
int help_next_top(int top, KeyCode key, int line_count);

}  // namespace tolx
