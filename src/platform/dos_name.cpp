/*
 * Works on DOS names purely as text, and the parsed parts are views, so the caller's string must
 * outlive them. Path code strips the drive prefix and walks from separator to separator, either
 * collecting the parts or checking them. Wildcard matching splits pattern and name into base and
 * extension and compares each half separately, first in full and then, for short names, with the
 * pattern cut to 8 and 3 characters.
 */
#include "platform/dos_name.h"

#include "platform/ascii.h"

namespace tolx {

namespace {

// One part (name or extension) of a DOS pattern against the same part of a name.
bool match_part(std::string_view pattern, std::string_view part) {
  std::size_t j = 0;
  for (char c : pattern) {
    // Whatever follows the star in this part is not looked at, so "A*B" matches "AXYZ".
    if (c == '*') return true;
    if (c == '?') {
      if (j < part.size()) ++j;  // one character, or nothing once the part has ended
      continue;
    }
    if (j >= part.size() || ascii_upper(c) != ascii_upper(part[j])) return false;
    ++j;
  }
  return j == part.size();
}

struct NameParts {
  std::string_view base;
  std::string_view ext;
};

// Splits at the last "."; "." and ".." are names without extension.
NameParts split_name(std::string_view name) {
  if (name == "." || name == "..") return {name, {}};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// Tests lengths only, not characters. A name like ".profile" fails because its base is empty.
bool is_short_name(const NameParts& n) {
  return !n.base.empty() && n.base.size() <= 8 && n.ext.size() <= 3;
}

}  // namespace

std::size_t dos_drive_prefix_length(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return 2;
  }
  return 0;
}

bool parse_dos_path(std::string_view name, DosPath& out) {
  out = DosPath{};
  if (name.find('\0') != std::string_view::npos) return false;
  const std::size_t drive = dos_drive_prefix_length(name);
  out.has_drive = drive != 0;
  name.remove_prefix(drive);
  out.absolute = !name.empty() && is_dos_separator(name.front());
  out.trailing_separator = !name.empty() && is_dos_separator(name.back());
  std::size_t start = 0;
  // The bound includes name.size(), so the pass after a trailing separator finds an empty part,
  // adds nothing and ends the loop.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_dos_separator(name[end])) ++end;
    if (end > start) out.components.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

std::string_view host_name_fault(std::string_view name) {
  constexpr std::size_t kLongestPart = 255;  // what a host directory entry holds
  for (const char c : name) {
    // Where char is signed, the bytes of UTF-8 letters are negative and would pass for control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return "control character in name";
  }
  name.remove_prefix(dos_drive_prefix_length(name));
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_dos_separator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && (part.front() == ' ' || part.back() == ' '))
      return "blank at the start or end of a name";
    if (part.size() > kLongestPart) return "name part longer than 255 characters";
    start = end + 1;
  }
  return {};
}

bool has_dos_wildcards(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

bool dos_name_matches(std::string_view pattern, std::string_view name) {
  const NameParts p = split_name(pattern);
  const NameParts n = split_name(name);
  if (match_part(p.base, n.base) && match_part(p.ext, n.ext)) return true;
  if (!is_short_name(n)) return false;
  // DOS reads at most 8 name and 3 extension characters of a pattern.
  const std::string_view base = p.base.substr(0, 8);
  const std::string_view ext = p.ext.substr(0, 3);
  // When nothing was cut, a second try would only repeat the first. When something was,
  // "LONGNAME1.TXT" fails in full against "LONGNAME.TXT" but matches once its base is cut to 8
  // characters.
  if (base.size() == p.base.size() && ext.size() == p.ext.size()) return false;
  return match_part(base, n.base) && match_part(ext, n.ext);
}

}  // namespace tolx
