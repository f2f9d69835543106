// DOS names taken apart, and the DOS wildcard rule, without touching the host.
//
// The host file system uses these to resolve names and to filter directory
// searches; they are pure so that the rules can be checked on their own.
#pragma once

#include <string_view>
#include <vector>

namespace tolx {

// "\" and "/" both separate the components of a DOS name.
inline bool is_dos_separator(char c) { return c == '\\' || c == '/'; }

// A DOS name split for resolution.
struct DosPath {
  bool has_drive = false;  // a prefix "X:" with X a letter was given (and is ignored)
  bool absolute = false;   // the name (after any drive) starts with a separator
  bool trailing_separator = false;
  // The components in order; empty components (doubled separators) are dropped.
  // "." and ".." are kept as components; the resolver gives them their meaning.
  std::vector<std::string_view> components;
};

// Splits name into out (views into name). Returns false, leaving out
// unspecified, when the name holds a NUL byte, which no host name can carry.
bool parse_dos_path(std::string_view name, DosPath& out);

// The length of a drive prefix "X:" at the start of name: 2, or 0 without one.
std::size_t dos_drive_prefix_length(std::string_view name);

// Why name (a whole path, as a file field holds it without its trailing
// blanks) cannot be a host file name: "control character in name", "blank
// at the start or end of a name" (a directory or file name that starts or
// ends with a blank), "name part longer than 255 characters"; empty when it
// can be one. A host name may hold any other character, non-ASCII letters
// (as UTF-8), blanks inside and several dots included.
std::string_view host_name_fault(std::string_view name);

// True when text holds "*" or "?".
bool has_dos_wildcards(std::string_view text);

// True when name (a single component, no directory) matches pattern by the DOS
// rule: the name part (before the last ".") and the extension (after it) are
// matched separately; "*" matches the rest of its part, "?" one character or
// nothing at the end of the part, every other character itself without regard
// to ASCII case. A pattern without "." matches only names without extension,
// so "*" is not "*.*". "." and ".." are names without extension. For a name
// that is a valid DOS 8.3 name the pattern's parts are also tried cut to 8 and
// 3 characters, as DOS cuts them; a longer host name matches a pattern that
// spells it out in full.
bool dos_name_matches(std::string_view pattern, std::string_view name);

}  // namespace tolx
