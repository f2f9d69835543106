#include "runtime/file_name.h"

#include "platform/dos_name.h"
#include "platform/file_system.h"
#include "runtime/text.h"

namespace tolx {

namespace {

// The parts of a name: drive prefix, directory (with its last separator),
// file name and extension (with its dot).
struct NameParts {
  std::string_view drive;
  std::string_view directory;
  std::string_view base;
  std::string_view extension;
  bool extra_dot = false;  // more than one dot in the file name
};

NameParts split_name(std::string_view name) {
  NameParts parts;
  const std::size_t drive_length = dos_drive_prefix_length(name);
  parts.drive = name.substr(0, drive_length);
  std::string_view rest = name.substr(drive_length);
  std::size_t file_start = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (is_dos_separator(rest[i])) file_start = i + 1;
  }
  parts.directory = rest.substr(0, file_start);
  std::string_view file = rest.substr(file_start);
  const std::size_t dot = file.find('.');
  if (dot == std::string_view::npos) {
    parts.base = file;
  } else {
    parts.base = file.substr(0, dot);
    parts.extension = file.substr(dot);
    parts.extra_dot = parts.extension.find('.', 1) != std::string_view::npos;
  }
  return parts;
}

bool valid_part(std::string_view part) {
  for (const char c : part) {
    if (!is_dos_name_character(c)) return false;
  }
  return true;
}

// "C:" + current directory + name for a relative name; "" when the current
// directory is unknown.
std::string full_path(FileSystem& files, std::string_view name, const NameParts& parts) {
  std::string out;
  out.push_back(parts.drive.empty() ? files.current_drive() : parts.drive[0]);
  out.push_back(':');
  std::string_view rest = name.substr(parts.drive.size());
  if (rest.empty() || !is_dos_separator(rest[0])) {
    std::string current;
    if (files.get_current_directory(current) != fs_ok) return {};
    if (current.empty() || !is_dos_separator(current[0])) out.push_back('\\');
    out += current;
    if (!is_dos_separator(out.back())) out.push_back('\\');
  }
  out.append(rest);
  return upper_cased(out);
}

// List mode: the directory and pattern for the list, and the picked name
// written back.
int list_mode(FileSystem& files, std::string& name, const std::string& given,
              const NameParts& parts, std::string_view default_extension, SelectionList* list) {
  if (list == nullptr) return name_invalid;
  std::string directory;  // as given, ending in a separator (or a drive alone, or empty)
  std::string pattern;
  if (has_dos_wildcards(parts.base) || has_dos_wildcards(parts.extension)) {
    directory.append(parts.drive).append(parts.directory);
    if (parts.extra_dot || !valid_part(parts.base) ||
        !valid_part(parts.extension.empty() ? parts.extension : parts.extension.substr(1))) {
      return name_invalid;
    }
    pattern.append(parts.base);
    pattern.append(parts.extension.empty() ? default_extension : parts.extension);
  } else {
    directory = given;
    if (!parts.base.empty() || !parts.extension.empty()) directory.push_back('\\');
    pattern.assign(1, '*');  // not = "*": GCC 12 warns falsely of an overlap there
    pattern.append(default_extension.empty() ? std::string_view(".*") : default_extension);
  }
  std::string start;
  if (full_directory_path(files, directory, start) != fs_ok) return name_bad_directory;

  std::string picked;
  const int result = list->pick(start, pattern, picked);
  if (result != name_exists && result != name_picked_no_enter) return result;
  // A pick below the starting directory keeps the directory as the user wrote it.
  if (picked.compare(0, start.size(), start) == 0) picked.replace(0, start.size(), directory);
  if (picked.size() > kFileNameLength) return name_invalid;
  name = padded(picked, name.size());
  return result;
}

// The file name and extension pass the DOS name check: 1 to 8 characters
// and at most 3 after the dot, of those DOS allows (wildcards count as
// letters; a trailing "." is dropped).
bool is_dos_file_name(const NameParts& parts) {
  constexpr std::size_t kBaseLength = 8;
  constexpr std::size_t kExtensionLength = 3;
  std::string_view extension = parts.extension;
  if (extension == ".") extension = {};
  if (!extension.empty()) extension.remove_prefix(1);
  return !parts.base.empty() && parts.base.size() <= kBaseLength && !parts.extra_dot &&
         extension.size() <= kExtensionLength && valid_part(parts.base) && valid_part(extension);
}

// The directory part of a plain name exists (or there is none).
bool directory_part_exists(FileSystem& files, const NameParts& parts) {
  if (parts.directory.empty()) return true;
  std::string directory(parts.drive);
  std::string_view dir = parts.directory;
  if (dir.size() > 1) dir.remove_suffix(1);  // keep a lone root separator
  directory.append(dir);
  return directory_exists(files, directory);
}

// A name that is no DOS name but can name a host file ("Client List.csv",
// "2024.report.v2.csv"): used as written, case kept, with the default
// extension only when its file name has no dot at all.
int host_file_name(FileSystem& files, std::string& name, const std::string& given,
                   const NameParts& parts, std::string_view default_extension,
                   std::size_t entry_length) {
  if (!directory_part_exists(files, parts)) return name_bad_directory;
  std::string completed = given;
  if (parts.extension.empty()) completed.append(default_extension);
  if (completed.size() > kFileNameLength) return name_invalid;
  name = padded(completed, entry_length);
  return file_exists(files, completed) ? name_exists : name_not_found;
}

}  // namespace

