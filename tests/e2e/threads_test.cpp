// TOLX_THREADS through the binary: every export and every import writes the
// same file and the same report with one thread as with several, on a data
// file of many blocks of records.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace tolx {
namespace {

using test::run_tolx;
using test::TempDir;

// A STRING(30) with quotes and commas in its texts, a LONG, a REAL, a
// DECIMAL(7,2) and a STRING(300) whose longer texts every format cuts; every
// 11th record deleted.
test::TolvaneFile many_records() {
  test::TolvaneFile f;
  f.record_length = 5 + 30 + 4 + 8 + 5 + 300;
  f.fields = {{3, "MNY:NAME", 0, 30, 0, 0, 0, 0},
              {1, "MNY:COUNT", 30, 4, 0, 0, 0, 0},
              {2, "MNY:RATE", 34, 8, 0, 0, 0, 0},
              {8, "MNY:PRICE", 42, 5, 7, 2, 0, 0},
              {3, "MNY:NOTE", 47, 300, 0, 0, 0, 0}};
  for (int n = 1; n <= 6000; ++n) {
    test::TolvaneRecord r;
    r.status = n % 11 == 0 ? 0x11 : 0x01;
    test::put_string(r.data, 0, 30, "Name \"" + std::to_string(n) + "\", here");
    test::put_long(r.data, 30, n * 7919);
    test::put_real(r.data, 34, n / 3.0);
    test::put_decimal(r.data, 42, 7, 2, std::to_string(n % 10000) + ".5");
    test::put_string(r.data, 47, 300, std::string(n % 7 == 0 ? 280 : 20, 'a' + n % 26));
    f.records.push_back(r);
  }
  return f;
}

struct Converted {
  int exit_code = -1;
  std::string err;
  std::string bytes;
};

// Runs tolx with the arguments and TOLX_THREADS=threads; the bytes of output,
// a data file's update stamp cleared.
Converted convert(const TempDir& dir, const std::vector<std::string>& args,
                  const std::string& output, const std::string& threads, bool data_file) {
  std::remove(dir.file(output).c_str());
  const test::RunResult r = run_tolx(args, dir.path(), {"TOLX_THREADS=" + threads});
  Converted c{r.exit_code, r.err, test::read_text(dir.file(output))};
  if (data_file && c.bytes.size() >= 83) c.bytes.replace(75, 8, 8, '\0');
  return c;
}

TEST(Threads, OneThreadAndSeveralConvertAlike) {
  TempDir dir;
  test::write_tolvane(dir.file("MANY.DAT"), many_records());
  struct Format {
    const char* output_type;
    const char* input_type;
    const char* file;
  };
  const Format formats[] = {{"DBASEIII", "DBASE", "OUT.DBF"},
                            {"DIF", "DIF", "OUT.DIF"},
                            {"BASIC", "BASIC", "OUT.BAS"},
                            {"CSV", "CSV", "OUT.CSV"}};
  for (const Format& f : formats) {
    SCOPED_TRACE(f.output_type);
    const std::vector<std::string> out_args = {"T=TOLVANE", "I=MANY.DAT",
                                               std::string("O=") + f.output_type,
                                               std::string("F=") + f.file, "/V"};
    const Converted one = convert(dir, out_args, f.file, "1", false);
    ASSERT_EQ(one.exit_code, 0) << one.err;
    ASSERT_GT(one.bytes.size(), 200000u);
    const Converted many = convert(dir, out_args, f.file, "6", false);
    EXPECT_EQ(many.exit_code, 0);
    EXPECT_EQ(many.err, one.err);
    EXPECT_TRUE(many.bytes == one.bytes) << "the export differs";

    test::write_text(dir.file(f.file), one.bytes);
    const std::vector<std::string> in_args = {std::string("T=") + f.input_type,
                                              std::string("I=") + f.file, "F=BACK.DAT", "/V"};
    const Converted back_one = convert(dir, in_args, "BACK.DAT", "1", true);
    ASSERT_EQ(back_one.exit_code, 0) << back_one.err;
    const Converted back_many = convert(dir, in_args, "BACK.DAT", "6", true);
    EXPECT_EQ(back_many.exit_code, 0);
    EXPECT_EQ(back_many.err, back_one.err);
    EXPECT_TRUE(back_many.bytes == back_one.bytes) << "the import differs";
  }
}

}  // namespace
}  // namespace tolx
