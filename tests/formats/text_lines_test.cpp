// Text lines of the DIF and BASIC converters: reading by the line-end rules
// (checked against a plain model of them, through both the one-line reader
// and the windowed reader), writing, and file-system failures.
#include "formats/text_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/faulty_file_system.h"
#include "support/test_support.h"

namespace tolx {
namespace {

// What one read gives: its result, the text stored and the file offset
// just after it.
struct LineResult {
  int result = 0;
  std::string text;
  std::int64_t position = 0;
  bool operator==(const LineResult&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LineResult& r) {
  out << "{" << r.result << ", \"";
  for (char c : r.text) {
    if (c == '\r')
      out << "\\r";
    else if (c == kCtrlZ)
      out << "^Z";
    else
      out << c;
  }
  return out << "\", " << r.position << "}";
}

// The rules, written out plainly: a line ends at a line feed or Ctrl-Z
// (consumed), carriage returns are dropped, the terminator must come within
// limit bytes, a last line may lack its terminator, and at the end of the
// file the line is the Ctrl-Z with result 0. Reads stop at the first error.
std::vector<LineResult> model_lines(const std::string& bytes, std::size_t limit) {
  std::vector<LineResult> out;
  std::size_t pos = 0;
  for (;;) {
    if (pos == bytes.size()) {
      out.push_back({0, std::string(1, kCtrlZ), static_cast<std::int64_t>(pos)});
      return out;
    }
    std::string text;
    std::size_t used = 0;
    bool ended = false;
    while (used < limit && pos < bytes.size()) {
      const char c = bytes[pos++];
      ++used;
      if (c == '\n' || c == kCtrlZ) {
        ended = true;
        break;
      }
      if (c != '\r') text += c;
    }
    if (!ended && pos < bytes.size()) {  // limit reached
      out.push_back({-1, "", -1});
      return out;
    }
    if (!ended && used == limit) {  // the last line fills the limit: no room for an end
      out.push_back({-1, "", -1});
      return out;
    }
    out.push_back({static_cast<int>(text.size()), text, static_cast<std::int64_t>(pos)});
  }
}

class TextLinesTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }

  FileHandle open_text(const std::string& bytes) {
    test::write_text(path("IN.TXT"), bytes);
    FileHandle h = kNoHandle;
    EXPECT_EQ(host_file_system().open(path("IN.TXT"), OpenMode::read, h), fs_ok);
    return h;
  }

  // Calls read_line(buffer, position) until the end of file or an error and
  // keeps each result; read_line returns what the reader returned and sets
  // the position after a line.
  template <typename ReadLine>
  static std::vector<LineResult> collect_lines(std::size_t limit, ReadLine&& read_line) {
    std::vector<LineResult> out;
    std::vector<char> buffer(limit + 1, '#');
    for (;;) {
      LineResult r;
      r.result = read_line(buffer.data(), r.position);
      if (r.result >= 0) {
        r.text = buffer.data();
      } else {
        r.position = -1;
      }
      out.push_back(r);
      if (r.result < 0 || (r.result == 0 && r.text == std::string(1, kCtrlZ))) break;
    }
    return out;
  }

  // Reads until the end of file or an error with read_text_line.
  std::vector<LineResult> read_all(const std::string& bytes, std::size_t limit) {
    const FileHandle h = open_text(bytes);
    std::vector<LineResult> out = collect_lines(limit, [&](char* buffer, std::int64_t& position) {
      const int result = read_text_line(host_file_system(), h, buffer, limit);
      if (result >= 0) {
        position = -1;
        EXPECT_EQ(host_file_system().seek(h, 0, SeekFrom::current, position), fs_ok);
      }
      return result;
    });
    host_file_system().close(h);
    return out;
  }

  // The same through a LineReader.
  std::vector<LineResult> read_all_windowed(const std::string& bytes, std::size_t limit) {
    const FileHandle h = open_text(bytes);
    std::vector<LineResult> out;
    {
      LineReader reader(host_file_system(), h);
      out = collect_lines(limit, [&](char* buffer, std::int64_t& position) {
        const int result = reader.read_line(buffer, limit);
        if (result >= 0) position = reader.position();
        return result;
      });
    }
    host_file_system().close(h);
    return out;
  }

