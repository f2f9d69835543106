// Under AddressSanitizer a pool block is guarded like a heap block: touching
// the bytes past its end, or a freed block's data, is reported.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/pool.h"

#if defined(__SANITIZE_ADDRESS__)
#define TOLX_TEST_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLX_TEST_POISONING 1
#endif
#endif

namespace tolx {
namespace {

[[maybe_unused]] std::uint8_t touch(const std::uint8_t* p) {
  return *static_cast<const volatile std::uint8_t*>(p);
}

TEST(PoolPoisonTest, BytesOutsideTheBlocksHandedOutAreReported) {
#ifndef TOLX_TEST_POISONING
  GTEST_SKIP() << "not built with AddressSanitizer";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MemPool pool(4096);
  std::uint8_t* a = pool.alloc(100);
  std::uint8_t* b = pool.alloc(30);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a[0] = a[99] = b[29] = 1;  // the blocks themselves are usable
  EXPECT_DEATH(touch(b + 30), "use-after-poison");
  pool.free(a, 100);
  EXPECT_DEATH(touch(a), "use-after-poison");
  EXPECT_DEATH(touch(a + 50), "use-after-poison");
  // Freed blocks merge and are handed out again, whole.
  pool.free(b, 30);
  std::uint8_t* c = pool.alloc(4000);
  ASSERT_EQ(c, a);
  c[3999] = 1;
  EXPECT_DEATH(touch(c + 4000), "use-after-poison");  // the free rest's header
  pool.free(c, 4000);
#endif
}

}  // namespace
}  // namespace tolx
