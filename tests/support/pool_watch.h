// The process pool across one test: the free bytes it had when the watch was
// made (or the last use_pool), so that a test can check every block came back,
// and a fresh pool of another size on demand, with the default pool restored
// when the watch goes away. Header-only, for the test programs that link the
// runtime.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/pool.h"

namespace tolx::test {

class PoolWatch {
 public:
  PoolWatch() : free_before_(pool_total_free()) {}
  ~PoolWatch() {
    if (changed_) reset_pool(kDefaultPoolSize);
  }
  PoolWatch(const PoolWatch&) = delete;
  PoolWatch& operator=(const PoolWatch&) = delete;

  // Starts watching again from the pool as it is now.
  void restart() { free_before_ = pool_total_free(); }
  // A fresh pool of size bytes for the rest of the test, watched from here.
  void use_pool(std::uint32_t size) {
    reset_pool(size);
    changed_ = true;
    restart();
  }
  std::uint64_t free_before() const { return free_before_; }
  // Fails the test when the pool holds fewer free bytes than at the start.
  void expect_all_returned() const {
    EXPECT_EQ(pool_total_free(), free_before_) << "pool blocks not returned";
  }

 private:
  std::uint64_t free_before_ = 0;
  bool changed_ = false;
};

}  // namespace tolx::test