  // The same through a LineReader giving each line where it lies.
  std::vector<LineResult> read_all_in_place(const std::string& bytes, std::size_t limit) {
    const FileHandle h = open_text(bytes);
    std::vector<LineResult> out;
    {
      LineReader reader(host_file_system(), h);
      std::vector<char> spill(limit + 1, '#');
      out = collect_lines(limit, [&](char* buffer, std::int64_t& position) {
        char* text = nullptr;
        const int result = reader.next_line(text, limit, spill.data());
        if (result < 0) return result;
        position = reader.position();
        if (result == 0) {
          std::strcpy(buffer, text);  // the empty line, or Ctrl-Z at the end
        } else {
          std::memcpy(buffer, text, static_cast<std::size_t>(result));
          buffer[result] = '\0';
        }
        return result;
      });
    }
    host_file_system().close(h);
    return out;
  }

  // The same through lines handed over with take_lines, `chunk` at a time,
  // and read back from memory. With more than one line at a time the
  // position is that after the chunk, so only results and texts count.
  std::vector<LineResult> read_all_taken(const std::string& bytes, std::size_t limit,
                                         std::uint32_t chunk) {
    const FileHandle h = open_text(bytes);
    std::vector<LineResult> out;
    {
      LineReader reader(host_file_system(), h);
      std::vector<char> spill(limit + 1, '#');
      TextBuffer taken;
      std::unique_ptr<MemoryLines> lines;
      int left = 0;  // lines of the chunk not yet read back
      out = collect_lines(limit, [&](char* buffer, std::int64_t& position) {
        if (left == 0) {
          taken.clear();
          left = static_cast<int>(reader.take_lines(chunk, limit, taken));
          if (reader.failed()) return -1;
          lines = std::make_unique<MemoryLines>(taken.data(), taken.size());
          if (left == 0) left = 1;  // the end of the file, read back as such
        }
        --left;
        char* text = nullptr;
        const int result = lines->next_line(text, limit, spill.data());
        if (result < 0) return result;
        position = chunk == 1 ? reader.position() : 0;
        if (result == 0) {
          std::strcpy(buffer, text);
        } else {
          std::memcpy(buffer, text, static_cast<std::size_t>(result));
          buffer[result] = '\0';
        }
        return result;
      });
    }
    host_file_system().close(h);
    return out;
  }

  void check(const std::string& bytes, std::size_t limit, const std::vector<LineResult>& want) {
    EXPECT_EQ(read_all(bytes, limit), want);
    EXPECT_EQ(read_all_windowed(bytes, limit), want);
    EXPECT_EQ(read_all_in_place(bytes, limit), want);
    EXPECT_EQ(read_all_taken(bytes, limit, 1), want);
    std::vector<LineResult> texts = want;
    for (LineResult& r : texts) r.position = r.result < 0 ? -1 : 0;
    EXPECT_EQ(read_all_taken(bytes, limit, 5), texts);
  }

