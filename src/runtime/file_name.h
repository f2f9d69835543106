// The file name entry: turns what a file field holds into a valid, complete
// file name and looks it up on disk.
//
// A plain name is checked, completed and looked up. A name with wildcards,
// an empty name, a bare drive or directory, or the name of an existing
// directory opens the selection list instead, in which the user picks a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tolx {

enum FileNameResult : int {
  name_no_memory = 0,      // no memory for the list
  name_exists = 1,         // the file exists (or was picked with Enter)
  name_not_found = 2,      // no such file; the name carries the default extension
  name_invalid = 3,        // invalid name, or a list that cannot be shown
  name_bad_directory = 4,  // the directory part does not exist
  name_nothing_to_show = 5,
  name_list_left = -1,
  name_picked_no_enter = -2,  // picked from the list with Ctrl-Enter
};

// The selection list of list mode, shown on the screen (the ui layer has it).
class SelectionList {
 public:
  virtual ~SelectionList() = default;
  // Lists directory (a DOS path ending in a separator, or empty for the
  // current directory) with the files that match pattern (such as "*.DAT")
  // and the subdirectories; the user walks the directories and picks a
  // file. Returns name_exists (picked with Enter) or name_picked_no_enter
  // (Ctrl-Enter) with picked set to the file's name (with the directory
  // walked to), name_list_left, name_no_memory or name_nothing_to_show.
  // The current directory is the same afterwards.
  virtual int pick(std::string_view directory, std::string_view pattern, std::string& picked) = 0;
};

// Longest name a file field holds.
inline constexpr std::size_t kFileNameLength = 78;

// name: the field text (blank-padded or not); trailing blanks are ignored.
// default_extension: such as ".DAT" (may be empty), tried when the name has
// no extension.
//
// A name whose file name is no DOS name (a blank, a character DOS does not
// allow, a non-ASCII letter, several dots, nothing before the dot) but that
// can name a host file (see host_name_fault) is used as written: not
// upper-cased and not made a full path, with the default extension added
// only when its file name has no dot; name_exists when such a file exists,
// else name_not_found (name_bad_directory for a missing directory part).
//
// On return name holds the resulting name, blank-padded to the length it
// had on entry:
//  - name_exists: the name as given, with the default extension when it had
//    none;
//  - name_not_found for a DOS name, and name_invalid for a name that is
//    neither a DOS nor a host name: the full path ("C:\DIR\NAME.EXT"), upper-cased, for
//    name_not_found with the extension. When the full path would not fit in
//    kFileNameLength characters, the name as given is used instead,
//    upper-cased and completed the same way;
//  - otherwise the name is unchanged.
// A completed name longer than kFileNameLength gives name_invalid with the
// name unchanged.
//
// List mode: a name with wildcards, an empty name, a drive alone ("C:"), a
// directory ending in a separator, or the name of an existing directory. The
// list is given the full path of the directory (see full_directory_path) and
// a pattern: the wildcard name's own ("*.DAT"; one without extension gets
// the default extension), else "*" plus the default extension ("*.*"
// without one). Results:
//  - name_invalid without a list (the screen is off), for a pattern with
//    characters DOS does not allow, and for a picked name longer than
//    kFileNameLength (the name then stays unchanged);
//  - name_bad_directory when the directory does not exist;
//  - name_exists / name_picked_no_enter: name holds the picked file, with
//    the directory written as it was given while the pick lies below it
//    ("SUB\*.DAT" gives "SUB\IN.DAT"), else with the full path;
//  - name_list_left, name_no_memory, name_nothing_to_show from the list,
//    the name unchanged.
// The current directory is never changed.
int enter_file_name(FileSystem& files, std::string& name, std::string_view default_extension,
                    SelectionList* list);

// Why enter_file_name refused name (as given) with name_invalid, for the
// user: "name longer than 78 characters", a fault of host_name_fault
// (platform/dos_name.h) such as "blank at the start or end of a name",
// "wildcard in name" (a list that cannot be shown); empty when there is no
// more to say.
std::string_view invalid_name_reason(std::string_view name, std::string_view default_extension);

// The same for callers that only know whether the screen is on: there is no
// list either way, so a name for the list gives name_invalid.
int enter_file_name(FileSystem& files, std::string& name, std::string_view default_extension,
                    bool screen_output);

// The full DOS path of directory ("C:\DATA\", always ending in a
// separator): directory may be relative, a drive alone, or empty for the
// current directory; "." and ".." are resolved, and existing components take
// the spelling they have on disk. fs_path_not_found when it names no
// directory.
int full_directory_path(FileSystem& files, std::string_view directory, std::string& path);

// True when the file name of name (its last component) is no DOS name but
// name can name a host file, so that enter_file_name takes it as written.
bool is_host_file_name(std::string_view name);
// name upper-cased, as the program writes DOS names in its texts (a FILE
// definition, its heading); a host name (is_host_file_name) as written,
// since on the host its case tells it from others.
std::string upper_cased_dos_name(std::string_view name);

// True when c may stand in a DOS file name or extension (wildcards count).
bool is_dos_name_character(char c);

}  // namespace tolx
