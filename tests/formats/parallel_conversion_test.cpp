// Conversions run on several threads write the bytes, show the record
// numbers and report the cuts (in their order) that one thread gives: every
// export, on a file of many blocks with deleted records, a group, an array,
// texts and numbers that are cut, and scrambled records; every import, on
// what those exports wrote, with data that ends early and lines that break
// the syntax.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "dif_basic_fixtures.h"
#include "formats/converters.h"
#include "formats/text_lines.h"
#include "platform/workers.h"
#include "runtime/progress.h"
#include "support/test_support.h"
#include "support/tolvane_builder.h"

namespace tolx::formats_test {
namespace {

// Every call a conversion makes on its Progress, in order.
class EventLog : public Progress {
 public:
  void status(std::string_view text) override { events.push_back("status " + std::string(text)); }
  void record(std::uint32_t number) override {
    events.push_back("record " + std::to_string(number));
  }
  void clear() override { events.emplace_back("clear"); }
  void cut(CutKind kind, std::string_view where) override {
    events.push_back("cut " + std::to_string(static_cast<int>(kind)) + " " + std::string(where));
  }
  std::vector<std::string> events;
};

// Sets the thread count handed to the conversions (as TOLX_THREADS does)
// for the life of the object.
class ThreadSetting {
 public:
  ThreadSetting(unsigned& threads, const std::string& value) : threads_(threads), old_(threads) {
    threads_ = worker_threads_from_text(value.c_str());
  }
  ~ThreadSetting() { threads_ = old_; }
  ThreadSetting(const ThreadSetting&) = delete;
  ThreadSetting& operator=(const ThreadSetting&) = delete;

 private:
  unsigned& threads_;
  unsigned old_;
};

constexpr std::size_t kText = 0, kLong = 300, kReal = 304, kDecimal = 312, kShort = 317,
                      kByte = 319, kCode = 320, kItems = 324, kData = 336;

// A GROUP over a STRING(300) (cut to 254 or 255, and holding text past that
// in some records) and a STRING(4); LONG, REAL (some too long for a dBase
// width), DECIMAL(7,2), SHORT and BYTE; an array of three STRING(4). Records
// 3, 10, 17, ... deleted. Records are encrypted under an owner ID.
test::TolvaneFile many_records(std::uint32_t count) {
  test::TolvaneFile f;
  f.record_length = kData + 5;
  f.flags = 0x02 | 0x04;  // owner ID, scrambled records
  f.owner_id = "PARALLEL OWNER";
  f.fields = {
      {7, "PAR:WHOLE", 0, 324, 0, 0, 0, 0},    {3, "PAR:TEXT", kText, 300, 0, 0, 0, 0},
      {3, "PAR:CODE", kCode, 4, 0, 0, 0, 0},   {1, "PAR:LONG", kLong, 4, 0, 0, 0, 0},
      {2, "PAR:REAL", kReal, 8, 0, 0, 0, 0},   {8, "PAR:DECIMAL", kDecimal, 5, 7, 2, 0, 0},
      {6, "PAR:SHORT", kShort, 2, 0, 0, 0, 0}, {5, "PAR:BYTE", kByte, 1, 0, 0, 0, 0},
      {3, "PAR:ITEMS", kItems, 4, 0, 0, 1, 0},
  };
  f.arrays = {{1, 0, {3}, {}, std::nullopt}};
  for (std::uint32_t n = 1; n <= count; ++n) {
    test::TolvaneRecord r;
    r.status = n % 7 == 3 ? 0x11 : 0x01;
    std::string text = "Text \"" + std::to_string(n) + "\" ";
    while (text.size() < (n % 5 == 0 ? 290u : 40u + n % 30))
      text += static_cast<char>('a' + n % 26);
    test::put_string(r.data, kText, 300, text);
    test::put_string(r.data, kCode, 4, n % 3 == 0 ? "" : "C" + std::to_string(n % 100));
    test::put_long(r.data, kLong, static_cast<std::int32_t>(n * 2654435761u));
    test::put_real(r.data, kReal, n % 11 == 0 ? 1.0 / n * 1e25 : (n - 2500.0) / 7.0);
    test::put_decimal(r.data, kDecimal, 7, 2, std::to_string(n % 100000) + ".25");
    test::put_short(r.data, kShort, static_cast<std::int16_t>(n * 37));
    test::put_byte(r.data, kByte, static_cast<std::uint8_t>(n));
    for (int k = 0; k < 3; ++k)
      test::put_string(r.data, kItems + 4 * k, 4, std::to_string(n % 1000 + k));
    f.records.push_back(r);
  }
  return f;
}

class ParallelExportTest : public FormatsTest {
 protected:
  struct Result {
    int code = 0;
    std::string bytes;
    std::vector<std::string> events;
  };

