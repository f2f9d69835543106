// The README's "Whole archives" recipes, run as written over a small tree
// (directories with a blank and a dot in their names, data files of two
// layouts, one file that is no data file): GNU parallel and xargs -P convert
// every file, the job log and the exit-code list tell the failed run, its
// log says why, and the CSV outputs read back as one SQLite table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace tolx {
namespace {

using test::TempDir;

// The sh blocks of the README section, in order.
std::vector<std::string> recipe_blocks() {
  const std::string readme = test::read_text(test::source_dir() + "/README.md");
  const std::size_t start = readme.find("\n## Whole archives\n");
  const std::size_t end = readme.find("\n## ", start + 1);
  EXPECT_NE(start, std::string::npos);
  const std::string section = readme.substr(start, end - start);
  std::vector<std::string> blocks;
  const std::regex block("```sh\n([\\s\\S]*?)```");
  for (std::sregex_iterator it(section.begin(), section.end(), block), last; it != last; ++it)
    blocks.push_back((*it)[1].str());
  return blocks;
}

// Runs a block with the built tolx first on PATH.
test::RunResult run_block(const std::string& block, const std::string& dir) {
  const std::string bin = std::filesystem::path(test::tolx_binary()).parent_path().string();
  test::write_text(dir + "/block.sh", block);
  return test::run_shell("PATH='" + bin + "':\"$PATH\" sh block.sh", dir);
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines = e2e::split_lines(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

struct Source {
  const char* path;  // below archive/
  int records;       // live records; -1 for the file that is no data file
};
const std::vector<Source> kTree = {
    {"north 2023/C0001.DAT", 2}, {"north 2023/Client List.v2.DAT", 3},
    {"south/v1.2/S0001.dat", 2}, {"south/v1.2/S0002.DAT", 1},
    {"south/BAD.DAT", -1},
};

TEST(Archive, ReadmeRecipesConvertATreeAndReadItAsOneTable) {
  TOLX_REQUIRE_TOOL(test::have_program("parallel"), "GNU parallel");
  TOLX_REQUIRE_TOOL(test::have_program("sqlite3"), "the sqlite3 shell");
  TOLX_REQUIRE_TOOL(test::have_program("python3") && test::have_python_module("sqlite3"),
                    "python3 with its sqlite3 module");
  const std::vector<std::string> blocks = recipe_blocks();
  ASSERT_EQ(blocks.size(), 5u) << "parallel, failures, xargs, python, sqlite3";

  TempDir dir;
  int total = 0;
  for (const Source& s : kTree) {
    const std::filesystem::path path = std::filesystem::path(dir.file("archive")) / s.path;
    std::filesystem::create_directories(path.parent_path());
    if (s.records < 0) {
      test::write_text(path.string(), "not a data file\n");
    } else if (s.records == 2) {
      test::write_tolvane(path.string(), e2e::every_type_file());  // 2 live, 1 deleted
    } else {
      test::write_bytes(path.string(), e2e::big_data_file(static_cast<std::uint32_t>(s.records)));
    }
    if (s.records > 0) total += s.records;
  }
  auto csv_of = [&](const Source& s) {
    std::string p = dir.file("archive/") + s.path;
    return p.substr(0, p.rfind('.')) + ".CSV";
  };
  auto err_of = [&](const Source& s) {
    std::string p = dir.file("archive/") + s.path;
    return p.substr(0, p.rfind('.')) + ".ERR";
  };
  auto check_outputs = [&] {
    for (const Source& s : kTree) {
      SCOPED_TRACE(s.path);
      if (s.records < 0) {
        EXPECT_FALSE(test::exists(csv_of(s)));
        EXPECT_EQ(test::read_text(err_of(s)), "tolx: ./south/BAD.DAT: Invalid input file\n");
      } else {
        ASSERT_TRUE(test::exists(csv_of(s)));
        EXPECT_EQ(e2e::split_lines(test::read_text(csv_of(s))).size(),
                  static_cast<std::size_t>(s.records) + 1);
      }
    }
  };

  // GNU parallel: one failed run, and its exit code in the job log.
  test::RunResult r = run_block(blocks[0], dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  check_outputs();
  r = run_block(blocks[1], dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "5 tolx T=TOLVANE I=./south/BAD.DAT O=CSV F=./south/BAD.CSV /V 2> ./south/BAD.ERR\n");

  // xargs -P over the same tree, from nothing.
  for (const Source& s : kTree) std::filesystem::remove(csv_of(s));
  r = run_block(blocks[2], dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  check_outputs();
  std::vector<std::string> codes;
  for (const Source& s : kTree)
    codes.push_back((s.records < 0 ? "5 ./" : "0 ./") + std::string(s.path));
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(sorted_lines(test::read_text(dir.file("exit-codes.txt"))), codes);

  // One table: every live record once, with its source, the columns of both
  // layouts side by side.
  r = run_block(blocks[3], dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "4 files, " + std::to_string(total) + " records\n");
  r = run_block(blocks[4], dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n4 +" + std::to_string(total) + " *\n")))
      << r.out;
  r = test::run_shell(
      "sqlite3 -separator '|' archive.db \"SELECT source, COUNT(*), COUNT(NAME), COUNT(NUMBER), "
      "MAX(NAME) FROM records GROUP BY source ORDER BY source\"",
      dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "north 2023/C0001.CSV|2|2|0|Smith & Sons\n"
            "north 2023/Client List.v2.CSV|3|0|3|\n"
            "south/v1.2/S0001.CSV|2|2|0|Smith & Sons\n"
            "south/v1.2/S0002.CSV|1|0|1|\n");
}

}  // namespace
}  // namespace tolx