  test::TempDir dir_;
};

const std::string kEnd(1, kCtrlZ);

TEST_F(TextLinesTest, LineEndRules) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t limit;
    std::vector<LineResult> want;
  };
  const std::vector<Case> cases = {
      {"crlf lines", "AB\r\nCD\r\n", 80, {{2, "AB", 4}, {2, "CD", 8}, {0, kEnd, 8}}},
      {"line feeds only", "AB\nCD\n", 80, {{2, "AB", 3}, {2, "CD", 6}, {0, kEnd, 6}}},
      {"last line without end", "AB\r\nCD", 80, {{2, "AB", 4}, {2, "CD", 6}, {0, kEnd, 6}}},
      {"single line without end", "X", 80, {{1, "X", 1}, {0, kEnd, 1}}},
      {"carriage returns anywhere", "\rA\rB\r\r\n", 80, {{2, "AB", 7}, {0, kEnd, 7}}},
      {"ctrl-z ends a line",
       "AB\x1A"
       "CD\n",
       80,
       {{2, "AB", 3}, {2, "CD", 6}, {0, kEnd, 6}}},
      {"ctrl-z alone is an empty line", "\x1A", 80, {{0, "", 1}, {0, kEnd, 1}}},
      {"empty lines", "\r\n\n", 80, {{0, "", 2}, {0, "", 3}, {0, kEnd, 3}}},
      {"empty file", "", 80, {{0, kEnd, 0}}},
      {"lone carriage return at the end", "A\n\r", 80, {{1, "A", 2}, {0, "", 3}, {0, kEnd, 3}}},
      // The limit counts every byte up to and including the terminator.
      {"78 characters and crlf fit 80",
       std::string(78, 't') + "\r\n",
       80,
       {{78, std::string(78, 't'), 80}, {0, kEnd, 80}}},
      {"79 characters and crlf exceed 80", std::string(79, 't') + "\r\n", 80, {{-1, "", -1}}},
      {"79 characters and lf fit 80",
       std::string(79, 't') + "\n",
       80,
       {{79, std::string(79, 't'), 80}, {0, kEnd, 80}}},
      {"unended last line below the limit",
       "A\n" + std::string(79, 'u'),
       80,
       {{1, "A", 2}, {79, std::string(79, 'u'), 81}, {0, kEnd, 81}}},
      {"unended last line at the limit", std::string(80, 'u'), 80, {{-1, "", -1}}},
      {"second line too long",
       "ok\n" + std::string(100, 'x') + "\n",
       80,
       {{2, "ok", 3}, {-1, "", -1}}},
      {"limit one", "\n\n", 1, {{0, "", 1}, {0, "", 2}, {0, kEnd, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(model_lines(c.bytes, c.limit), c.want) << "the model itself";
    check(c.bytes, c.limit, c.want);
  }
}

// Lines far longer than the reads the readers make, lines across the
// readers' windows, and thousands of short lines.
TEST_F(TextLinesTest, LongLinesAndManyLines) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += std::to_string(i) + (i % 3 ? "\r\n" : "\n");
  bytes += std::string(70000, 'L') + "\r\n";
  bytes += std::string(65518, 'M') + "\r\n";
  bytes += "tail";
  const std::size_t limit = 65519;
  const auto want = model_lines(bytes, limit);
  ASSERT_EQ(want.size(), 3001u);  // the 70000-character line is an error
  EXPECT_EQ(want.back().result, -1);
  check(bytes, limit, want);

  const std::string fits = std::string(65517, 'M') + "\r\n" + "tail";
  const auto fits_want = model_lines(fits, limit);
  ASSERT_EQ(fits_want.size(), 3u);
  EXPECT_EQ(fits_want[0].result, 65517);
  check(fits, limit, fits_want);
}

// Random mixtures of text, carriage returns, line feeds and Ctrl-Z with
// random limits agree with the model.
TEST_F(TextLinesTest, RandomTextsAgreeWithTheRules) {
  std::mt19937 random(20240611);
  const char alphabet[] = {'a', 'b', '\r', '\n', kCtrlZ, 'c', ' ', '"'};
  for (int round = 0; round < 61; ++round) {
    std::string bytes;
    // The last round runs across several windows of the in-place reader.
    const int length =
        round >= 60 ? 600000 : static_cast<int>(random() % (round < 50 ? 200 : 40000));
    for (int i = 0; i < length; ++i) bytes += alphabet[random() % sizeof alphabet];
    const std::size_t limit = 1 + random() % (round < 50 ? 20 : 3000);
    SCOPED_TRACE("round " + std::to_string(round) + " limit " + std::to_string(limit));
    check(bytes, limit, model_lines(bytes, limit));
  }
}

TEST_F(TextLinesTest, WindowedReaderGoesBackToAPosition) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  const FileHandle h = open_text(bytes);
  char buffer[81];
  {
    LineReader reader(host_file_system(), h);
    ASSERT_EQ(reader.read_line(buffer, 80), 6);
    const std::int64_t second = reader.position();
    EXPECT_EQ(second, 8);
    for (int i = 1; i < 4000; ++i) ASSERT_GT(reader.read_line(buffer, 80), 0);
    EXPECT_STREQ(buffer, "line 3999");
    ASSERT_EQ(reader.seek(second), 0);  // outside the window by now
    ASSERT_EQ(reader.read_line(buffer, 80), 6);
    EXPECT_STREQ(buffer, "line 1");
    ASSERT_EQ(reader.seek(second), 0);  // inside it
    ASSERT_EQ(reader.read_line(buffer, 80), 6);
    EXPECT_STREQ(buffer, "line 1");
    ASSERT_EQ(reader.seek(0), 0);
    ASSERT_EQ(reader.read_line(buffer, 80), 6);
    EXPECT_STREQ(buffer, "line 0");
  }
  host_file_system().close(h);
}

