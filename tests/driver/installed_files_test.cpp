// Where tolx looks for the files installed with it: share/tolx beside the
// directory of its binary, after the places it has always looked.
#include "driver/installed_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolx {
namespace {

// Checks the places searched for installed files by comparing strings alone. The first test covers
// how the data directory follows from the binary's directory; the second expects that same
// directory as the last entry for both the help file and the control files. An empty binary
// directory yields no data directory, and the entry is then left out.
TEST(InstalledFiles, DataDirectoryIsShareTolxBesideTheBinaryDirectory) {
  struct Case {
    const char* binary_directory;
    const char* expected;
  };
  // The last component is replaced by share/tolx, and a closing slash does not count as a
  // component. The root has no parent, so / and /bin give the same result.
  const std::vector<Case> cases = {
      {"/usr/bin", "/usr/share/tolx"},
      {"/opt/tolx/bin/", "/opt/tolx/share/tolx"},
      {"/home/a b/.local/bin", "/home/a b/.local/share/tolx"},
      {"/srv/tools/build", "/srv/tools/share/tolx"},
      {"/bin", "/share/tolx"},
      {"/", "/share/tolx"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binary_directory);
    EXPECT_EQ(installed_data_directory(c.binary_directory), c.expected);
  }
}

TEST(InstalledFiles, HelpAndControlFilesKeepTheirOldPlacesFirst) {
  EXPECT_EQ(
      help_file_candidates("/usr/bin"),
      (std::vector<std::string>{"TOLX.HLP", "/usr/bin/TOLX.HLP", "/usr/share/tolx/TOLX.HLP"}));
  EXPECT_EQ(help_file_candidates(""), std::vector<std::string>{"TOLX.HLP"});

  struct Case {
    const char* name;
    // A pointer, because a null path and an empty one differ: null adds nothing, while the empty
    // one leaves an empty entry before the colon.
    const char* path;
    const char* binary_directory;
    bool searched;
    const char* directories;
  };
  const std::vector<Case> cases = {
      {"PATH first", "/a:/b", "/usr/bin", true, "/a:/b:/usr/share/tolx"},
      {"an empty PATH is the current directory", "", "/usr/bin", true, ":/usr/share/tolx"},
      {"no PATH: the installed files alone", nullptr, "/usr/bin", true, "/usr/share/tolx"},
      {"no binary directory: PATH alone", "/a", "", true, "/a"},
      {"neither: nothing is searched", nullptr, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ControlSearchPath search = control_search_path(c.path, c.binary_directory);
    EXPECT_EQ(search.searched, c.searched);
    EXPECT_EQ(search.directories, c.directories);
  }
}

}  // namespace
}  // namespace tolx
