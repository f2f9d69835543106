// The later kinds of dBase table laid out byte by byte: Visual FoxPro's null
// flags, varchar and binary fields; the I, Y, B and T fields; memo texts of
// the three memo layouts and every hostile memo file; the code page of a
// table from its .CPG file, its language-driver byte or the settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dbase_fixture.h"
#include "e2e/e2e_support.h"
#include "formats/converters.h"
#include "formats/dbase_codepages.h"
#include "platform/file_system.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "support/faulty_file_system.h"
#include "support/recording_progress.h"

namespace tolx {
namespace {

using K = CutKind;

struct Field {
  std::string name;
  char letter;
  int width;
  std::uint8_t flags = 0;  // Visual FoxPro
};

// A table of version 3 and later: the header, the descriptors, the
// terminator, for Visual FoxPro the 263-byte back-link, the records.
struct Table {
  std::uint8_t version = 0x03;
  std::uint8_t language_driver = 0;
  std::vector<Field> fields;
  std::vector<std::vector<std::uint8_t>> records;  // each whole, deletion flag first
};

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> build(const Table& t) {
  const bool vfp = t.version >= 0x30 && t.version <= 0x32;
  const std::size_t header_length = 32 + 32 * t.fields.size() + 1 + (vfp ? 263 : 0);
  std::size_t record_length = 1;
  for (const Field& f : t.fields) record_length += static_cast<std::size_t>(f.width);
  std::vector<std::uint8_t> out(header_length, 0);
  out[0] = t.version;
  store_le32(&out[4], static_cast<std::uint32_t>(t.records.size()));
  store_le16(&out[8], static_cast<std::uint16_t>(header_length));
  store_le16(&out[10], static_cast<std::uint16_t>(record_length));
  out[29] = t.language_driver;
  std::size_t position = 1;
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    std::uint8_t* d = &out[32 + 32 * i];
    std::memcpy(d, t.fields[i].name.data(), t.fields[i].name.size());
    d[11] = static_cast<std::uint8_t>(t.fields[i].letter);
    store_le32(d + 12, static_cast<std::uint32_t>(position));
    d[16] = static_cast<std::uint8_t>(t.fields[i].width);
    d[18] = t.fields[i].flags;
    position += static_cast<std::size_t>(t.fields[i].width);
  }
  out[32 + 32 * t.fields.size()] = 0x0D;
  for (const auto& r : t.records) {
    EXPECT_EQ(r.size(), record_length);
    out.insert(out.end(), r.begin(), r.end());
  }
  out.push_back(0x1A);
  return out;
}

// A record from its parts.
std::vector<std::uint8_t> record(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}
std::vector<std::uint8_t> le32(std::int32_t v) {
  std::vector<std::uint8_t> b(4);
  store_le32(b.data(), static_cast<std::uint32_t>(v));
  return b;
}
std::vector<std::uint8_t> le64(std::int64_t v) {
  std::vector<std::uint8_t> b(8);
  store_le64(b.data(), static_cast<std::uint64_t>(v));
  return b;
}
std::vector<std::uint8_t> f64(double v) {
  std::vector<std::uint8_t> b(8);
  store_f64_le(b.data(), v);
  return b;
}
void put_be32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Memo files: the texts at blocks 1, 2, ... of the layout.
std::vector<std::uint8_t> dbt3(const std::vector<std::string>& texts) {
  std::vector<std::uint8_t> out(512, 0);
  for (const std::string& t : texts) {
    std::vector<std::uint8_t> block(t.begin(), t.end());
    block.push_back(0x1A);
    block.push_back(0x1A);
    block.resize((block.size() + 511) / 512 * 512, 0);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}
std::vector<std::uint8_t> dbt4(const std::vector<std::string>& texts, std::uint16_t block_size) {
  std::vector<std::uint8_t> out(block_size, 0);
  store_le16(&out[20], block_size);
  for (const std::string& t : texts) {
    std::vector<std::uint8_t> block = {0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0};
    store_le32(&block[4], static_cast<std::uint32_t>(t.size() + 8));
    block.insert(block.end(), t.begin(), t.end());
    block.resize((block.size() + block_size - 1) / block_size * block_size, 0);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}
std::vector<std::uint8_t> fpt(const std::vector<std::string>& texts, std::uint16_t block_size,
                              std::uint32_t type = 1) {
  std::vector<std::uint8_t> out(512, 0);
  out[6] = static_cast<std::uint8_t>(block_size >> 8);
  out[7] = static_cast<std::uint8_t>(block_size);
  for (const std::string& t : texts) {
    std::vector<std::uint8_t> block(8, 0);
    put_be32(block, 0, type);
    put_be32(block, 4, static_cast<std::uint32_t>(t.size()));
    block.insert(block.end(), t.begin(), t.end());
    block.resize((block.size() + block_size - 1) / block_size * block_size, 0);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}
// The block number of a memo that starts at the given byte.
std::string pointer(std::size_t block) {
  std::string text = std::to_string(block);
  return std::string(10 - text.size(), ' ') + text;
}

class DbaseKindsTest : public formats_test::DbaseFixture {
 protected:
  DbaseKindsTest() : DbaseFixture(host_file_system()) {}
  // Imports IN.DBF (written from table) into OUT.DAT; the data file as read
  // by the independent reader.
  // The table and the files beside it are read through files when given.
  e2e::ReadTolvane import(const std::vector<std::uint8_t>& table, Progress& progress,
                          int expected = 0, FileSystem* files = nullptr) {
    test::write_bytes(dir_.file("IN.DBF"), table);
    data_.name = "OUT.DAT";
    const ConvertResult result = files != nullptr
                                     ? convert_through(*files, read_dbase_table, "IN.DBF", progress)
                                     : convert(read_dbase_table, "IN.DBF", progress);
    EXPECT_EQ(static_cast<int>(result), expected);
    if (data_.handle != kNoHandle) {
      EXPECT_EQ(close_data_file(data_, CloseKeys::close), 0);
    }
    return e2e::read_tolvane(dir_.file("OUT.DAT"));
  }
};

TEST(DbaseCodePages, LanguageDriverBytesAndCpgTexts) {
  struct Driver {
    int codepage;
    std::uint8_t byte;
  };
  // What the export writes; each byte reads back as its code page.
  for (const Driver& d :
       {Driver{437, 0x01}, Driver{850, 0x02}, Driver{1252, 0x03}, Driver{852, 0x64},
        Driver{866, 0x65}, Driver{865, 0x66}, Driver{861, 0x67}, Driver{857, 0x6B},
        Driver{737, 0x6A}, Driver{1250, 0xC8}, Driver{1251, 0xC9}, Driver{20866, 0}}) {
    SCOPED_TRACE(d.codepage);
    EXPECT_EQ(language_driver_of_codepage(d.codepage), d.byte);
    if (d.byte != 0) {
      EXPECT_EQ(codepage_of_language_driver(d.byte), d.codepage);
    }
  }
  // Bytes other writers use for the same code pages; 0 and unknown bytes
  // name none.
  EXPECT_EQ(codepage_of_language_driver(0x57), 1252);
  EXPECT_EQ(codepage_of_language_driver(0x26), 866);
  EXPECT_EQ(codepage_of_language_driver(0x00), 0);
  EXPECT_EQ(codepage_of_language_driver(0xFF), 0);

  struct Cpg {
    const char* text;
    int codepage;
  };
  for (const Cpg& c :
       {Cpg{"UTF-8", kUtf8CodePage}, Cpg{"utf8\r\n", kUtf8CodePage}, Cpg{"CP1252", 1252},
        Cpg{"1252", 1252}, Cpg{" ANSI 1251 ", 1251}, Cpg{"OEM 437", 437}, Cpg{"IBM850", 850},
        Cpg{"windows-1250", 1250}, Cpg{"ISO-8859-1", 1252}, Cpg{"8859_1", 1252},
        Cpg{"LATIN1", 1252}, Cpg{"", 0}, Cpg{"CP", 0}, Cpg{"UTF-16", 0}, Cpg{"12x", 0},
        Cpg{"1234567", 0}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(codepage_of_cpg_text(c.text), c.codepage);
  }
  EXPECT_EQ(cpg_text(850), "CP850");

  // The .CPG text of an export: the data files' code page, none when off.
  EXPECT_EQ(written_cpg_text(866, true), "CP866");
  EXPECT_EQ(written_cpg_text(866, false), "");
}

// The table's code page: its .CPG file, else its byte, else the setting,
// else the data files' own (and then the bytes stay as they are).
TEST_F(DbaseKindsTest, TheCodePageOfATableComesFromItsCpgFileItsByteOrTheSettings) {
  struct Case {
    const char* name;
    std::optional<std::string> cpg;
    std::uint8_t driver;
    int setting;  // TOLX_DBASE_CODEPAGE
    int own;      // TOLX_CODEPAGE
    std::string text;
    std::string stored;
    std::size_t replaced;
  };
  const std::string cp1252 = "Zo\xEB \xC5 \x80";
  const std::string cp437 = "Zo\x89 \x8F ?";
  const std::string utf8 = "Zo\xC3\xAB \xC3\x85 \xE2\x82\xAC";
  const std::vector<Case> cases = {
      {"nothing said: as it is", std::nullopt, 0, 0, 437, cp1252, cp1252, 0},
      {"the byte", std::nullopt, 0x03, 0, 437, cp1252, cp437, 1},
      {"the byte over the setting", std::nullopt, 0x03, 850, 437, cp1252, cp437, 1},
      {"the .CPG over the byte", "UTF-8", 0x03, 0, 437, utf8, cp437, 1},
      {"the .CPG in 1252", "CP1252", 0x01, 0, 1252, cp1252, cp1252, 0},
      {"the setting", std::nullopt, 0, 1252, 437, cp1252, cp437, 1},
      {"a .CPG that names nothing: the byte", "whatever", 0x03, 0, 437, cp1252, cp437, 1},
      {"a byte of no code page: the setting", std::nullopt, 0xEE, 1252, 437, cp1252, cp437, 1},
      {"UTF-8 into 1252", "UTF-8", 0, 0, 1252, utf8, cp1252, 0},
      {"a code page of several bytes: as it is", std::nullopt, 0x13, 0, 437, cp1252, cp1252, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.csv.codepage = c.own;
    settings_.csv.dbase_codepage = c.setting;
    (void)file_system_.remove(dir_.file("IN.CPG"));
    if (c.cpg) test::write_text(dir_.file("IN.CPG"), *c.cpg);
    Table t;
    t.language_driver = c.driver;
    t.fields = {{"NAME", 'C', 12}, {"N", 'N', 3}};
    std::string text = c.text;
    text.resize(12, ' ');
    t.records = {bytes_of(" " + text + "  7")};
    test::RecordingProgress progress;
    const e2e::ReadTolvane out = import(build(t), progress);
    ASSERT_EQ(out.problem, "");
    ASSERT_EQ(out.records.size(), 1u);
    EXPECT_EQ(out.records[0].text_at(0, 12), c.stored);
    EXPECT_EQ(out.records[0].real_at(12), 7);
    std::vector<test::CutTally> cuts;
    if (c.replaced != 0) cuts.push_back({K::character_replaced, c.replaced, "NAME"});
    EXPECT_EQ(progress.tallies(), cuts);
  }
}

// Visual FoxPro: the back-link after the terminator, _NullFlags (a system
// field, not imported) with a bit per nullable field and per varchar, a
// varchar shorter than its width, fields marked binary kept as they are.
TEST_F(DbaseKindsTest, VisualFoxProNullsVarcharsAndBinaryFields) {
  Table t;
  t.version = 0x30;
  t.language_driver = 0x03;  // 1252
  t.fields = {{"NAME", 'C', 4, 0x02}, {"CNT", 'I', 4, 0x02},  {"VC", 'V', 6, 0x02},
              {"RAW", 'C', 2, 0x04},  {"BLOB", 'Q', 4, 0x04}, {"_NullFlags", '0', 1, 0x05}};
  // Bits: NAME null 0, CNT null 1, VC varlength 2 and null 3; Q varlength 4.
  t.records = {
      record({bytes_of(" \xC5sa "),
              le32(-7),
              bytes_of("\xE9t\xE9"
                       "xx\x03"),
              bytes_of("\xE9\xE9"),
              le32(1),
              {0x04}}),
      record({bytes_of("*null"), le32(99), bytes_of("full!!"), bytes_of("ab"), le32(0), {0x0B}}),
  };
  test::RecordingProgress progress;
  const e2e::ReadTolvane out = import(build(t), progress);
  ASSERT_EQ(out.problem, "");
  EXPECT_EQ(e2e::describe(out),
            (std::vector<std::string>{
                "H records=2 deleted=1 first=1 last=1 length=21", "F 3 NAME 0 4", "F 1 CNT 4 4",
                "F 3 VC 8 6", "F 3 RAW 14 2", "F 0 BLOB 16 0",
                "R 1|\"\x8Fsa\"|-7|\"\x82t\x82\"|\"\xE9\xE9\"|", "R 17|\"\"|0|\"\"|\"ab\"|"}));
  EXPECT_EQ(progress.tallies(), (std::vector<test::CutTally>{{K::type_not_imported, 1, "BLOB"},
                                                             {K::null_value, 3, "NAME"}}));
}

// I, Y, B and T fields and their edges: the currency in its exact digits,
// a datetime of no day, a time outside the day.
TEST_F(DbaseKindsTest, IntegerCurrencyDoubleAndDatetimeFields) {
  Table t;
  t.version = 0x30;
  t.fields = {{"I", 'I', 4}, {"Y", 'Y', 8}, {"B", 'B', 8}, {"T", 'T', 8}};
  const std::int64_t big = 9223372036854775807;  // 922,337,203,685,477.5807
  t.records = {
      record({{' '}, le32(2147483647), le64(123456), f64(-2.5), le32(2460385), le32(49530000)}),
      record({{' '}, le32(-2147483647 - 1), le64(-big - 1), f64(1e300), le32(0), le32(5000)}),
      record({{' '}, le32(0), le64(big), f64(0), le32(2378862), le32(86400000)}),
  };
  test::RecordingProgress progress;
  const e2e::ReadTolvane out = import(build(t), progress);
  ASSERT_EQ(out.problem, "");
  ASSERT_EQ(out.records.size(), 3u);
  EXPECT_EQ(e2e::describe(out)[2], "F 8 Y 4 10");
  EXPECT_EQ(e2e::describe(out)[4], "F 1 T 22 4");
  EXPECT_EQ(e2e::describe(out)[5], "F 1 T_T 26 4");
  struct Row {
    std::int32_t i;
    const char* y;  // the packed DECIMAL's digits, sign first
    double b;
    std::int32_t day;
    std::int32_t time;
  };
  const Row rows[] = {
      {2147483647, "+0000000000000123456", -2.5, date_from_mdy(3, 15, 2024), 4953001},
      {-2147483647 - 1, "-9223372036854775808", 1e300, 0, 0},
      {0, "+9223372036854775807", 0, 4, 0},  // 1 January 1801; 24:00 is no time
  };
  for (std::size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const e2e::ReadRecord& r = out.records[n];
    EXPECT_EQ(r.long_at(0), rows[n].i);
    std::string digits = (r.data[4] & 0x80) ? "-" : "+";
    for (int k = 0; k < 19; ++k) {
      const int nibble = k + 1;
      const std::uint8_t byte = r.data[4 + static_cast<std::size_t>(nibble / 2)];
      digits += static_cast<char>('0' + (nibble % 2 == 0 ? byte >> 4 : byte & 0x0F));
    }
    EXPECT_EQ(digits, rows[n].y);
    EXPECT_EQ(r.real_at(14), rows[n].b);
    EXPECT_EQ(r.long_at(22), rows[n].day);
    EXPECT_EQ(r.long_at(26), rows[n].time);
  }
  EXPECT_DOUBLE_EQ(decimal_to_real(out.records[0].data.data() + 4, 15, 4), 12.3456);
  EXPECT_EQ(progress.tallies(), std::vector<test::CutTally>{});
}

// The memo texts of the three layouts, with a text over several blocks and
// one longer than the 255 kept.
TEST_F(DbaseKindsTest, MemoTextsOfEachLayout) {
  const std::string long_text = std::string(300, 'L') + "end";
  const std::string multi_block = std::string(200, 'a') + "\r\n" + std::string(100, 'b');
  struct Case {
    const char* name;
    std::uint8_t version;
    const char* memo_name;
    std::vector<std::uint8_t> memo;
    std::vector<std::string> pointers;  // of records 1 to 3
  };
  const std::vector<Case> cases = {
      {"dBase III",
       0x83,
       "IN.DBT",
       dbt3({"first", long_text, multi_block}),
       {pointer(1), pointer(2), pointer(3)}},
      {"dBase IV, blocks of 64",
       0x8B,
       "IN.DBT",
       dbt4({"first", long_text, multi_block}, 64),
       {pointer(1), pointer(2), pointer(7)}},
      {"FoxPro, blocks of 64",
       0xF5,
       "in.fpt",
       fpt({"first", long_text, multi_block}, 64),
       {pointer(8), pointer(9), pointer(14)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)file_system_.remove(dir_.file("IN.DBT"));
    (void)file_system_.remove(dir_.file("in.fpt"));
    test::write_bytes(dir_.file(c.memo_name), c.memo);
    Table t;
    t.version = c.version;
    t.fields = {{"ID", 'N', 2}, {"NOTE", 'M', 10}};
    for (std::size_t n = 0; n < 3; ++n)
      t.records.push_back(bytes_of(" " + std::to_string(n + 1) + " " + c.pointers[n]));
    test::RecordingProgress progress;
    const e2e::ReadTolvane out = import(build(t), progress);
    ASSERT_EQ(out.problem, "");
    ASSERT_EQ(out.records.size(), 3u);
    EXPECT_EQ(out.records[0].text_at(8, 255), "first");
    EXPECT_EQ(out.records[1].text_at(8, 255), long_text.substr(0, 255));
    EXPECT_EQ(out.records[2].text_at(8, 255), multi_block.substr(0, 255));
    EXPECT_EQ(progress.tallies(), (std::vector<test::CutTally>{{K::text_cut, 2, "NOTE"}}));
  }
}

// The table, its .CPG file and its memo file are reached through the file
// system the conversion is handed: where that one cannot open the memo file
// or the .CPG file, the table reads as it does without them.
TEST_F(DbaseKindsTest, TheFilesBesideATableAreOpenedThroughTheFileSystemHandedIn) {
  test::write_bytes(dir_.file("IN.DBT"), dbt3({"first"}));
  test::write_text(dir_.file("IN.CPG"), "CP1252");
  Table t;
  t.version = 0x83;
  t.fields = {{"NAME", 'C', 4}, {"NOTE", 'M', 10}};
  t.records = {bytes_of(" caf\xE9" + pointer(1))};
  struct Case {
    const char* name;
    const char* refused;  // the file the handed-in file system cannot open
    std::string text;     // of NAME: its last letter in code page 437 once the .CPG is read
    std::string note;
    std::vector<test::CutTally> cuts;
  };
  const std::vector<Case> cases = {
      {"every file there", "NONE", "caf\x82", "first", {}},
      {"no memo file", "IN.DBT", "caf\x82", "", {{K::memo_file_missing, 1, "NOTE"}}},
      {"no .CPG file", "IN.CPG", "caf\xE9", "first", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyFileSystem files(host_file_system());
    files.arm(FsOp::open, 1, fs_file_not_found, true, c.refused);
    test::RecordingProgress progress;
    const e2e::ReadTolvane out = import(build(t), progress, import_ok, &files);
    ASSERT_EQ(out.problem, "");
    ASSERT_EQ(out.records.size(), 1u);
    EXPECT_EQ(out.records[0].text_at(0, 4), c.text);
    EXPECT_EQ(out.records[0].text_at(4, out.records[0].data.size() - 4), c.note);
    EXPECT_EQ(progress.tallies(), c.cuts);
    EXPECT_EQ(files.plan(FsOp::open).hits, std::string_view(c.refused) == "NONE" ? 0 : 1);
    EXPECT_EQ(files.open_handles(), 0) << "a handle was left open";
  }
}

// No memo file, however damaged, stops the import or reads past what it
// holds: each memo is left blank and reported, and the other texts of the
// table still come in.
TEST_F(DbaseKindsTest, HostileMemoFilesAreReportedNeverFollowed) {
  std::vector<std::uint8_t> huge_fpt = fpt({"ok"}, 64);
  put_be32(huge_fpt, 512 + 4, 0xFFFFFFFF);
  std::vector<std::uint8_t> huge_dbt4 = dbt4({"ok"}, 512);
  store_le32(&huge_dbt4[512 + 4], 0xFFFFFFF0);
  std::vector<std::uint8_t> short_dbt4 = dbt4({"ok"}, 512);
  store_le32(&short_dbt4[512 + 4], 3);
  std::vector<std::uint8_t> zero_block_size = fpt({"ok"}, 64);
  zero_block_size[7] = 0;
  std::vector<std::uint8_t> unended(512, 0);
  unended.insert(unended.end(), 40, 'u');  // no 0x1A before the end of the file
  struct Case {
    const char* name;
    std::uint8_t version;
    const char* memo_name;  // nullptr: none
    std::vector<std::uint8_t> memo;
    std::string pointer;
    std::string text;
    std::vector<test::CutTally> cuts;
  };
  const std::vector<Case> cases = {
      {"no memo file", 0x83, nullptr, {}, pointer(1), "", {{K::memo_file_missing, 1, "NOTE"}}},
      {"a block past the end",
       0x83,
       "IN.DBT",
       dbt3({"ok"}),
       pointer(99),
       "",
       {{K::memo_damaged, 1, "NOTE"}}},
      {"block 0, the header", 0x83, "IN.DBT", dbt3({"ok"}), pointer(0), "", {}},
      {"a block number of no digits",
       0x83,
       "IN.DBT",
       dbt3({"ok"}),
       "  12x     ",
       "",
       {{K::memo_damaged, 1, "NOTE"}}},
      {"a block number beyond 32 bits",
       0x83,
       "IN.DBT",
       dbt3({"ok"}),
       "9999999999",
       "",
       {{K::memo_damaged, 1, "NOTE"}}},
      {"a text without its end", 0x83, "IN.DBT", unended, pointer(1), std::string(40, 'u'), {}},
      {"an empty memo file",
       0x83,
       "IN.DBT",
       {},
       pointer(1),
       "",
       {{K::memo_file_missing, 1, "NOTE"}}},
      {"a huge length, dBase IV",
       0x8B,
       "IN.DBT",
       huge_dbt4,
       pointer(1),
       "",
       {{K::memo_damaged, 1, "NOTE"}}},
      {"a length below its header, dBase IV",
       0x8B,
       "IN.DBT",
       short_dbt4,
       pointer(1),
       "",
       {{K::memo_damaged, 1, "NOTE"}}},
      {"a huge length, FoxPro",
       0xF5,
       "IN.FPT",
       huge_fpt,
       pointer(8),
       "",
       {{K::memo_damaged, 1, "NOTE"}}},
      {"a block inside the FoxPro header",
       0xF5,
       "IN.FPT",
       fpt({"ok"}, 64),
       pointer(3),
       "",
       {{K::memo_damaged, 1, "NOTE"}}},
      {"a FoxPro block size of 0",
       0xF5,
       "IN.FPT",
       zero_block_size,
       pointer(8),
       "",
       {{K::memo_file_missing, 1, "NOTE"}}},
      {"a picture in a memo field",
       0xF5,
       "IN.FPT",
       fpt({"ok"}, 64, 0),
       pointer(8),
       "",
       {{K::memo_not_imported, 1, "NOTE"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)file_system_.remove(dir_.file("IN.DBT"));
    (void)file_system_.remove(dir_.file("IN.FPT"));
    if (c.memo_name != nullptr) test::write_bytes(dir_.file(c.memo_name), c.memo);
    Table t;
    t.version = c.version;
    t.fields = {{"NAME", 'C', 3}, {"NOTE", 'M', 10}};
    ASSERT_EQ(c.pointer.size(), 10u);
    t.records = {bytes_of(" abc" + c.pointer)};
    test::RecordingProgress progress;
    const e2e::ReadTolvane out = import(build(t), progress);
    ASSERT_EQ(out.problem, "");
    ASSERT_EQ(out.records.size(), 1u);
    EXPECT_EQ(out.records[0].text_at(0, 3), "abc");
    // The memo field is as long as its longest text (at least 1), or 255
    // when the memo file cannot be read.
    const bool unreadable = !c.cuts.empty() && c.cuts[0].kind == K::memo_file_missing;
    const std::size_t length = unreadable ? 255 : std::max<std::size_t>(1, c.text.size());
    ASSERT_EQ(out.fields.at(1).length, length);
    EXPECT_EQ(out.records[0].text_at(3, length), c.text);
    EXPECT_EQ(progress.tallies(), c.cuts);
  }
}

// The memo fields take the length of their longest text, in the data
// files' code page (a UTF-8 text has fewer characters than bytes), with the
// blanks at its end left out; a deleted record's memo counts too.
TEST_F(DbaseKindsTest, AMemoFieldIsAsLongAsItsLongestText) {
  settings_.csv.codepage = 1252;
  test::write_text(dir_.file("IN.CPG"), "UTF-8");
  test::write_bytes(dir_.file("IN.FPT"),
                    fpt({"short", "\xC3\xA9t\xC3\xA9 d\xC3\xA9j\xC3\xA0   ", "four"}, 64));
  Table t;
  t.version = 0xF5;
  t.fields = {{"A", 'M', 10}, {"B", 'M', 10}};
  t.records = {bytes_of(" " + pointer(8) + pointer(10)), bytes_of("*" + pointer(9) + pointer(0))};
  test::RecordingProgress progress;
  const e2e::ReadTolvane out = import(build(t), progress);
  ASSERT_EQ(out.problem, "");
  EXPECT_EQ(e2e::describe(out),
            (std::vector<std::string>{"H records=2 deleted=1 first=1 last=1 length=17", "F 3 A 0 8",
                                      "F 3 B 8 4", "R 1|\"short\"|\"four\"",
                                      "R 17|\"\xE9t\xE9 d\xE9j\xE0\"|\"\""}));
  EXPECT_EQ(progress.tallies(), std::vector<test::CutTally>{});
}

// A header of 68 + 48n + 1 bytes is one of dBase 7 only when a dBase 7
// descriptor lies there: a dBase IV header padded to that length is read.
TEST_F(DbaseKindsTest, APaddedDbaseIvHeaderIsNoDbase7) {
  for (const bool seven : {false, true}) {
    SCOPED_TRACE(seven);
    std::vector<std::uint8_t> table(117, 0);
    table[0] = 0x04;
    table[4] = 1;
    store_le16(&table[8], 117);
    store_le16(&table[10], 3);
    table[32] = 'A';
    table[32 + 11] = 'C';
    table[32 + 16] = 2;
    table[64] = 0x0D;
    if (seven) table[68 + 32] = 'C';
    table.insert(table.end(), {' ', 'o', 'k', 0x1A});
    test::RecordingProgress progress;
    const e2e::ReadTolvane out = import(table, progress, seven ? import_bad_format : import_ok);
    EXPECT_EQ(failure_.kind, seven ? "dBase 7 table: not supported" : "");
    if (!seven) {
      ASSERT_EQ(out.records.size(), 1u);
      EXPECT_EQ(out.records[0].text_at(0, 2), "ok");
    }
  }
}

}  // namespace
}  // namespace tolx
