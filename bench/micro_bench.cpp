// Micro-benchmarks of the shared number texts and line reading that the
// converters spend their time in: format_real by kind of value,
// field_to_text per field type, text_to_real and text_to_long by kind of
// text, and read_text_line / LineReader on a file of short lines.
//
//   usage: micro_bench [Google Benchmark flags, e.g. --benchmark_filter=Real]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "formats/text_lines.h"
#include "platform/file_system.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"

namespace {

constexpr std::size_t kValues = 4096;  // a set that stays in the cache

enum class ValueKind { integral, eighths, reciprocal, large, tiny, random_bits };

// The seed is fixed, so each run measures the same values. The loop runs until kValues values are
// stored rather than kValues times, because random_bits may reject some.
std::vector<double> values_of(ValueKind kind) {
  std::mt19937_64 random(7);
  std::vector<double> values;
  for (std::size_t n = 1; values.size() < kValues; ++n) {
    double v = 0;
    switch (kind) {
      case ValueKind::integral:
        // The remainder is made signed before the subtraction, which would otherwise wrap in 64
        // unsigned bits. Values run from -1000000 to 999999.
        v = static_cast<double>(static_cast<std::int64_t>(random() % 2000000) - 1000000);
        break;
      case ValueKind::eighths:  // amounts with a short fraction
        v = (static_cast<double>(random() % 100000) - 50000.0) / 8.0;
        break;
      case ValueKind::reciprocal:  // seventeen significant digits
        v = 1.0 / static_cast<double>(n);
        break;
      case ValueKind::large:
        v = static_cast<double>(random() % 1000000) * 1e20;
        break;
      case ValueKind::tiny:
        // The + 1 keeps zero out; values run from 1e-12 to 1e-6.
        v = static_cast<double>(random() % 1000000 + 1) * 1e-12;
        break;
      case ValueKind::random_bits: {
        const std::uint64_t bits = random();
        std::memcpy(&v, &bits, sizeof v);
        // Infinities and NaNs, about one bit pattern in 2048, are skipped. The continue belongs to
        // the for loop, so nothing is stored and the next pass draws again.
        if (!std::isfinite(v)) continue;
        break;
      }
    }
    values.push_back(v);
  }
  return values;
}

// The values are made before the timed loop. DoNotOptimize keeps the result alive and
// ClobberMemory makes the compiler assume that out is read, so the conversion cannot be dropped as
// unused.
void format_real_of(benchmark::State& state, ValueKind kind) {
  const std::vector<double> values = values_of(kind);
  char out[32];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tolx::format_real(values[i], out));
    benchmark::ClobberMemory();
    i = (i + 1) % values.size();
  }
}
BENCHMARK_CAPTURE(format_real_of, integral, ValueKind::integral);
BENCHMARK_CAPTURE(format_real_of, eighths, ValueKind::eighths);
BENCHMARK_CAPTURE(format_real_of, reciprocal, ValueKind::reciprocal);
BENCHMARK_CAPTURE(format_real_of, large, ValueKind::large);
BENCHMARK_CAPTURE(format_real_of, tiny, ValueKind::tiny);
BENCHMARK_CAPTURE(format_real_of, random_bits, ValueKind::random_bits);

// Stored values of one field type, kValues of them back to back.
struct StoredValues {
  // size is the number of stored bytes per value and width the text width handed to field_to_text;
  // before and after differ from 0 only for a decimal.
  int type = 0;
  int size = 0;
  int width = 0;
  int before = 0;
  int after = 0;
  std::vector<std::uint8_t> bytes;
};

StoredValues stored_of(int type) {
  StoredValues s;
  s.type = type;
  std::mt19937_64 random(11);
  switch (type) {
    case tolx::type_long:
      // The integer widths fit the longest text of each type: -2147483648 has 11 characters,
      // -32768 has 6 and 255 has 3.
      s.size = 4, s.width = 11;
      break;
    case tolx::type_short:
      s.size = 2, s.width = 6;
      break;
    case tolx::type_byte:
      s.size = 1, s.width = 3;
      break;
    case tolx::type_real:
      s.size = 8, s.width = 19;
      break;
    case tolx::type_decimal:
      s.before = 7, s.after = 2, s.width = 19;
      // The size depends on the digit counts, so these are set first. The bytes are allocated
      // below, once size is known.
      s.size = tolx::decimal_size(s.before, s.after);
      break;
    default:  // STRING(20)
      s.size = 20, s.width = 20;
      break;
  }
  s.bytes.resize(kValues * static_cast<std::size_t>(s.size));
  for (std::size_t n = 0; n < kValues; ++n) {
    std::uint8_t* p = s.bytes.data() + n * static_cast<std::size_t>(s.size);
    const std::uint64_t r = random();
    switch (type) {
      case tolx::type_long:
        tolx::store_le32(p, static_cast<std::uint32_t>(r));
        break;
      case tolx::type_short:
        tolx::store_le16(p, static_cast<std::uint16_t>(r));
        break;
      case tolx::type_byte:
        p[0] = static_cast<std::uint8_t>(r);
        break;
      case tolx::type_real:  // the mix of the conversion benchmark
        // Half of the values have a short fraction and half are reciprocals: n = 0, 2, 4 give
        // eighths, while n = 1, 3, 5 give 1/2, 1/4, 1/6. The + 1 is not needed against a zero
        // divisor, as n is odd there.
        tolx::store_f64_le(p, n % 2 == 0 ? (static_cast<double>(r % 100000) - 50000.0) / 8.0
                                         : 1.0 / static_cast<double>(n + 1));
        break;
      case tolx::type_decimal:
        tolx::real_to_decimal(static_cast<double>(r % 1000000) / 100.0, p, s.before, s.after);
        break;
      default:
        // Twenty equal letters fill the field, so there are no trailing blanks.
        std::memset(p, 'A' + static_cast<int>(r % 26), 20);
        break;
    }
  }
  return s;
}

