// A tmpfs mounted on a fresh directory for the life of the object, for
// tests of real full disks and read-only media. Only root may mount;
// mounted() says whether the test can go on.
#pragma once

#include <string>

#include "support/test_support.h"

namespace tolx::test {

class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string& options) {
    mounted_ =
        run_shell("mount -t tmpfs -o " + options + " tolx-test '" + dir_.path() + "' 2>/dev/null")
            .exit_code == 0;
  }
  ~TmpfsMount() {
    if (mounted_) (void)run_shell("umount '" + dir_.path() + "'");
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  bool remount(const std::string& options) {
    return run_shell("mount -o remount," + options + " '" + dir_.path() + "'").exit_code == 0;
  }
  std::string file(const std::string& name) const { return dir_.file(name); }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;  // made before the mount, removed after the unmount
  bool mounted_ = false;
};

}  // namespace tolx::test