// A reader made on a handle that is not at the start begins where it is.
TEST_F(TextLinesTest, WindowedReaderStartsAtTheHandlePosition) {
  const FileHandle h = open_text("one\r\ntwo\r\nthree\r\n");
  char buffer[81];
  ASSERT_EQ(read_text_line(host_file_system(), h, buffer, 80), 3);
  {
    LineReader reader(host_file_system(), h);
    EXPECT_EQ(reader.position(), 5);
    ASSERT_EQ(reader.read_line(buffer, 80), 3);
    EXPECT_STREQ(buffer, "two");
  }
  host_file_system().close(h);
}

TEST_F(TextLinesTest, ReadAndSeekFailures) {
  struct Case {
    const char* name;
    FsOp op;
    int countdown;
  };
  const Case cases[] = {
      {"first read fails", FsOp::read, 1},
      {"read after the first chunk fails", FsOp::read, 2},
      {"seek back fails", FsOp::seek, 1},
  };
  // Lines of 300 bytes need a second chunk; short ones a seek back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes =
        (c.op == FsOp::seek ? std::string("AB\r\nCD\r\n") : std::string(300, 'x') + "\r\nCD\r\n");
    test::write_text(path("IN.TXT"), bytes);
    FaultyFileSystem faulty(host_file_system());
    FileHandle h = kNoHandle;
    ASSERT_EQ(faulty.open(path("IN.TXT"), OpenMode::read, h), fs_ok);
    faulty.arm(c.op, c.countdown);
    char buffer[1025];
    EXPECT_EQ(read_text_line(faulty, h, buffer, 1024), -1);
    EXPECT_EQ(faulty.plan(c.op).hits, 1);
    faulty.close(h);
  }
  // The windowed reader: a failed read, then every later read fails too.
  test::write_text(path("IN.TXT"), "AB\r\nCD\r\n");
  FaultyFileSystem faulty(host_file_system());
  FileHandle h = kNoHandle;
  ASSERT_EQ(faulty.open(path("IN.TXT"), OpenMode::read, h), fs_ok);
  {
    LineReader reader(faulty, h);
    faulty.arm(FsOp::read, 1);
    char buffer[81];
    EXPECT_EQ(reader.read_line(buffer, 80), -1);
    EXPECT_EQ(reader.read_line(buffer, 80), -1);
    EXPECT_EQ(reader.seek(0), -1);
  }
  faulty.close(h);

  // Lines handed over in bulk: a read that fails past the first window
  // gives the whole lines before it, none cut.
  std::string many;
  for (int i = 0; many.size() < 400000; ++i) many += "line " + std::to_string(i) + "\r\n";
  test::write_text(path("IN.TXT"), many);
  ASSERT_EQ(faulty.open(path("IN.TXT"), OpenMode::read, h), fs_ok);
  {
    LineReader reader(faulty, h);
    faulty.arm(FsOp::read, 2);
    TextBuffer out;
    const std::uint32_t taken = reader.take_lines(1000000, 80, out);
    EXPECT_TRUE(reader.failed());
    ASSERT_GT(taken, 0u);
    ASSERT_GT(out.size(), 0u);
    EXPECT_EQ(out.data()[out.size() - 1], '\n');
    EXPECT_EQ(std::string(out.data(), out.size()),
              many.substr(0, many.find('\n', out.size() - 1) + 1));
    EXPECT_EQ(static_cast<std::size_t>(std::count(out.data(), out.data() + out.size(), '\n')),
              taken);
  }
  faulty.close(h);
}

TEST_F(TextLinesTest, WritesLinesWithCarriageReturnAndLineFeed) {
  const std::string long_text(3000, 'w');
  FileHandle h = kNoHandle;
  ASSERT_EQ(host_file_system().create(path("OUT.TXT"), h), fs_ok);
  EXPECT_EQ(write_line(host_file_system(), h, "TABLE"), 0);
  EXPECT_EQ(write_line(host_file_system(), h, ""), 0);
  EXPECT_EQ(write_quoted_line(host_file_system(), h, "A,B"), 0);
  EXPECT_EQ(write_quoted_line(host_file_system(), h, ""), 0);
  EXPECT_EQ(write_line(host_file_system(), h, long_text), 0);
  EXPECT_EQ(write_quoted_line(host_file_system(), h, long_text), 0);
  ASSERT_EQ(host_file_system().close(h), fs_ok);
  EXPECT_EQ(test::read_text(path("OUT.TXT")),
            "TABLE\r\n\r\n\"A,B\"\r\n\"\"\r\n" + long_text + "\r\n\"" + long_text + "\"\r\n");
}