  Result run_export(const test::TolvaneFile& fixture, ConvertFunction exporter,
                    const std::string& threads) {
    test::write_tolvane(path("IN.DAT"), fixture);
    DataFile& file = data();
    file.name = "IN.DAT";
    file.owner_id = fixture.owner_id;
    EXPECT_EQ(open_data_file(file, OpenKeys::skip), status_ok);
    ThreadSetting setting(this->threads, threads);
    EventLog log;
    Result r;
    r.code = convert(exporter, "OUT.TXT", log);
    r.events = std::move(log.events);
    r.bytes = test::read_text(path("OUT.TXT"));
    std::remove(path("OUT.TXT").c_str());
    return r;
  }
};

struct Format {
  const char* name;
  ConvertFunction exporter;
};
const Format kFormats[] = {{"dBase II", export_dbase2},
                           {"dBase III", export_dbase3},
                           {"DIF", write_dif_file},
                           {"BASIC", write_basic_file},
                           {"CSV", write_csv_file}};

TEST_F(ParallelExportTest, EveryThreadCountWritesWhatOneThreadWrites) {
  const test::TolvaneFile fixture = many_records(3000);  // about 30 blocks of records
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const Result one = run_export(fixture, format.exporter, "1");
    ASSERT_EQ(one.code, 0);
    ASSERT_GT(one.bytes.size(), 100000u);
    for (const char* threads : {"2", "5", "16"}) {
      SCOPED_TRACE(threads);
      const Result many = run_export(fixture, format.exporter, threads);
      EXPECT_EQ(many.code, 0);
      EXPECT_TRUE(many.bytes == one.bytes) << "the output differs";
      EXPECT_EQ(many.events, one.events);
    }
  }
}

// A record that the header counts but the file lacks stops every thread
// count at the same record, with the same output left on disk.
TEST_F(ParallelExportTest, AMissingRecordStopsEveryThreadCountAtTheSamePlace) {
  test::TolvaneFile fixture = many_records(2000);
  fixture.record_count = 2100;
  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.name);
    const Result one = run_export(fixture, format.exporter, "1");
    ASSERT_EQ(one.code, import_read_error);
    // The last record shown is the one whose read failed.
    std::string last_record;
    for (const std::string& event : one.events)
      if (event.rfind("record ", 0) == 0) last_record = event;
    EXPECT_EQ(last_record, "record 2001");
    const Result many = run_export(fixture, format.exporter, "6");
    EXPECT_EQ(many.code, import_read_error);
    EXPECT_TRUE(many.bytes == one.bytes) << "the output left differs";
    EXPECT_EQ(many.events, one.events);
  }
}

// ---- Imports ---------------------------------------------------------------

class ParallelImportTest : public ParallelExportTest {
 protected:
  // What one thread count makes of an input: the result, the data file
  // written (its update stamp cleared) and the progress events.
  Result run_import(ConvertFunction importer, const std::string& input,
                    const std::string& threads) {
    ThreadSetting setting(this->threads, threads);
    EventLog log;
    data().name = "OUT.DAT";
    Result r;
    r.code = convert(importer, input, log);
    if (r.code == import_ok) {
      EXPECT_EQ(close_data_file(data(), CloseKeys::keep), 0);
    }
    EXPECT_EQ(data().handle, kNoHandle);
    r.events = std::move(log.events);
    r.bytes = test::read_text(path("OUT.DAT"));
    if (r.bytes.size() >= 83) r.bytes.replace(75, 8, 8, '\0');  // update time and date
    std::remove(path("OUT.DAT").c_str());
    return r;
  }

  // The export of many_records(count) in a format, as a file named name.
  void export_to(ConvertFunction exporter, const std::string& name) {
    const Result r = run_export(many_records(3000), exporter, "1");
    ASSERT_EQ(r.code, 0);
    test::write_text(path(name), r.bytes);
  }

