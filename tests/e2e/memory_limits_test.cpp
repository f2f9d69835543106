// The binary under memory limits: a CSV value far larger than any field
// costs no more memory than the field keeps, and a conversion that cannot
// have the memory (or the threads) it wants fails as "Insufficient memory"
// with exit code 1 and leaves no temporary, or converts with fewer threads.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace tolx {
namespace {

using test::TempDir;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A prefix for the shell that makes every allocation above mb megabytes
// fail: the sanitizer's allocator limit, else an address-space limit.
std::string memory_limit(int mb) {
  if (kSanitized)
    return "ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(mb) +
           " ";
  return "ulimit -v " + std::to_string((mb + 40) * 1024) + "; ";
}

TEST(MemoryLimits, AHugeCsvValueIsCutWithoutHoldingIt) {
  TempDir dir;
  {
    std::ofstream out(dir.file("HUGE.CSV"), std::ios::binary);
    out << "ID,TEXT\r\n1,\"";
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 48; ++i) out << chunk;  // 48 MiB in one quoted value
    out << "\"\r\n2,short\r\n";
  }
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    const test::RunResult r =
        test::run_shell(memory_limit(16) + "TOLX_POOL_SIZE=4M TOLX_THREADS=" + threads + " '" +
                            test::tolx_binary() + "' T=CSV I=HUGE.CSV F=HUGE.DAT",
                        dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("tolx: HUGE.DAT: 1 text cut to fit its field (TEXT)"), std::string::npos)
        << r.err;
    const e2e::ReadTolvane t = e2e::read_tolvane(dir.file("HUGE.DAT"));
    ASSERT_EQ(t.problem, "");
    EXPECT_EQ(t.record_count, 2u);
    EXPECT_EQ(t.records[0].text_at(t.fields[1].offset, 10), "xxxxxxxxxx");
    EXPECT_EQ(test::temporaries_in(dir.path()), std::vector<std::string>{});
  }
}

// Address-space limits at many points, with as many threads as the machine
// gives: every run converts or fails as insufficient memory (exit 1, never
// an abort), and none leaves a temporary or changes the old output.
TEST(MemoryLimits, NoAllocationFailureEndsARunByAnAbort) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit";
  TempDir dir;
  test::write_bytes(dir.file("BIG.DAT"), e2e::big_data_file(400000));
  std::string csv = "A,B\r\n";
  for (int n = 0; n < 200000; ++n) csv += std::to_string(n) + ",name " + std::to_string(n) + "\r\n";
  test::write_text(dir.file("MID.CSV"), csv);
  const std::vector<std::string> jobs = {"T=TOLVANE I=BIG.DAT O=CSV F=OUT.CSV",
                                         "T=TOLVANE I=BIG.DAT O=DBASEIII F=OUT.DBF",
                                         "T=CSV I=MID.CSV F=OUT.DAT"};
  for (const std::string& job : jobs) {
    for (int limit = 70000; limit <= 400000; limit += 30000) {
      SCOPED_TRACE(job + " under ulimit -v " + std::to_string(limit));
      for (const char* out : {"OUT.CSV", "OUT.DBF", "OUT.DAT"})
        test::write_text(dir.file(out), "the old output");
      const test::RunResult r = test::run_shell(
          "ulimit -v " + std::to_string(limit) + "; exec '" + test::tolx_binary() + "' " + job,
          dir.path());
      if (r.exit_code == 255) continue;  // not even the pool: nothing started
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << " " << r.err;
      if (r.exit_code == 1) {
        EXPECT_NE(r.err.find("Insufficient memory"), std::string::npos) << r.err;
        const std::string out = job.substr(job.rfind("F=") + 2);
        EXPECT_EQ(test::read_text(dir.file(out)), "the old output");
      }
      EXPECT_EQ(test::temporaries_in(dir.path()), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace tolx
