// The file name entry: turns what a file field holds into a valid, complete
// file name and looks it up on disk.
//
// This is the plain-name form. A name that would need the selection list
// (wildcards, an empty name, a bare drive or directory, the name of an
// existing directory) gives name_invalid: without screen output that is the
// final answer, and until the list exists it is the answer with screen
// output too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
// no extension. On return name holds the resulting name, blank-padded to the
// length it had on entry:
//  - name_exists: the name as given, with the default extension when it had
//    none;
//  - name_not_found and name_invalid (for a name that fails the DOS name
//    check): the full path ("C:\DIR\NAME.EXT"), upper-cased, for
//    name_not_found with the extension. When the full path would not fit in
//    kFileNameLength characters, the name as given is used instead,
//    upper-cased and completed the same way;
//  - otherwise the name is unchanged.
// A completed name longer than kFileNameLength gives name_invalid with the
// name unchanged. The current directory is never changed.
int enter_file_name(std::string& name, std::string_view default_extension, bool screen_output);

// True when c may stand in a DOS file name or extension (wildcards count).
bool is_dos_name_character(char c);

}  // namespace tolx