  // The events of one thread, after checking that the others agree.
  std::vector<std::string> expect_same_for_every_thread_count(ConvertFunction importer,
                                                              const std::string& input, int want) {
    const Result one = run_import(importer, input, "1");
    EXPECT_EQ(one.code, want);
    for (const char* threads : {"2", "7", "16"}) {
      SCOPED_TRACE(threads);
      const Result many = run_import(importer, input, threads);
      EXPECT_EQ(many.code, want);
      EXPECT_TRUE(many.bytes == one.bytes) << "the data file differs";
      EXPECT_EQ(many.events, one.events);
    }
    return one.events;
  }
  static std::size_t count_of(const std::vector<std::string>& events, const std::string& event) {
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
  }
};

TEST_F(ParallelImportTest, EveryThreadCountBuildsWhatOneThreadBuilds) {
  ASSERT_NO_FATAL_FAILURE(export_to(export_dbase3, "IN.DBF"));
  ASSERT_NO_FATAL_FAILURE(export_to(write_dif_file, "IN.DIF"));
  ASSERT_NO_FATAL_FAILURE(export_to(write_basic_file, "IN.BAS"));
  ASSERT_NO_FATAL_FAILURE(export_to(write_csv_file, "IN.CSV"));
  {
    SCOPED_TRACE("dBase");
    expect_same_for_every_thread_count(read_dbase_table, "IN.DBF", import_ok);
  }
  {
    SCOPED_TRACE("DIF, rows past the TUPLES count");
    std::string dif = test::read_text(path("IN.DIF"));
    const std::size_t tuples = dif.find("TUPLES\r\n0,");
    ASSERT_NE(tuples, std::string::npos);
    dif.replace(tuples, dif.find("\r\n", tuples + 8) - tuples, "TUPLES\r\n0,2500");
    test::write_text(path("IN.DIF"), dif);
    const auto events = expect_same_for_every_thread_count(read_dif_file, "IN.DIF", import_ok);
    const std::size_t live = 3000 - 3000 / 7 - (3000 % 7 >= 3 ? 1 : 0);
    EXPECT_EQ(count_of(events, "cut 6 row 2501"), live - 2500);
    EXPECT_EQ(count_of(events, "record 2500"), 1u);
  }
  {
    SCOPED_TRACE("BASIC, data ended by a line of another count");
    test::write_text(path("IN.BAS"), test::read_text(path("IN.BAS")) + "1,2\r\nmore\r\n\r\nx\r\n");
    const auto events = expect_same_for_every_thread_count(read_basic_file, "IN.BAS", import_ok);
    // The line of two values and the two after it that hold something.
    const std::size_t live = 3000 - 3000 / 7 - (3000 % 7 >= 3 ? 1 : 0);
    EXPECT_EQ(count_of(events, "cut 6 line " + std::to_string(live + 2)), 3u);
  }
  {
    SCOPED_TRACE("CSV");
    expect_same_for_every_thread_count(read_csv_file, "IN.CSV", import_ok);
  }
}

// Rows that run over several lines, quotes inside and around values, every
// kind of line end and empty lines between rows.
TEST_F(ParallelImportTest, CsvRowsOfEveryShapeBuildWhatOneThreadBuilds) {
  std::string csv = "\xEF\xBB\xBFID,TEXT,NOTE,AMOUNT\r\n";
  const char* const ends[] = {"\r\n", "\n", "\r", "\r\n\r\n", "\n\n\n"};
  for (int n = 1; n <= 4000; ++n) {
    csv += std::to_string(n) + ",";
    switch (n % 6) {
      case 0:
        csv += "\"a,b\"";
        break;
      case 1:
        csv += "x\"y\"z";
        break;  // quotes inside an unquoted value
      case 2:
        csv += "\"line\nbreak " + std::to_string(n) + "\"";
        break;
      case 3:
        csv += "\"say \"\"hi\"\"\"";
        break;
      case 4:
        csv += "\"\"\"quoted\"\" after\"";
        break;
      default:
        csv += "plain text " + std::string(static_cast<std::size_t>(n % 300), 'p');
        break;
    }
    csv += n % 9 == 0 ? ",," : ",note " + std::to_string(n % 13) + ",";
    csv += std::to_string(n * 0.25);
    csv += ends[n % 5];
  }
  test::write_text(path("IN.CSV"), csv);
  const auto events = expect_same_for_every_thread_count(read_csv_file, "IN.CSV", import_ok);
  EXPECT_EQ(count_of(events, "record 4000"), 1u);
  EXPECT_EQ(count_of(events, "record 4001"), 0u) << "a row split where it does not end";
  // A quoted value that never closes, far into the file: the same line for
  // every thread count.
  test::write_text(path("IN.CSV"), csv + "4001,\"open,1,2\r\n4002,x,y,3\r\n");
  const Result one = run_import(read_csv_file, "IN.CSV", "1");
  EXPECT_EQ(one.code, import_bad_format);
  const std::uint32_t line = failure.line;
  EXPECT_GT(line, 4000u);
  const Result many = run_import(read_csv_file, "IN.CSV", "9");
  EXPECT_EQ(many.code, import_bad_format);
  EXPECT_EQ(failure.line, line);
  EXPECT_EQ(many.events, one.events);
}

