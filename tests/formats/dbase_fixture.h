// The frame of the dBase converter tests: a temporary working directory, a
// data file bound to a file system the test chooses, the converters run in a
// conversion context over that data file and file system, and at the end the
// data file closed and every pool block checked to be back.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "datafile/conversion_result.h"
#include "datafile/data_file.h"
#include "formats/converters.h"
#include "platform/file_system.h"
#include "platform/workers.h"
#include "support/pool_watch.h"
#include "support/test_support.h"

namespace tolx {

// A result as its number in a test's failure message.
inline void PrintTo(ConvertResult result, std::ostream* out) { *out << static_cast<int>(result); }

}  // namespace tolx

namespace tolx::formats_test {

class DbaseFixture : public ::testing::Test {
 protected:
  // file_system is used from SetUp on (it may be a member of the derived
  // fixture, not yet made when this constructor runs).
  explicit DbaseFixture(FileSystem& file_system) : file_system_(file_system), data_(file_system) {}
  void SetUp() override { pool_.restart(); }
  void TearDown() override {
    close_data_file(data_, CloseKeys::close);
    pool_.expect_all_returned();
  }

  // The records a dBase II table holds: the limit the services hand its
  // export from the format's row.
  static constexpr std::uint32_t kDbase2Records = 65534;

  // Runs converter on path over data_ and the fixture's file system with
  // settings_; what it left of a failure goes to failure_, the text it
  // writes beside its output to companion_.
  ConvertResult convert(ConvertFunction converter, std::string_view path,
                        Progress& progress = no_progress()) {
    return convert_through(file_system_, converter, path, progress);
  }
  // The same through another file system (one that fails, over the fixture's).
  ConvertResult convert_through(FileSystem& files, ConvertFunction converter, std::string_view path,
                                Progress& progress = no_progress()) {
    ConversionContext ctx{.data = data_,
                          .files = files,
                          .progress = progress,
                          .settings = settings_,
                          .threads = processor_count(),
                          .path = path,
                          .data_name = path,
                          .record_limit = converter == &export_dbase2 ? kDbase2Records : 0};
    const ConvertResult result = converter(ctx);
    failure_ = ctx.failure;
    companion_ = ctx.companion;
    return result;
  }

  FileSystem& file_system_;
  test::TempDir dir_;
  test::ChangeDir cd_{dir_.path()};
  test::PoolWatch pool_;
  // The data file the converters read and build, its files reached through
  // file_system_ (bound to another for a while by a test that fails some).
  DataFile data_;
  FormatSettings settings_;
  ConvertFailure failure_;
  std::string companion_;
};

}  // namespace tolx::formats_test
