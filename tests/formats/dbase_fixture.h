// The frame of the dBase converter tests: a temporary working directory,
// fs() set to a file system the test chooses, and at the end the data file
// closed and every pool block checked to be back.
#pragma once

#include <gtest/gtest.h>

#include "datafile/data_file.h"
#include "platform/file_system.h"
#include "support/pool_watch.h"
#include "support/test_support.h"

namespace tolx::formats_test {

class DbaseFixture : public ::testing::Test {
 protected:
  // file_system is used from SetUp on (it may be a member of the derived
  // fixture, not yet made when this constructor runs).
  explicit DbaseFixture(FileSystem& file_system) : file_system_(file_system) {}
  void SetUp() override {
    previous_ = set_fs(&file_system_);
    pool_.restart();
  }
  void TearDown() override {
    close_data_file(data_file(), CloseKeys::close);
    pool_.expect_all_returned();
    set_fs(previous_);
  }

  test::TempDir dir_;
  test::ChangeDir cd_{dir_.path()};
  test::PoolWatch pool_;

 private:
  FileSystem& file_system_;
  FileSystem* previous_ = nullptr;
};

}  // namespace tolx::formats_test