// The collecting writer gives the same bytes as the plain line writes, for
// small and huge pieces alike.
TEST_F(TextLinesTest, CollectingWriterWritesTheSameBytes) {
  std::vector<std::string> texts = {"TABLE", "", "0,1", std::string(40000, 'h'), "V"};
  for (int i = 0; i < 5000; ++i) texts.push_back(std::to_string(i * 7919));
  FileHandle plain = kNoHandle;
  FileHandle collected = kNoHandle;
  ASSERT_EQ(host_file_system().create(path("PLAIN.TXT"), plain), fs_ok);
  ASSERT_EQ(host_file_system().create(path("COLLECT.TXT"), collected), fs_ok);
  {
    LineWriter out(host_file_system(), collected);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i % 2) {
        ASSERT_EQ(write_quoted_line(host_file_system(), plain, texts[i]), 0);
        out.quoted_line(texts[i]);
      } else {
        ASSERT_EQ(write_line(host_file_system(), plain, texts[i]), 0);
        out.line(texts[i]);
      }
    }
    EXPECT_EQ(out.finish(), 0);
  }
  ASSERT_EQ(host_file_system().close(plain), fs_ok);
  ASSERT_EQ(host_file_system().close(collected), fs_ok);
  EXPECT_EQ(test::read_bytes(path("PLAIN.TXT")), test::read_bytes(path("COLLECT.TXT")));
}

TEST_F(TextLinesTest, WriteFailuresAreReported) {
  FaultyFileSystem faulty(host_file_system());
  FileHandle h = kNoHandle;
  ASSERT_EQ(faulty.create(path("OUT.TXT"), h), fs_ok);
  faulty.arm(FsOp::write, 1, fs_disk_full);
  EXPECT_EQ(write_line(faulty, h, "short"), -1);
  faulty.partial_writes = true;
  faulty.arm(FsOp::write, 1, fs_disk_full);
  EXPECT_EQ(write_quoted_line(faulty, h, std::string(2000, 'p')), -1);
  faulty.partial_writes = false;
  {
    LineWriter out(faulty, h);
    faulty.arm(FsOp::write, 1, fs_disk_full);
    for (int i = 0; i < 20000; ++i) out.line("some text");
    EXPECT_TRUE(out.failed());
    out.line("more");
    EXPECT_EQ(out.finish(), -1);
  }
  faulty.close(h);
}

// An integer text is rounded when the double read from it holds another
// value; only sign and digits make an integer, blanks around it are allowed.
TEST(IntegerRounded, TellsIntegersTheirDoubleDoesNotHold) {
  struct Case {
    const char* text;
    double value;
    bool rounded;
  };
  const std::string many_nines(400, '9');
  const Case cases[] = {
      {"9007199254740992", 9007199254740992.0, false},   // 2^53
      {"9007199254740993", 9007199254740992.0, true},    // 2^53 + 1
      {"9007199254740994", 9007199254740994.0, false},   // even: exact
      {"-9007199254740993", -9007199254740992.0, true},  // the sign is no digit
      {"+9007199254740993", 9007199254740992.0, true},
      {"  9007199254740993  ", 9007199254740992.0, true},
      {"0009007199254740992", 9007199254740992.0, false},     // leading zeros
      {"1152921504606846976", 1152921504606846976.0, false},  // 2^60
      {"12345678901234567890", 12345678901234567890.0, true},
      {"100000000000000000000000", 1e23, true},           // 10^23 has no double
      {"9007199254740993.0", 9007199254740992.0, false},  // not an integer text
      {"9.007199254740993e15", 9007199254740992.0, false},
      {"123456789012345", 123456789012345.0, false},  // short: exact by length
      {"", 0.0, false},
      {many_nines.c_str(), HUGE_VAL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(integer_rounded(c.text, std::strlen(c.text), c.value), c.rounded);
  }
}

}  // namespace
}  // namespace tolx
