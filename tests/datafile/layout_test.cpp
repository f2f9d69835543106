// The on-disk layout of the header and the fixed descriptors, pinned against
// bytes laid out by the independent fixture writer.
#include "datafile/layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/tolvane_builder.h"

namespace tolx {
namespace {

using test::TolvaneFile;

// A header in which every field holds a distinct value.
TolvaneFile distinct_header() {
  TolvaneFile f;
  f.flags = 0x00A8;
  f.key_count = 0x12;
  f.record_count = 0x01020304;
  f.deleted_count = 0x05060708;
  f.field_count = 0x090A;
  f.picture_count = 0x0B0C;
  f.array_count = 0x0D0E;
  f.record_length = 0x0F10;
  f.data_offset = 0x11121314;
  f.last_active = 0x15161718;
  f.first_active = 0x191A1B1C;
  f.free_head = 0x1D1E1F20;
  f.record_label = "PRE:RECORD";
  f.memo_label = "PRE:NOTES";
  f.file_prefix = "FP";
  f.record_prefix = "RPX";
  f.memo_length = 0x2122;
  f.reserved = {1, 2, 3, 4, 5, 6};
  f.update_time = 0x23242526;
  f.update_date = 0x2728292A;
  return f;
}

TEST(HeaderLayout, DecodesEveryFieldAtItsOffsetAndEncodesTheSameBytes) {
  const std::vector<std::uint8_t> bytes = test::build_tolvane_header(distinct_header());
  ASSERT_EQ(bytes.size(), header_layout::size);
  FileHeader h;
  decode_header(bytes.data(), h);
  EXPECT_EQ(h.signature[0], 'T');
  EXPECT_EQ(h.signature[1], '3');
  EXPECT_EQ(h.flags, 0x00A8);
  EXPECT_EQ(h.key_count, 0x12);
  EXPECT_EQ(h.record_count, 0x01020304u);
  EXPECT_EQ(h.deleted_count, 0x05060708u);
  EXPECT_EQ(h.field_count, 0x090A);
  EXPECT_EQ(h.picture_count, 0x0B0C);
  EXPECT_EQ(h.array_count, 0x0D0E);
  EXPECT_EQ(h.record_length, 0x0F10);
  EXPECT_EQ(h.data_offset, 0x11121314u);
  EXPECT_EQ(h.last_active, 0x15161718u);
  EXPECT_EQ(h.first_active, 0x191A1B1Cu);
  EXPECT_EQ(h.free_head, 0x1D1E1F20u);
  EXPECT_EQ(label_text(h.record_label), "PRE:RECORD");
  EXPECT_EQ(std::string(h.record_label.data(), 12), "PRE:RECORD  ");
  EXPECT_EQ(label_text(h.memo_label), "PRE:NOTES");
  EXPECT_EQ(std::string(h.file_prefix.data(), 3), "FP ");
  EXPECT_EQ(std::string(h.record_prefix.data(), 3), "RPX");
  EXPECT_EQ(h.memo_length, 0x2122);
  EXPECT_EQ(h.reserved, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(h.update_time, 0x23242526u);
  EXPECT_EQ(h.update_date, 0x2728292Au);
  EXPECT_EQ(h.header_checksum, 0);

  std::vector<std::uint8_t> again(header_layout::size, 0xEE);
  encode_header(h, again.data());
  EXPECT_EQ(again, bytes);
}

TEST(HeaderLayout, ChecksumIsTheByteSumWithTheChecksumFieldLeftOut) {
  TolvaneFile f = distinct_header();
  f.flags = 0x0002;
  f.owner_id = "OWNER";
  std::vector<std::uint8_t> stored = test::build_tolvane_header(f);
  test::tolvane_scramble(test::tolvane_key_word("OWNER"), stored.data() + 4, 81);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 83; ++i) sum += stored[i];
  const std::uint16_t expected = static_cast<std::uint16_t>(sum);
  EXPECT_EQ(header_checksum(stored.data()), expected);
  EXPECT_EQ(stored[83] | (stored[84] << 8), expected);
  // The stored value itself does not enter the sum.
  stored[83] ^= 0xFF;
  stored[84] ^= 0x0F;
  EXPECT_EQ(header_checksum(stored.data()), expected);
}

TEST(HeaderLayout, HighByteOfTheChecksumIsStoredPlain) {
  TolvaneFile f = distinct_header();
  f.flags = 0x0002;
  f.owner_id = "OWNER";
  const std::vector<std::uint8_t> stored = test::build_tolvane_header(f);
  std::vector<std::uint8_t> plain = stored;
  test::tolvane_scramble(test::tolvane_key_word("OWNER"), plain.data() + 4, 81);
  EXPECT_EQ(stored[84], plain[84]);
  EXPECT_NE(stored[83], plain[83]);
  EXPECT_EQ(std::memcmp(stored.data(), plain.data(), 4), 0);  // signature and flags plain
}

TEST(DescriptorLayout, FieldKeyAndPartEntriesMatchTheFixtureBytes) {
  TolvaneFile f;
  f.record_length = 200;
  f.fields.push_back({8, "PRE:AMOUNT", 0x0102, 0x0304, 7, 2, 0x0506, 0x0708});
  f.keys.push_back({"PRE:BYAMOUNT", 0x31, 0x5A, {{8, 0x0A0B, 0x0C0D, 0x0E}}, std::nullopt});
  const std::vector<std::uint8_t> bytes = test::build_tolvane(f);
  ASSERT_EQ(bytes.size(), 85u + 27 + 19 + 6);
  const std::uint8_t* field_bytes = bytes.data() + 85;
  const std::uint8_t* key_bytes = field_bytes + 27;
  const std::uint8_t* part_bytes = key_bytes + 19;

  FieldDesc field;
  decode_field(field_bytes, field);
  EXPECT_EQ(field.type, 8);
  EXPECT_EQ(field.kind(), 8);
  EXPECT_EQ(label_text(field.label), "PRE:AMOUNT");
  EXPECT_EQ(field.offset, 0x0102);
  EXPECT_EQ(field.length, 0x0304);
  EXPECT_EQ(field.digits_before, 7);
  EXPECT_EQ(field.digits_after, 2);
  EXPECT_EQ(field.array_number, 0x0506);
  EXPECT_EQ(field.picture_number, 0x0708);
  std::uint8_t out[27];
  encode_field(field, out);
  EXPECT_EQ(std::memcmp(out, field_bytes, 27), 0);

  KeyDesc key;
  decode_key(key_bytes, key);
  EXPECT_EQ(key.part_count, 1);
  EXPECT_EQ(label_text(key.label), "PRE:BYAMOUNT");
  EXPECT_EQ(key.flags, 0x31);
  EXPECT_EQ(key.carried, 0x5A);
  std::uint8_t key_out[19];
  encode_key(key, key_out);
  EXPECT_EQ(std::memcmp(key_out, key_bytes, 19), 0);

  KeyPart part;
  decode_key_part(part_bytes, part);
  EXPECT_EQ(part.type, 8);
  EXPECT_EQ(part.field_number, 0x0A0B);
  EXPECT_EQ(part.offset, 0x0C0D);
  EXPECT_EQ(part.length, 0x0E);
  std::uint8_t part_out[6];
  encode_key_part(part, part_out);
  EXPECT_EQ(std::memcmp(part_out, part_bytes, 6), 0);
}

TEST(Labels, TextDropsTrailingBlanksAndNulsAndReadsEmbeddedNulsAsBlanks) {
  struct Case {
    std::string stored;
    std::string text;
  };
  const Case cases[] = {
      {"NAME        ", "NAME"},
      {std::string("NAME\0\0\0\0\0\0\0\0", 12), "NAME"},
      {std::string(12, '\0'), ""},
      {std::string(12, ' '), ""},
      {std::string("A\0B \0       ", 12), "A B"},
      {"PRE:LONGNAMES", "PRE:LONGNAMES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(label_text(c.stored.data(), c.stored.size()), c.text);
  }
}

TEST(Labels, SetLabelPadsWithBlanksOrCuts) {
  std::array<char, 6> label{};
  set_label(label, "AB");
  EXPECT_EQ(std::string(label.data(), 6), "AB    ");
  set_label(label, "ABCDEFGH");
  EXPECT_EQ(std::string(label.data(), 6), "ABCDEF");
  set_label(label, "");
  EXPECT_EQ(std::string(label.data(), 6), "      ");
}

}  // namespace
}  // namespace tolx
