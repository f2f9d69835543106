#include "driver/installed_files.h"

namespace tolx {

std::string installed_data_directory(std::string_view binary_directory) {
  if (binary_directory.empty()) return {};
  std::string_view dir = binary_directory;
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  const std::size_t slash = dir.rfind('/');
  std::string_view parent = slash == std::string_view::npos ? std::string_view(".")
                            : slash == 0                    ? std::string_view("")
                                                            : dir.substr(0, slash);
  return std::string(parent) + "/share/tolx";
}

std::vector<std::string> help_file_candidates(std::string_view binary_directory) {
  std::vector<std::string> files = {"TOLX.HLP"};
  if (binary_directory.empty()) return files;
  std::string beside(binary_directory);
  if (beside.back() != '/') beside += '/';
  files.push_back(beside + "TOLX.HLP");
  files.push_back(installed_data_directory(binary_directory) + "/TOLX.HLP");
  return files;
}

ControlSearchPath control_search_path(const char* path_variable,
                                      std::string_view binary_directory) {
  ControlSearchPath search;
  const std::string installed = installed_data_directory(binary_directory);
  if (path_variable != nullptr) {
    search.searched = true;
    search.directories = path_variable;
    // An empty PATH is the current directory; keep it as an empty entry.
    if (!installed.empty()) search.directories += ":" + installed;
  } else if (!installed.empty()) {
    search.searched = true;
    search.directories = installed;
  }
  return search;
}

}  // namespace tolx