void field_to_text_of(benchmark::State& state, int type) {
  const StoredValues s = stored_of(type);
  char out[256];
  std::size_t i = 0;
  for (auto _ : state) {
    // i counts values, so it is multiplied by size to reach the bytes of value i; after 4096 calls
    // it starts over.
    benchmark::DoNotOptimize(
        tolx::field_to_text(s.bytes.data() + i * static_cast<std::size_t>(s.size), s.type, out,
                            s.width, s.before, s.after));
    benchmark::ClobberMemory();
    i = (i + 1) % kValues;
  }
}
BENCHMARK_CAPTURE(field_to_text_of, long, tolx::type_long);
BENCHMARK_CAPTURE(field_to_text_of, short, tolx::type_short);
BENCHMARK_CAPTURE(field_to_text_of, byte, tolx::type_byte);
BENCHMARK_CAPTURE(field_to_text_of, real, tolx::type_real);
BENCHMARK_CAPTURE(field_to_text_of, decimal, tolx::type_decimal);
BENCHMARK_CAPTURE(field_to_text_of, string, tolx::type_string);

enum class TextKind { integer, fraction, exponent, hexadecimal, padded, long_digits, invalid };

// Uses a fixed seed like values_of. The buffer is shared by all kinds, and each finished text is
// copied out of it up to its terminating zero.
std::vector<std::string> texts_of(TextKind kind) {
  std::mt19937_64 random(13);
  std::vector<std::string> texts;
  char buffer[64];
  for (std::size_t n = 1; texts.size() < kValues; ++n) {
    const std::uint64_t r = random();
    switch (kind) {
      case TextKind::integer:
        tolx::format_long(static_cast<std::int64_t>(r % 2000000) - 1000000, buffer);
        break;
      case TextKind::fraction:
        tolx::format_real(static_cast<double>(r % 10000000) / 100.0, buffer);
        break;
      case TextKind::exponent:
        tolx::format_real(static_cast<double>(r % 1000000) * 1e-9, buffer);
        break;
      case TextKind::hexadecimal:
        // 255 becomes FFH: hex digits in capitals with an H behind them.
        std::snprintf(buffer, sizeof buffer, "%XH", static_cast<unsigned>(r % 100000));
        break;
      case TextKind::padded:  // a dBase N field: right-aligned in 19 characters
        // The number is formatted in the upper half of the buffer and padded into the lower half,
        // so source and target do not overlap as long as the text stays under 32 characters. %19s
        // sets a least width: a text of three characters gets 16 blanks in front, and one longer
        // than 19 is not cut.
        tolx::format_real(1.0 / static_cast<double>(n), buffer + 32);
        std::snprintf(buffer, sizeof buffer, "%19s", buffer + 32);
        break;
      case TextKind::long_digits:
        tolx::format_real(1.0 / static_cast<double>(n), buffer);
        break;
      case TextKind::invalid:
        // 123 becomes 123X, digits that end in a letter, so the fault shows only at the end of the
        // text.
        std::snprintf(buffer, sizeof buffer, "%uX", static_cast<unsigned>(r % 100000));
        break;
    }
    texts.emplace_back(buffer);
  }
  return texts;
}

void text_to_real_of(benchmark::State& state, TextKind kind) {
  const std::vector<std::string> texts = texts_of(kind);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tolx::text_to_real(texts[i].c_str()));
    i = (i + 1) % texts.size();
  }
}
BENCHMARK_CAPTURE(text_to_real_of, integer, TextKind::integer);
BENCHMARK_CAPTURE(text_to_real_of, fraction, TextKind::fraction);
BENCHMARK_CAPTURE(text_to_real_of, exponent, TextKind::exponent);
BENCHMARK_CAPTURE(text_to_real_of, hexadecimal, TextKind::hexadecimal);
BENCHMARK_CAPTURE(text_to_real_of, padded, TextKind::padded);
BENCHMARK_CAPTURE(text_to_real_of, long_digits, TextKind::long_digits);
BENCHMARK_CAPTURE(text_to_real_of, invalid, TextKind::invalid);

