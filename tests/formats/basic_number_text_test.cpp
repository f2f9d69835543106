// BASIC import of number fields: the number is read from the field's first
// 99 characters, like any text the parser sees, and the fields after a long
// one are read as they stand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "datafile/data_file.h"
#include "formats/converters.h"
#include "platform/file_system.h"
#include "runtime/bytes.h"
#include "support/test_support.h"

namespace tolx {
namespace {

// Four field texts go through one import, each in its own line before a quoted "after". The data
// file is then closed and opened again, so the values checked are those the import stored.
TEST(BasicNumberText, LongFieldsAreReadByTheirFirst99Characters) {
  struct Case {
    std::string field;
    double value;
  };
  // The third field is 1234 and 95 blanks within the limit; the X lies past it, so the field still
  // reads as a number.
  const Case cases[] = {
      {std::string(120, '1'), std::stod(std::string(99, '1'))},  // 99 digits read
      {std::string(99, '9') + "12345", std::stod(std::string(99, '9'))},
      {"1234" + std::string(100, ' ') + "X", 1234},
      {"-2.5", -2.5},
  };
  // Both names are quoted, so this line gives the labels and adds no record; the count checked
  // below is the four data lines.
  std::string text = "\"N\",\"T\"\r\n";
  for (const Case& c : cases) text += c.field + ",\"after\"\r\n";
  test::TempDir dir;
  test::ChangeDir cd(dir.path());
  test::write_text(dir.file("IN.BAS"), text);
  DataFile file(host_file_system());
  file.name = "OUT.DAT";
  const FormatSettings settings{};
  ConversionContext ctx{.data = file,
                        .files = host_file_system(),
                        .progress = no_progress(),
                        .settings = settings,
                        .threads = 1,
                        .path = "IN.BAS",
                        .data_name = "IN.BAS"};
  ASSERT_EQ(read_basic_file(ctx), ConvertResult::ok);
  ASSERT_EQ(close_data_file(file, CloseKeys::close), 0);

  file.name = "OUT.DAT";
  ASSERT_EQ(open_data_file(file, OpenKeys::skip), status_ok);
  ASSERT_EQ(file.header.record_count, std::size(cases));
  std::string record(file.header.record_length, '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(record.data());
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    SCOPED_TRACE(n);
    // Record numbers start at 1, the case index at 0.
    ASSERT_EQ(read_record(file, static_cast<std::uint32_t>(n + 1), bytes), 0);
    // N is a REAL of 8 bytes directly behind the record prefix, which puts the text of T at offset
    // 8.
    EXPECT_EQ(load_f64_le(bytes + kRecordPrefixSize), cases[n].value);
    EXPECT_EQ(record.substr(kRecordPrefixSize + 8, 5), "after");
  }
  close_data_file(file, CloseKeys::close);
}

}  // namespace
}  // namespace tolx
