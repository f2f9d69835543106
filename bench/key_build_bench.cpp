// Key build timings: a data file of 5,000,000 records (by default) with a
// LONG key, a STRING(20) NOCASE key and a two-part SHORT + STRING(20) key,
// each built and timed beside `LC_ALL=C sort` of the same entries written as
// fixed-width text lines (key value in hex, record number in ten digits);
// then, in a fresh process, a 10,000,000-record LONG key built with a small
// pool through runs and a merge, with the peak resident size.
//
//   key_build_bench [records] [big-records] [small-pool-bytes]
//
// The pool of the first part is the usual one (TOLX_POOL_SIZE or 64 MiB).
// Files go to a temporary directory that is removed at the end.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_data.h"
#include "datafile/data_file.h"
#include "datafile/key_reader.h"
#include "datafile/keys.h"
#include "platform/file_system.h"
#include "runtime/bytes.h"
#include "runtime/pool.h"

namespace {

using namespace tolx;
using BenchClock = std::chrono::steady_clock;

constexpr std::uint16_t kDataLength = 20 + 4 + 2;  // NAME, NUMBER, YEAR

double seconds_since(BenchClock::time_point start) {
  return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// A high-water mark that never falls during the life of the process, counted in KiB on Linux. This
// is why the small-pool build runs in a process of its own: here the larger builds would already
// have raised it.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The same generator as in bench_data.cpp. With the same seed, 12345, and the same order of draws
// in fill_record, record n gets the same name, number and year as in the version 1 file.
std::uint32_t next_random(std::uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<std::uint32_t>(state >> 33);
}

// Record data of record i: a mixed-case name, a number, a year.
void fill_record(std::uint64_t& state, std::uint8_t* data) {
  static const char* const kSyllables[] = {"an", "Be", "co", "Da", "el", "Fi", "go", "Ha",
                                           "ir", "Jo", "ka", "Lu", "mo", "Ne", "ol", "Pa"};
  std::string name;
  std::uint32_t r = next_random(state);
  // Each syllable takes the lowest four bits of r, so one draw of 31 bits covers the six syllables
  // (24 bits). The name is 12 characters long and is then filled with blanks to 20.
  for (int k = 0; k < 6; ++k, r >>= 4) name += kSyllables[r & 15];
  name.resize(20, ' ');
  std::memcpy(data, name.data(), 20);
  // The number is drawn before the year; swapping the two draws would change the data of every
  // record. Years run from 1900 to 2049.
  store_le32(data + 20, next_random(state));
  store_le16(data + 24, static_cast<std::uint16_t>(1900 + next_random(state) % 150));
}

// Writes BENCH.DAT with `records` records and three keys (all DUP).
bool make_data_file(std::uint32_t records, bool with_text_keys) {
  DataFile& file = bench::data_file();
  file.name = "BENCH.DAT";
  if (create_data_file(file) != 0) return false;
  file.header.record_length = 5 + kDataLength;
  FieldDesc name;
  name.type = 3;
  set_label(name.label, "NAME");
  name.offset = 0;
  name.length = 20;
  FieldDesc number;
  number.type = 1;
  set_label(number.label, "NUMBER");
  number.offset = 20;
  number.length = 4;
  FieldDesc year;
  year.type = 6;
  set_label(year.label, "YEAR");
  year.offset = 24;
  year.length = 2;
  if (append_field(file, name) != 0 || append_field(file, number) != 0 ||
      append_field(file, year) != 0)
    return false;
  // Appends one key descriptor and then its parts. The parts of all keys share one list, in the
  // order of the keys, and part_count tells how many belong to each: BYYEAR's two come after the
  // single parts of BYNUMBER and BYNAME.
  auto add_key = [&](const char* label, std::uint8_t flags, std::vector<KeyPart> parts) {
    KeyDesc key;
    key.part_count = static_cast<std::uint8_t>(parts.size());
    set_label(key.label, label);
    key.flags = flags;
    std::uint8_t image[kKeyDescSize];
    encode_key(key, image);
    if (list_append(file.keys, image) == nullptr) return false;
    for (const KeyPart& p : parts) {
      std::uint8_t part[kKeyPartSize];
      encode_key_part(p, part);
      if (list_append(file.key_parts, part) == nullptr) return false;
    }
    return true;
  };
  // A part repeats the type, number, offset and length of its field, with fields counted from 1:
  // {1, 2, 20, 4} is NUMBER. A change to a field above must be carried over here.
  if (!add_key("BYNUMBER", 0x50, {{1, 2, 20, 4}})) return false;
  if (with_text_keys && (!add_key("BYNAME", 0x70, {{3, 1, 0, 20}}) ||
                         !add_key("BYYEAR", 0x70, {{6, 3, 24, 2}, {3, 1, 0, 20}})))
    return false;
  if (write_descriptors(file) != 0) return false;

  // Records straight behind the descriptors, many to one write.
  const std::size_t record_length = file.header.record_length;
  // Starts as zeros and is reused for each write. Only byte 0 and the data from byte 5 on are set
  // per record, so bytes 1 to 4 stay zero throughout.
  std::vector<std::uint8_t> chunk(record_length * 4096, 0);
  std::uint64_t state = 12345;
  std::int64_t position = 0;
  // data_offset is read from the header only now, after the fields and keys are in and the
  // descriptors are written, since the records start behind them.
  if (host_file_system().seek(file.handle, file.header.data_offset, SeekFrom::begin, position) !=
      fs_ok)
    return false;
  for (std::uint32_t done = 0; done < records;) {
    // The last chunk may be shorter: 5,000,000 records make 1220 full chunks and one of 2880.
    const std::uint32_t n = std::min<std::uint32_t>(4096, records - done);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint8_t* r = chunk.data() + i * record_length;
      r[0] = 0x01;
      fill_record(state, r + 5);
    }
    std::size_t written = 0;
    if (host_file_system().write(file.handle, chunk.data(), n * record_length, written) != fs_ok)
      return false;
    done += n;
  }
  file.header.record_count = records;
  // Every record is written active, so the first active one is 1 and the last is the count; an
  // empty file has 0 for both.
  file.header.first_active = records ? 1 : 0;
  file.header.last_active = records;
  if (write_header(file) != 0) return false;
  return close_data_file(file, CloseKeys::keep) == 0;
}

// The entries of one key as text lines: key value in hex, record number.
bool write_lines(DataFile& file, int key_number, const std::string& path) {
  KeyLayout layout;
  if (!key_layout(file, key_number, layout)) return false;
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint8_t> record(file.header.record_length);
  std::vector<std::uint8_t> entry(layout.entry_size);
  std::string line;
  static const char kHex[] = "0123456789ABCDEF";
  for (std::uint32_t n = 1; n <= file.header.record_count; ++n) {
    if (read_record(file, n, record.data()) != 0) return false;
    if (!make_key_entry(layout, n, record.data(), entry.data())) continue;
    line.clear();
    // The key value starts at byte 4 of the entry. Hex in capitals keeps the byte order, because
    // the digits come before the letters in ASCII, and gives all lines of a key the same width.
    for (std::uint32_t i = 4; i < layout.entry_size; ++i) {
      line += kHex[entry[i] >> 4];
      line += kHex[entry[i] & 15];
    }
    char digits[16];
    // Ten digits hold the largest 32-bit record number, and the leading zeros make text order
    // match number order: 42 becomes 0000000042. Entries with equal key values thus sort by record
    // number.
    std::snprintf(digits, sizeof digits, " %010u\n", n);
    line += digits;
    out << line;
  }
  return static_cast<bool>(out);
}

int time_key(DataFile& file, int key_number, const char* what) {
  const std::string name = replace_extension(file.name, key_file_extension(key_number));
  const auto start = BenchClock::now();
  // Only the build lies between the two clock readings. Checking the finished key file comes
  // afterwards, and a file that does not check is reported as a failure without a timing.
  if (build_key_file(key_number, file) != 0) {
    std::fprintf(stderr, "build of key %d failed, status %d\n", key_number, file.status);
    return 1;
  }
  const double build = seconds_since(start);
  KeyFileReader reader(host_file_system());
  std::string problem;
  if (reader.open(name) != 0 || reader.verify(problem) != 0) {
    std::fprintf(stderr, "key %d does not check: %s\n", key_number, problem.c_str());
    return 1;
  }
  const double entries = reader.header().entries;
  reader.close();

  if (!write_lines(file, key_number, "LINES.TXT")) return 1;
  // Writing the lines is left out of the sort time, while starting the shell and reading and
  // writing the text files are part of it.
  const auto sort_start = BenchClock::now();
  const int rc = std::system("LC_ALL=C sort -o SORTED.TXT LINES.TXT");
  const double sort = seconds_since(sort_start);
  if (rc != 0) return 1;
  std::printf("%-28s entries %9.0f  build %7.3f s  (%5.2f M entries/s)   LC_ALL=C sort %7.3f s\n",
              what, entries, build, entries / build / 1e6, sort);
  std::filesystem::remove("LINES.TXT");
  std::filesystem::remove("SORTED.TXT");
  return 0;
}

int small_pool_run(std::uint32_t records, std::uint32_t pool_size) {
  if (!make_data_file(records, false)) return 1;
  // Set after the data file is written, so that the small pool applies to opening the file and
  // building the key.
  reset_pool(pool_size);
  DataFile file(host_file_system());
  file.name = "BENCH.DAT";
  if (open_data_file(file, OpenKeys::skip) != status_ok) return 1;
  // Already includes the peak reached while generating the data, so the build raised the peak only
  // if the later figure is higher.
  const long rss_before = peak_rss_kib();
  const auto start = BenchClock::now();
  if (build_key_file(1, file) != 0) {
    std::fprintf(stderr, "small-pool build failed, status %d\n", file.status);
    return 1;
  }
  const double build = seconds_since(start);
  KeyFileReader reader(host_file_system());
  std::string problem;
  if (reader.open("BENCH.K01") != 0 || reader.verify(problem) != 0) {
    std::fprintf(stderr, "small-pool key does not check: %s\n", problem.c_str());
    return 1;
  }
  std::printf(
      "LONG key, %u records, pool %u bytes: build %.3f s, peak RSS %ld KiB (%ld KiB before the "
      "build)\n",
      records, pool_size, build, peak_rss_kib(), rss_before);
  close_data_file(file, CloseKeys::keep);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t records =
      argc > 1 ? static_cast<std::uint32_t>(std::atol(argv[1])) : 5000000u;
  const std::uint32_t big = argc > 2 ? static_cast<std::uint32_t>(std::atol(argv[2])) : 10000000u;
  const std::uint32_t small_pool =
      argc > 3 ? static_cast<std::uint32_t>(std::atol(argv[3])) : 2u * 1024u * 1024u;
  // Resolved to an absolute path before the working directory changes, because the command built
  // at the end starts this program again from the temporary directory.
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();

  // The child process takes this branch before a directory is made. It inherits the parent's
  // working directory, so its BENCH.DAT lands there and goes away with the parent's cleanup.
  if (argc > 4 && std::string(argv[4]) == "--small-pool-run")
    return small_pool_run(big, small_pool);

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("keybench" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);

  std::printf("key build bench: %u records, pool %u bytes\n", records, pool().arena_size());
  const auto gen = BenchClock::now();
  if (!make_data_file(records, true)) {
    std::fprintf(stderr, "cannot write the data file\n");
    return 1;
  }
  std::printf("data file written in %.3f s\n", seconds_since(gen));
  DataFile& file = bench::data_file();
  file.name = "BENCH.DAT";
  if (open_data_file(file, OpenKeys::skip) != status_ok) return 1;
  int failed = 0;
  // Collected with |= so that a failed key does not keep the others from being timed.
  failed |= time_key(file, 1, "LONG");
  failed |= time_key(file, 2, "STRING(20) NOCASE");
  failed |= time_key(file, 3, "SHORT + STRING(20) NOCASE");
  close_data_file(file, CloseKeys::keep);
  std::printf("peak RSS %ld KiB\n", peak_rss_kib());
  std::filesystem::remove("BENCH.DAT");
  for (int k = 1; k <= 3; ++k) std::filesystem::remove("BENCH.K0" + std::to_string(k));
  // The child writes to the same stdout; without the flush, text still buffered here could come
  // out after the child's line when output goes to a file or pipe.
  std::fflush(stdout);

  if (big > 0) {
    const std::string command = self + " " + std::to_string(records) + " " + std::to_string(big) +
                                " " + std::to_string(small_pool) + " --small-pool-run";
    failed |= std::system(command.c_str()) != 0;
  }
  // Steps out of the directory before removing it, so that the process is not left in a deleted
  // one.
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::filesystem::remove_all(dir);
  return failed ? 1 : 0;
}