void text_to_long_of(benchmark::State& state, TextKind kind) {
  const std::vector<std::string> texts = texts_of(kind);
  // Large enough for every text, since texts_of builds them in a buffer of the same size. The copy
  // is inside the timed loop, so its cost is part of the figures for text_to_long.
  char buffer[64];
  std::size_t i = 0;
  for (auto _ : state) {
    // text_to_long works on the caller's text: each call gets a fresh copy.
    std::memcpy(buffer, texts[i].c_str(), texts[i].size() + 1);
    benchmark::DoNotOptimize(tolx::text_to_long(buffer));
    i = (i + 1) % texts.size();
  }
}
BENCHMARK_CAPTURE(text_to_long_of, integer, TextKind::integer);
BENCHMARK_CAPTURE(text_to_long_of, hexadecimal, TextKind::hexadecimal);
BENCHMARK_CAPTURE(text_to_long_of, invalid, TextKind::invalid);

// A file of lines like those of a DIF file (short) or a BASIC file (long),
// in a directory of its own that goes away with it.
class LineFile {
 public:
  explicit LineFile(bool long_lines) {
    // mkdtemp replaces the six X in place, so the name has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/tolxmicroXXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    dir_ = dir;
    path_ = dir_ + "/LINES.TXT";
    std::string text;
    for (int n = 0; n < 20000; ++n) {
      if (long_lines)
        text += std::to_string(n) + ",-6249.875,\"Anna Lindqvist\",1923,42,1234.56,\"AX-100\"," +
                "0.00012345678901234\r\n";
      else
        text += n % 3 == 0 ? "0," + std::to_string(n) + "\r\nV\r\n" : "1,0\r\n\"BOT\"\r\n";
    }
    tolx::FileHandle handle = tolx::kNoHandle;
    std::size_t written = 0;
    // A benchmark cannot go on without its input, so any failure aborts instead of being reported.
    if (tolx::host_file_system().create(path_, handle) != tolx::fs_ok ||
        tolx::host_file_system().write(handle, text.data(), text.size(), written) != tolx::fs_ok ||
        tolx::host_file_system().close(handle) != tolx::fs_ok)
      std::abort();
    size_ = text.size();
  }
  // Removes the directory with the file, so path() is of use only while the object lives.
  ~LineFile() { std::filesystem::remove_all(dir_); }
  const std::string& path() const { return path_; }
  std::size_t size() const { return size_; }

 private:
  std::string dir_;
  std::string path_;
  std::size_t size_ = 0;
};

// Reads the whole file once per iteration; items are bytes.
template <typename ReadAll>
void read_lines(benchmark::State& state, bool long_lines, ReadAll read_all) {
  const LineFile file(long_lines);
  // One byte more than the 1024 that the readers are given as their limit.
  char buffer[1025];
  for (auto _ : state) {
    tolx::FileHandle handle = tolx::kNoHandle;
    // Opened anew in each iteration so that every pass starts at the beginning of the file.
    // Opening and closing are therefore timed too, spread over all the lines.
    if (tolx::host_file_system().open(file.path(), tolx::OpenMode::read, handle) != tolx::fs_ok)
      std::abort();
    benchmark::DoNotOptimize(read_all(handle, buffer));
    tolx::host_file_system().close(handle);
  }
  // Lets the library report bytes per second, which makes the short and long files comparable
  // although their sizes differ.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

// A line count until the end of file or a failed read.
bool more(int length, const char* buffer) {
  // A length of 0 has two meanings: an empty line, which counts, or the end of the file, marked by
  // kCtrlZ in the first byte of the buffer. A negative length ends the count as well.
  return length > 0 || (length == 0 && buffer[0] != tolx::kCtrlZ);
}

std::size_t all_by_read_text_line(tolx::FileHandle handle, char* buffer) {
  std::size_t lines = 0;
  while (more(tolx::read_text_line(tolx::host_file_system(), handle, buffer, 1024), buffer))
    ++lines;
  return lines;
}

std::size_t all_by_line_reader(tolx::FileHandle handle, char* buffer) {
  // One reader serves a whole pass, since it keeps its state between lines; a new one is made for
  // each newly opened handle. The plain function above gets the file system and handle with every
  // call instead.
  tolx::LineReader reader(tolx::host_file_system(), handle);
  std::size_t lines = 0;
  while (more(reader.read_line(buffer, 1024), buffer)) ++lines;
  return lines;
}

// The four functions below pair both ways of reading with both kinds of file; the loops differ
// only in the read call, so the timings can be set side by side.
void read_text_line_short(benchmark::State& state) {
  read_lines(state, false, all_by_read_text_line);
}
void read_text_line_long(benchmark::State& state) {
  read_lines(state, true, all_by_read_text_line);
}
void line_reader_short(benchmark::State& state) { read_lines(state, false, all_by_line_reader); }
void line_reader_long(benchmark::State& state) { read_lines(state, true, all_by_line_reader); }
BENCHMARK(read_text_line_short);
BENCHMARK(read_text_line_long);
BENCHMARK(line_reader_short);
BENCHMARK(line_reader_long);

}  // namespace

BENCHMARK_MAIN();
