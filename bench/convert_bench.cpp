// Times the five exports of a 1,000,000-record data file and the four
// imports of what they wrote, next to `cp` of a file of the same size.
//
//   usage: convert_bench [RECORDS] [REPEAT] [ONLY]
//
// Works in a fresh directory under /tmp (removed at the end); each figure is
// the best of REPEAT runs (default 3). With ONLY, just the conversions whose
// name contains it are timed (an import still needs its export's file, so
// that export runs once, untimed), which suits a profiler.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_data.h"
#include "datafile/data_file.h"
#include "formats/converters.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best time of repeat runs of step; step returns false on failure.
template <typename Step>
double best_of(int repeat, Step step) {
  double best = 1e100;
  for (int i = 0; i < repeat; ++i) {
    double t = 0;
    if (!step(t)) return -1;
    if (t < best) best = t;
  }
  return best;
}

double time_cp(const std::string& from, int repeat) {
  return best_of(repeat, [&](double& t) {
    const auto start = Clock::now();
    const int rc = std::system(("cp " + from + " CP.OUT").c_str());
    t = seconds_since(start);
    std::filesystem::remove("CP.OUT");
    return rc == 0;
  });
}

void report(const char* what, std::uint32_t records, const std::string& file, double t, double cp) {
  const double mb = static_cast<double>(tolx::bench::file_size(file)) / 1e6;
  if (t < 0) {
    std::printf("%-18s FAILED\n", what);
    return;
  }
  std::printf("%-18s %8u records %8.1f MB %8.3f s %9.0f records/s %7.1f MB/s   cp %.3f s\n", what,
              records, mb, t, records / t, mb / t, cp);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t records = argc > 1
                                    ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10))
                                    : tolx::bench::kBenchRecords;
  const int repeat = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string only = argc > 3 ? argv[3] : "";
  auto wanted = [&](const char* name) {
    return only.empty() || std::string(name).find(only) != std::string::npos;
  };
  char dir_template[] = "/tmp/tolxbenchXXXXXX";
  if (mkdtemp(dir_template) == nullptr || chdir(dir_template) != 0) {
    std::perror("convert_bench");
    return 1;
  }

  auto start = Clock::now();
  if (!tolx::bench::write_bench_data_file("BENCH.DAT", records)) {
    std::fputs("convert_bench: cannot write BENCH.DAT\n", stderr);
    return 1;
  }
  std::printf("data file: %u records, %.1f MB, written in %.3f s (in %s)\n", records,
              static_cast<double>(tolx::bench::file_size("BENCH.DAT")) / 1e6, seconds_since(start),
              dir_template);

  struct Export {
    const char* name;
    int (*run)(std::string_view, tolx::Progress&);
    const char* output;
  };
  const Export exports[] = {{"export_dbase2", tolx::export_dbase2, "OUT2.DBF"},
                            {"export_dbase3", tolx::export_dbase3, "OUT3.DBF"},
                            {"write_dif_file", tolx::write_dif_file, "OUT.DIF"},
                            {"write_basic_file", tolx::write_basic_file, "OUT.BAS"},
                            {"write_csv_file", tolx::write_csv_file, "OUT.CSV"}};
  tolx::DataFile& file = tolx::data_file();
  struct Import {
    const char* name;
    int (*run)(std::string_view, tolx::Progress&);
    const char* input;
  };
  const Import imports[] = {{"read_dbase_table", tolx::read_dbase_table, "OUT3.DBF"},
                            {"read_dif_file", tolx::read_dif_file, "OUT.DIF"},
                            {"read_basic_file", tolx::read_basic_file, "OUT.BAS"},
                            {"read_csv_file", tolx::read_csv_file, "OUT.CSV"}};
  // An export whose file a wanted import reads runs once even when not timed.
  auto needed_by_import = [&](const char* output) {
    for (const Import& i : imports)
      if (wanted(i.name) && std::string(i.input) == output) return true;
    return false;
  };
  for (const Export& e : exports) {
    const bool timed = wanted(e.name);
    if (!timed && !needed_by_import(e.output)) continue;
    std::uint32_t count = 0;
    const double t = best_of(timed ? repeat : 1, [&](double& elapsed) {
      file.name = "BENCH.DAT";
      if (tolx::open_data_file(file, 1) != tolx::status_ok) return false;
      count = file.header.record_count;
      const auto begin = Clock::now();
      const int rc = e.run(e.output, tolx::no_progress());
      elapsed = seconds_since(begin);
      if (file.handle != tolx::kNoHandle) tolx::close_data_file(file, 0);
      return rc == 0;
    });
    // dBase II holds at most 65534 records.
    if (e.run == tolx::export_dbase2 && count > 65534) count = 65534;
    if (timed) report(e.name, count, e.output, t, time_cp(e.output, repeat));
  }

  for (const Import& i : imports) {
    if (!wanted(i.name)) continue;
    std::uint32_t count = 0;
    const double t = best_of(repeat, [&](double& elapsed) {
      file.name = "IMPORT.DAT";
      const auto begin = Clock::now();
      const int rc = i.run(i.input, tolx::no_progress());
      count = file.header.record_count;
      const bool closed = rc == 0 && tolx::close_data_file(file, 0) == 0;
      elapsed = seconds_since(begin);
      return closed;
    });
    report(i.name, count, "IMPORT.DAT", t, time_cp(i.input, repeat));
  }

  if (chdir("/") == 0) std::filesystem::remove_all(dir_template);
  return 0;
}
