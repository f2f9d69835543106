// dBase import of N fields: the number is read from the field's text up to
// a NUL byte, without the blanks around it, so that the suffix forms and
// texts cut by a NUL read as they would on their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "formats/converters.h"
#include "platform/file_system.h"
#include "runtime/bytes.h"
#include "support/test_support.h"

namespace tolx {
namespace {

constexpr std::size_t kWidth = 10;

// A dBase III table of one N field of kWidth characters, one record per text.
std::vector<std::uint8_t> table_of(const std::vector<std::string>& texts) {
  const std::size_t header_length = 32 + 32 + 1;
  const std::size_t record_length = 1 + kWidth;
  std::vector<std::uint8_t> bytes(header_length, 0);
  bytes[0] = 3;
  store_le32(&bytes[4], static_cast<std::uint32_t>(texts.size()));
  store_le16(&bytes[8], static_cast<std::uint16_t>(header_length));
  store_le16(&bytes[10], static_cast<std::uint16_t>(record_length));
  std::memcpy(&bytes[32], "AMOUNT", 6);
  bytes[32 + 11] = 'N';
  bytes[32 + 16] = kWidth;
  bytes[header_length - 1] = 0x0D;
  for (const std::string& text : texts) {
    bytes.push_back(' ');
    for (std::size_t i = 0; i < kWidth; ++i)
      bytes.push_back(static_cast<std::uint8_t>(i < text.size() ? text[i] : ' '));
  }
  bytes.push_back(0x1A);
  return bytes;
}

TEST(DbaseNumberText, BlanksAroundAndTextAfterANulAreLeftOut) {
  struct Case {
    std::string text;  // at most kWidth characters, blank-filled
    double value;
  };
  const std::vector<Case> cases = {
      {"  1FH", 31},                    // a suffix form after leading blanks
      {"   101B   ", 5},                // ... with blanks on both sides
      {std::string("12\0 34", 6), 12},  // the text ends at the NUL byte
      {std::string(" 7\0FH", 5), 7},    // the suffix behind the NUL is not seen
      {std::string("\0 99", 4), 0},     // nothing before the NUL
      {std::string("  -2.5\0\0\0\0", 10), -2.5},
      {"          ", 0},
      {"  1 2", 1},  // a number with text after it
      {"  -1.5E3  ", -1500},
      {"0.0000001", 1e-7},
  };
  std::vector<std::string> texts;
  for (const Case& c : cases) texts.push_back(c.text);
  test::TempDir dir;
  test::ChangeDir cd(dir.path());
  test::write_bytes(dir.file("IN.DBF"), table_of(texts));
  DataFile file(host_file_system());
  file.name = "OUT.DAT";
  const FormatSettings settings;
  ConversionContext ctx{.data = file,
                        .files = host_file_system(),
                        .progress = no_progress(),
                        .settings = settings,
                        .path = "IN.DBF",
                        .data_name = "IN.DBF"};
  ASSERT_EQ(read_dbase_table(ctx), ConvertResult::ok);
  ASSERT_EQ(close_data_file(file, CloseKeys::close), 0);

  file.name = "OUT.DAT";
  ASSERT_EQ(open_data_file(file, OpenKeys::skip), status_ok);
  ASSERT_EQ(file.header.record_count, cases.size());
  std::vector<std::uint8_t> record(file.header.record_length);
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE("[" + cases[n].text + "]");
    ASSERT_EQ(read_record(file, static_cast<std::uint32_t>(n + 1), record.data()), 0);
    EXPECT_EQ(load_f64_le(record.data() + kRecordPrefixSize), cases[n].value);
  }
  close_data_file(file, CloseKeys::close);
}

}  // namespace
}  // namespace tolx
