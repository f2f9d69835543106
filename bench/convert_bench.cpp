// Times every export of the format table from a 1,000,000-record data file
// and every import of what they wrote, next to `cp` of a file of the same
// size.
//
//   usage: convert_bench [RECORDS] [REPEAT] [ONLY]
//
// Works in a fresh directory under /tmp (removed at the end); each figure is
// the best of REPEAT runs (default 3). With ONLY, just the conversions whose
// name contains it ("export CSV", "import DBASE") are timed (an import
// still needs its export's file, so that export runs once, untimed), which
// suits a profiler.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_data.h"
#include "datafile/data_file.h"
#include "driver/format_table.h"
#include "driver/settings.h"
#include "formats/converters.h"
#include "platform/file_system.h"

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
  auto wanted = [&](const std::string& name) {
    return only.empty() || name.find(only) != std::string::npos;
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

  // Every export and import of the format table, each export into a file
  // named after its keyword (DBASEIII.DBF); an import reads the file of the
  // export with its extension that writes every record.
  struct Job {
    std::string name;  // "export DBASEIII", "import DBASE"
    const tolx::FormatEntry* format;
    std::string file;  // written by the export, read by the import
  };
  std::vector<Job> exports;
  for (const tolx::FormatEntry& f : tolx::formats())
    if (f.export_to != nullptr)
      exports.push_back({"export " + std::string(f.keyword), &f,
                         std::string(f.keyword) + std::string(f.extension)});
  std::vector<Job> imports;
  for (const tolx::FormatEntry& f : tolx::formats()) {
    if (f.import == nullptr) continue;
    for (const Job& e : exports)
      if (e.format->extension == f.extension && e.format->record_limit == 0)
        imports.push_back({"import " + std::string(f.keyword), &f, e.file});
  }
  // The threads as tolx takes them (TOLX_THREADS, else every processor).
  tolx::Settings read;
  if (!tolx::read_settings(read)) return 1;
  const unsigned threads = read.threads;
  // The data file the benchmark data was written into, converted to and from.
  tolx::DataFile& file = tolx::bench::data_file();
  const tolx::FormatSettings settings{};
  auto convert = [&](const Job& job, bool export_it) {
    tolx::ConversionContext ctx{.data = file,
                                .files = tolx::host_file_system(),
                                .progress = tolx::no_progress(),
                                .settings = settings,
                                .threads = threads,
                                .path = job.file,
                                .data_name = "BENCH.DAT"};
    return (export_it ? job.format->export_to : job.format->import)(ctx) == tolx::ConvertResult::ok;
  };
  // An export whose file a wanted import reads runs once even when not timed.
  auto needed_by_import = [&](const std::string& output) {
    for (const Job& i : imports)
      if (wanted(i.name) && i.file == output) return true;
    return false;
  };
  for (const Job& e : exports) {
    const bool timed = wanted(e.name);
    if (!timed && !needed_by_import(e.file)) continue;
    std::uint32_t count = 0;
    const double t = best_of(timed ? repeat : 1, [&](double& elapsed) {
      file.name = "BENCH.DAT";
      if (tolx::open_data_file(file, tolx::OpenKeys::skip) != tolx::status_ok) return false;
      count = file.header.record_count;
      const auto begin = Clock::now();
      const bool done = convert(e, true);
      elapsed = seconds_since(begin);
      if (file.handle != tolx::kNoHandle) tolx::close_data_file(file, tolx::CloseKeys::close);
      return done;
    });
    if (e.format->record_limit != 0 && count > e.format->record_limit)
      count = e.format->record_limit;
    if (timed) report(e.name.c_str(), count, e.file, t, time_cp(e.file, repeat));
  }

  for (const Job& i : imports) {
    if (!wanted(i.name)) continue;
    std::uint32_t count = 0;
    const double t = best_of(repeat, [&](double& elapsed) {
      file.name = "IMPORT.DAT";
      const auto begin = Clock::now();
      const bool done = convert(i, false);
      count = file.header.record_count;
      const bool closed = done && tolx::close_data_file(file, tolx::CloseKeys::close) == 0;
      elapsed = seconds_since(begin);
      return closed;
    });
    report(i.name.c_str(), count, "IMPORT.DAT", t, time_cp(i.file, repeat));
  }

  if (chdir("/") == 0) std::filesystem::remove_all(dir_template);
  return 0;
}