std::string_view invalid_name_reason(std::string_view name, std::string_view default_extension) {
  const std::string_view given = trimmed(name);
  if (given.size() > kFileNameLength) return "name longer than 78 characters";
  if (const std::string_view fault = host_name_fault(given); !fault.empty()) return fault;
  if (has_dos_wildcards(given)) return "wildcard in name";
  const NameParts parts = split_name(given);
  if (parts.extension.empty() && given.size() + default_extension.size() > kFileNameLength)
    return "name longer than 78 characters";
  return {};
}

bool is_host_file_name(std::string_view name) {
  const std::string_view given = trimmed(name);
  return !is_dos_file_name(split_name(given)) && host_name_fault(given).empty();
}

std::string upper_cased_dos_name(std::string_view name) {
  return is_host_file_name(name) ? std::string(name) : upper_cased(name);
}

bool is_dos_name_character(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '-':
    case '@':
    case '_':
    case '`':
    case '{':
    case '}':
    case '*':
    case '?':
      return true;
    default:
      return false;
  }
}

int enter_file_name(FileSystem& files, std::string& name, std::string_view default_extension,
                    SelectionList* list) {
  const std::size_t entry_length = name.size();
  const std::string given(trimmed(name));
  const NameParts parts = split_name(given);

  if (has_dos_wildcards(given) || (parts.base.empty() && parts.extension.empty()) ||
      directory_exists(files, given)) {
    return list_mode(files, name, given, parts, default_extension, list);
  }

  // The DOS name check; a trailing "." is dropped.
  std::string_view extension = parts.extension;
  if (extension == ".") extension = {};
  const std::string_view head = std::string_view(given).substr(
      0, parts.drive.size() + parts.directory.size() + parts.base.size());
  if (!is_dos_file_name(parts)) {
    if (host_name_fault(given).empty())
      return host_file_name(files, name, given, parts, default_extension, entry_length);
    std::string full = full_path(files, given, parts);
    if (full.empty() || full.size() > kFileNameLength) full = upper_cased(given);
    name = padded(full, entry_length);
    return name_invalid;
  }

  // The directory part must exist.
  if (!directory_part_exists(files, parts)) return name_bad_directory;

  std::string completed(head);
  completed.append(extension.empty() ? default_extension : extension);
  if (completed.size() > kFileNameLength) return name_invalid;

  if (file_exists(files, completed)) {
    name = padded(completed, entry_length);
    return name_exists;
  }
  const NameParts completed_parts = split_name(completed);
  std::string full = full_path(files, completed, completed_parts);
  if (full.empty() || full.size() > kFileNameLength) full = upper_cased(completed);
  name = padded(full, entry_length);
  return name_not_found;
}

int enter_file_name(FileSystem& files, std::string& name, std::string_view default_extension,
                    [[maybe_unused]] bool screen_output) {
  return enter_file_name(files, name, default_extension, static_cast<SelectionList*>(nullptr));
}

int full_directory_path(FileSystem& files, std::string_view directory, std::string& path) {
  std::string host;
  const int rc =
      directory.empty() ? files.get_current_directory(host) : files.resolve(directory, host);
  if (rc != fs_ok) return fs_path_not_found;
  if (!directory.empty()) {
    std::uint8_t attributes = 0;
    if (files.get_attributes(directory, attributes) != fs_ok ||
        (attributes & file_attr::directory) == 0) {
      return fs_path_not_found;
    }
  }
  path.assign(1, files.current_drive());
  path.push_back(':');
  if (host.empty() || !is_dos_separator(host.front())) path.push_back('\\');
  for (const char c : host) path.push_back(c == '/' ? '\\' : c);
  if (!is_dos_separator(path.back())) path.push_back('\\');
  return fs_ok;
}

}  // namespace tolx
