// Where tolx finds the files installed with it. An installed tolx lies in
// PREFIX/bin and its help file and default COLORS.CTL in PREFIX/share/tolx;
// the build tree keeps them beside the binary. Both places are searched, so
// that a tree installed under any prefix (or moved) works as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolx {

// PREFIX/share/tolx for a binary in PREFIX/bin: "share/tolx" beside the
// binary's directory. Empty when binary_directory is empty (not known).
std::string installed_data_directory(std::string_view binary_directory);

// The help files to try, in order: TOLX.HLP in the current directory, beside
// the binary, then in the installed data directory.
std::vector<std::string> help_file_candidates(std::string_view binary_directory);

// The directory list searched for COLORS.CTL and OPTIONS.CTL: the
// directories of path_variable (nullptr: not set) and then the installed
// data directory, so that PATH keeps its precedence. With PATH unset only
// the installed data directory is searched; with neither, nothing.
struct ControlSearchPath {
  bool searched = false;  // false: no control file is searched at all
  std::string directories;
};
ControlSearchPath control_search_path(const char* path_variable, std::string_view binary_directory);

}  // namespace tolx