// The first pass ends at an EOD cell inside a row; the second goes on past
// it, and rows after it that do not begin with BOT have their cells before
// BOT skipped.
TEST_F(ParallelImportTest, DifRowsPastAnEodCellAreReadTheCarefulWay) {
  auto cell = [](const std::string& numbers, const std::string& text) {
    return numbers + "\r\n" + text + "\r\n";
  };
  const std::string bot = cell("-1,0", "BOT");
  std::string dif =
      "TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n0,2\r\n\"\"\r\nTUPLES\r\n0,3000\r\n\"\"\r\n"
      "DATA\r\n0,0\r\n\"\"\r\n";
  for (int n = 1; n <= 2000; ++n)
    dif += bot + cell("0," + std::to_string(n), "V") +
           cell("1,0", "\"row " + std::to_string(n) + "\"");
  // Row 2001: the first pass ends at its EOD; the second reads it as a cell.
  dif += bot + cell("-1,0", "EOD") + cell("1,0", "\"after EOD\"");
  // Cells before a BOT, then rows of the usual kind, then the end.
  dif += cell("1,0", "\"stray\"") + cell("0,7", "V");
  for (int n = 2002; n <= 2500; ++n)
    dif += bot + cell("0," + std::to_string(n), "V") +
           cell("1,0", "\"late " + std::to_string(n) + "\"");
  dif += cell("-1,0", "EOD");
  test::write_text(path("IN.DIF"), dif);
  const auto events = expect_same_for_every_thread_count(read_dif_file, "IN.DIF", import_ok);
  EXPECT_EQ(count_of(events, "record 2500"), 1u);
  // EOD where row 2501 would begin ends the data, on that row.
  EXPECT_EQ(count_of(events, "record 2501"), 1u);
  EXPECT_EQ(count_of(events, "record 2502"), 0u);
  // Texts are as long as the first pass found them ("row 2000"): longer ones
  // are cut.
  const Result r = run_import(read_dif_file, "IN.DIF", "4");
  EXPECT_NE(r.bytes.find("late 250"), std::string::npos);
  EXPECT_NE(r.bytes.find("after EO"), std::string::npos);
  EXPECT_EQ(r.bytes.find("stray"), std::string::npos);
}

TEST_F(ParallelImportTest, AnIllegalLineFailsEveryThreadCountAlike) {
  ASSERT_NO_FATAL_FAILURE(export_to(write_dif_file, "IN.DIF"));
  ASSERT_NO_FATAL_FAILURE(export_to(write_basic_file, "IN.BAS"));
  {
    SCOPED_TRACE("DIF, a row without BOT far into the file");
    std::string dif = test::read_text(path("IN.DIF"));
    std::size_t at = 0;
    for (int row = 0; row < 2000; ++row) at = dif.find("BOT\r\n", at + 1);
    dif.replace(at, 3, "TOB");
    test::write_text(path("IN.DIF"), dif);
    expect_same_for_every_thread_count(read_dif_file, "IN.DIF", import_bad_format);
  }
  {
    SCOPED_TRACE("BASIC, a quoted value without its closing quote far into the file");
    std::string basic = test::read_text(path("IN.BAS"));
    std::size_t at = 0;
    for (int line = 0; line < 2000; ++line) at = basic.find("\r\n\"", at + 1);
    basic.insert(at + 3, "\"x");  // "x"Text...: a closing quote not followed by a comma
    test::write_text(path("IN.BAS"), basic);
    expect_same_for_every_thread_count(read_basic_file, "IN.BAS", import_bad_format);
  }
}

}  // namespace
}  // namespace tolx::formats_test
