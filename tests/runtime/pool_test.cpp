/*
 * Checks a first-fit pool over a fixed arena, then the linked lists whose items live in the
 * process-wide pool. The pool tests compare free_blocks(), a list of (offset, size) pairs, with
 * exact expected layouts, so a lost byte or an unmerged neighbour shows up at once. The list tests
 * share one global pool: the fixture replaces it before and after each test, and pointers into the
 * old pool must not be used after that. Most list tests follow one path: build a list, change or
 * sort it, read it back through its links, then free it, often comparing pool totals.
 */
#include "runtime/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/bytes.h"

namespace tolx {
namespace {

using Blocks = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Offset of a block handed out by the pool.
std::uint32_t off(const MemPool& p, const std::uint8_t* block) { return p.offset_of(block); }

// ---- Allocation and freeing ---------------------------------------------

TEST(MemPool, OneByteTakesTwelveAndFreeingWithSizeOneReturnsTwelve) {
  // Sizes below 12 are raised to 12 on both sides. alloc(1) therefore leaves 100 - 12 = 88 bytes
  // free from offset 12, and free(a, 1) must give back the same 12 bytes or 11 of them would be
  // lost.
  MemPool p(100);
  std::uint8_t* a = p.alloc(1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(off(p, a), 0u);
  EXPECT_EQ(p.free_blocks(), (Blocks{{12, 88}}));
  p.free(a, 1);
  EXPECT_EQ(p.free_blocks(), (Blocks{{0, 100}}));
}

TEST(MemPool, FreeingThreeNeighboursInAnyOrderLeavesOneBlock) {
  // The first, third, second order of the description among all the others,
  // with the three blocks filling the arena and with a free rest behind them.
  const std::vector<std::vector<int>> orders = {{0, 2, 1}, {0, 1, 2}, {1, 0, 2},
                                                {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  // With 60 bytes the three blocks use up the arena, so the free list starts empty. With 100 a
  // free block (60, 40) lies behind them, and the third block must merge with that as well.
  for (std::uint32_t arena : {60u, 100u}) {
    for (const auto& order : orders) {
      SCOPED_TRACE("arena " + std::to_string(arena) + " order " + std::to_string(order[0]) +
                   std::to_string(order[1]) + std::to_string(order[2]));
      MemPool p(arena);
      // Initialisers in braces run from left to right, so the blocks land at offsets 0, 20 and 40
      // and the indices in the orders name neighbours.
      std::uint8_t* blocks[3] = {p.alloc(20), p.alloc(20), p.alloc(20)};
      for (auto* b : blocks) ASSERT_NE(b, nullptr);
      for (int i : order) p.free(blocks[i], 20);
      EXPECT_EQ(p.free_blocks(), (Blocks{{0, arena}}));
    }
  }
}

// Lays out an arena of 100 bytes so that the free blocks are exactly
// (0, 20) and (32, 40); the bytes 20..31 and 72..99 stay allocated.
void make_two_holes(MemPool& p) {
  // The four requests add up to 20 + 12 + 40 + 28 = 100, so no free rest stays at the end. The 12
  // bytes in between keep the two holes from merging. Pointers to the two blocks that stay
  // allocated are dropped; a test that needs them gets them back with p.at(20) and p.at(72).
  std::uint8_t* a = p.alloc(20);
  ASSERT_NE(p.alloc(12), nullptr);
  std::uint8_t* c = p.alloc(40);
  ASSERT_NE(p.alloc(28), nullptr);
  p.free(a, 20);
  p.free(c, 40);
  ASSERT_EQ(p.free_blocks(), (Blocks{{0, 20}, {32, 40}}));
}

// A block serves a request if the sizes are equal or if at least 12 bytes remain after the split,
// because a smaller rest could not stand as a free block. The search goes by address and takes the
// first block that qualifies, not the tightest one.
TEST(MemPool, FirstFitSplitsOrConsumesAndPassesOverBlocksLargerByLessThanTwelve) {
  struct Case {
    std::uint32_t request;
    std::uint32_t at;  // offset handed out
    Blocks left;       // free list afterwards
  };
  // For request 15 the hole at 0 would leave 20 - 15 = 5 bytes and is passed over; the hole at 32
  // leaves 40 - 15 = 25, so the block is cut from its low end and the rest starts at 32 + 15 = 47.
  const Case cases[] = {
      {20, 0, {{32, 40}}},            // exact size: consumed whole
      {15, 32, {{0, 20}, {47, 25}}},  // 5 smaller: passed over, served by the next block
      {1, 32, {{0, 20}, {44, 28}}},   // raised to 12: 20 - 12 = 8, passed over
      {40, 32, {{0, 20}}},            // exact size of the second block
      {28, 32, {{0, 20}, {60, 12}}},  // split leaving exactly the minimum
      {29, 0, {}},                    // 40 - 29 = 11: passed over; nothing fits
      {41, 0, {}},                    // larger than every block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("request " + std::to_string(c.request));
    // A fresh arena per request keeps one case from changing the holes that the next one starts
    // from.
    MemPool p(100);
    make_two_holes(p);
    std::uint8_t* got = p.alloc(c.request);
    // An empty expected list stands for a refused request. This is unambiguous here because a
    // request that is served uses at most one of the two holes and leaves the other.
    if (c.left.empty()) {
      EXPECT_EQ(got, nullptr);
      EXPECT_EQ(p.free_blocks(), (Blocks{{0, 20}, {32, 40}}));
      continue;
    }
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(off(p, got), c.at);
    EXPECT_EQ(p.free_blocks(), c.left);
  }
}

// The first free touches a free block on both sides, 0 + 20 = 20 below and 20 + 12 = 32 above, so
// three entries become one. The second has a free neighbour only below it, at 0 + 72 = 72, and
// ends at the arena's edge.
TEST(MemPool, FreeMergesWithTheBlockBelowAndTheOneAbove) {
  MemPool p(100);
  make_two_holes(p);
  // 20..31 lies between the two holes: all three become one block.
  p.free(p.at(20), 12);
  EXPECT_EQ(p.free_blocks(), (Blocks{{0, 72}}));
  // 72..99 joins at the end.
  p.free(p.at(72), 28);
  EXPECT_EQ(p.free_blocks(), (Blocks{{0, 100}}));
}

// A free that overlaps free space or leaves the arena must be ignored as a whole, without freeing
// the part that would be valid. For example (20, 16) covers 20..35, of which 20..31 is allocated,
// yet nothing is released.
TEST(MemPool, FaultyFreesLeaveTheFreeListAlone) {
  MemPool p(100);
  make_two_holes(p);
  const Blocks before = p.free_blocks();
  struct Case {
    const char* what;
    std::uint32_t at;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"freed twice", 0, 20},
      {"inside a free block", 36, 12},
      {"reaches into the next free block", 20, 16},
      {"reaches past the arena", 90, 20},
  };
  // The cases share one pool and are compared with the same snapshot, so damage done by an earlier
  // case would also fail the later ones.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p.free(p.at(c.at), c.size);
    EXPECT_EQ(p.free_blocks(), before);
  }
  // A null pointer and an address on the stack have no offset in the arena; both calls must return
  // without touching the free list.
  p.free(nullptr, 12);
  std::uint8_t outside[16];
  p.free(outside, 12);
  EXPECT_EQ(p.free_blocks(), before);
}

// With holes of 20 and 40 bytes the total is 60, but no single request above 40 can be served. The
// two figures agree only while the free space is one block.
TEST(MemPool, LargestAndTotalFree) {
  MemPool p(100);
  EXPECT_EQ(p.largest_free(), 100u);
  EXPECT_EQ(p.total_free(), 100u);
  make_two_holes(p);
  EXPECT_EQ(p.largest_free(), 40u);
  EXPECT_EQ(p.total_free(), 60u);
}

// An arena of 11 bytes cannot hold the minimum block of 12, so its bytes are not counted as free
// at all and total_free() is 0, not 11.
TEST(MemPool, ArenaTooSmallForOneBlockFailsEveryAllocation) {
  for (std::uint32_t size : {0u, 11u}) {
    MemPool p(size);
    EXPECT_EQ(p.alloc(1), nullptr);
    EXPECT_EQ(p.total_free(), 0u);
    EXPECT_TRUE(p.free_blocks().empty());
  }
  // Twelve bytes is the smallest arena that works: it serves one block, after which even a request
  // for 1 byte fails.
  MemPool exact(12);
  EXPECT_NE(exact.alloc(12), nullptr);
  EXPECT_EQ(exact.alloc(1), nullptr);
}

// ---- The out-of-memory handler ------------------------------------------

struct HandlerState {
  // The order of these fields matters, because the tests fill them by position. They give the
  // first five and leave calls and last_size at zero, which restarts the count for each case.
  MemPool* pool = nullptr;
  std::uint8_t* spare = nullptr;  // freed by the handler on call free_on_call
  std::uint32_t spare_size = 0;
  int free_on_call = 0;
  int give_up_on_call = 0;  // the call that returns -1 (0: never)
  int calls = 0;
  std::uint32_t last_size = 0;
};
// The handler is a plain function that receives only the size, so it reaches the test's data
// through this global. It must be set before an allocation that may call the handler.
HandlerState handler_state;

// Returning 0 asks the pool to search again and -1 tells it to stop asking. The counter is raised
// before the comparisons, so calls are numbered from 1 and a setting of 0 never matches.
int test_handler(std::uint32_t size) {
  HandlerState& h = handler_state;
  ++h.calls;
  h.last_size = size;
  // This runs while the pool is inside alloc, so the pool has to allow a free from its own handler
  // and must search the changed free list afterwards.
  if (h.calls == h.free_on_call) h.pool->free(h.spare, h.spare_size);
  return h.calls == h.give_up_on_call ? -1 : 0;
}

TEST(MemPool, OutOfMemoryHandlerIsCalledUntilItGivesUpThenSearchedOnceMore) {
  struct Case {
    const char* what;
    int free_on_call;
    int give_up_on_call;
    bool served;
    int calls;
  };
  // In the third row calls 1 and 2 change nothing. Call 3 frees the 24 bytes at 0, which merge
  // with (24, 16) into one block of 40, and 40 - 12 = 28 is a valid rest, so the request is
  // served. The last row frees and returns -1 together, and succeeds only because one more search
  // follows the refusal.
  const Case cases[] = {
      {"gives up at once", 0, 1, false, 1},
      {"keeps trying, then gives up", 0, 4, false, 4},
      {"frees memory on its third call", 3, 0, true, 3},
      {"frees memory and gives up in the same call", 2, 2, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Free list: 16 bytes at 24. A request of 1 is raised to 12, which
    // would leave 4 bytes: the block is passed over.
    MemPool p(40);
    std::uint8_t* spare = p.alloc(24);
    ASSERT_EQ(p.free_blocks(), (Blocks{{24, 16}}));
    handler_state = HandlerState{&p, spare, 24, c.free_on_call, c.give_up_on_call};
    // The value returned is the arena size: 24 of the 40 bytes are already taken at this point,
    // yet the result is still 40.
    EXPECT_EQ(p.set_out_of_memory_handler(test_handler, nullptr), 40u);
    std::uint8_t* got = p.alloc(1);
    EXPECT_EQ(got != nullptr, c.served);
    EXPECT_EQ(handler_state.calls, c.calls);
    EXPECT_EQ(handler_state.last_size, 12u);  // the request as raised to the minimum
  }
}

// The handler is asked when free blocks exist but none fits. When the free list is empty, alloc
// returns null without calling it.
TEST(MemPool, EmptyFreeListFailsWithoutAskingTheHandler) {
  MemPool p(24);
  ASSERT_NE(p.alloc(24), nullptr);
  // Giving up on call 1 means that a handler called against the rule would end the search at once,
  // and the test would fail on the call count instead of looping.
  handler_state = HandlerState{&p, nullptr, 0, 0, 1};
  p.set_out_of_memory_handler(test_handler, nullptr);
  EXPECT_EQ(p.alloc(12), nullptr);
  EXPECT_EQ(handler_state.calls, 0);
  p.set_out_of_memory_handler(nullptr, nullptr);
}

// ---- Injected failures --------------------------------------------------

TEST(MemPool, FailAllocationAfterCountsDownAndCanPersist) {
  // A countdown of n makes the n-th following allocation fail. Without persistence the ones after
  // it succeed again; with it they fail too. A countdown of 0 injects nothing, even with
  // persistence on.
  struct Case {
    int countdown;
    bool persistent;
    std::vector<bool> served;  // results of the next allocations
  };
  const Case cases[] = {
      {1, false, {false, true, true}},
      {3, false, {true, true, false, true}},
      {2, true, {true, false, false, false}},
      {0, true, {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("countdown " + std::to_string(c.countdown));
    // At most four blocks of 16 bytes are requested from 1000, so a null result can come only from
    // the injection and not from a full arena.
    MemPool p(1000);
    p.fail_allocation_after(c.countdown, c.persistent);
    int failures = 0;
    for (bool served : c.served) {
      EXPECT_EQ(p.alloc(16) != nullptr, served);
      if (!served) ++failures;
    }
    // Each refused call is counted, not each arming: countdown 2 with persistence over four calls
    // gives 3.
    EXPECT_EQ(p.injected_failures(), failures);
  }
}

// ---- Random work against a model ----------------------------------------

// Checks the free list: sorted, inside the arena, no two blocks touching,
// none overlapping a live block, and every byte either free or live.
void check_free_list(const MemPool& p, const std::map<std::uint32_t, std::uint32_t>& live) {
  const Blocks blocks = p.free_blocks();
  // The sums are kept in 64 bits, so adding many 32-bit sizes cannot wrap and hide a mismatch.
  std::uint64_t live_total = 0;
  for (const auto& [at, size] : live) live_total += size;
  std::uint64_t free_total = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto [at, size] = blocks[i];
    ASSERT_GE(size, 12u);
    ASSERT_LE(std::uint64_t{at} + size, p.arena_size());
    if (i + 1 < blocks.size()) {
      // The comparison is strict on purpose. Equality would mean that two free blocks touch, for
      // example (0, 20) followed by (20, 12), which the pool should have merged into (0, 32).
      ASSERT_LT(at + size, blocks[i + 1].first) << "unmerged or unsorted";
    }
    // Only the nearest live blocks need checking. lower_bound finds the first live block at or
    // above this offset, which must start after the free block ends; the one before it must end no
    // later than the free block starts.
    auto above = live.lower_bound(at);
    if (above != live.end()) {
      ASSERT_GE(above->first, at + size);
    }
    if (above != live.begin()) {
      auto below = std::prev(above);
      ASSERT_LE(below->first + below->second, at);
    }
    free_total += size;
  }
  // No free block overlaps a live one, so equal sums also show that no byte has dropped out of
  // both sets.
  ASSERT_EQ(free_total + live_total, p.arena_size());
  ASSERT_EQ(p.total_free(), free_total);
}

// Where first fit must place a request, given the free list.
std::int64_t expected_fit(const Blocks& blocks, std::uint32_t request) {
  // This restates the placement rule apart from the pool, on a copy of its free list. A request of
  // 5 counts as 12, so a block of 23 is passed over with 11 left and one of 24 is taken. The test
  // size > request comes first because the unsigned difference would wrap. The result is signed so
  // that -1 can mean no fit, as 0 is a valid offset.
  if (request < 12) request = 12;
  for (const auto& [at, size] : blocks) {
    if (size == request || (size > request && size - request >= 12)) return at;
  }
  return -1;
}

TEST(MemPool, RandomWorkKeepsTheFreeListSoundAndPlacesByFirstFit) {
  // The fixed seed repeats the same sequence on each run, so the step number in a failure message
  // is enough to find the same state again.
  std::mt19937 rng(20240611);
  MemPool p(16 * 1024);
  std::map<std::uint32_t, std::uint32_t> live;  // offset -> size as charged
  std::map<std::uint32_t, std::uint8_t> fill;   // offset -> byte written into the block
  for (int step = 0; step < 20000; ++step) {
    // Allocating a little more often than freeing drives the arena towards full, so refused
    // requests and narrow gaps come up as well as easy placements.
    const bool do_alloc = live.empty() || rng() % 100 < 55;
    if (do_alloc) {
      const std::uint32_t request = rng() % 4 == 0 ? 1 + rng() % 12 : 1 + rng() % 700;
      // The expected offset must be worked out before the call, because alloc changes the free
      // list it is derived from.
      const std::int64_t want = expected_fit(p.free_blocks(), request);
      std::uint8_t* got = p.alloc(request);
      if (want < 0) {
        ASSERT_EQ(got, nullptr);
        continue;
      }
      ASSERT_NE(got, nullptr);
      ASSERT_EQ(off(p, got), static_cast<std::uint32_t>(want));
      // The model records the size after raising it to 12, not the size asked for. Otherwise the
      // sum of free and live bytes would fall short of the arena after a small request.
      const std::uint32_t charged = std::max<std::uint32_t>(request, 12);
      const auto byte = static_cast<std::uint8_t>(rng());
      std::memset(got, byte, charged);
      live[off(p, got)] = charged;
      fill[off(p, got)] = byte;
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(rng() % live.size()));
      // The pair is copied out, not referenced: at is still needed for fill.erase after live.erase
      // has destroyed the map entry.
      const auto [at, size] = *it;
      // The bytes were written when the block was handed out, so a change here means that a later
      // allocation or the pool's own records reached into a live block.
      for (std::uint32_t i = 0; i < size; ++i) {
        ASSERT_EQ(p.at(at)[i], fill[at]) << "a live block was overwritten";
      }
      // Blocks of 12 are freed with their original (smaller) request size
      // now and then: the pool raises it to 12 again.
      p.free(p.at(at), size == 12 && rng() % 2 ? 1 + rng() % 12 : size);
      live.erase(it);
      fill.erase(at);
    }
    check_free_list(p, live);
    // A fatal assertion in a helper ends only the helper. Without this check the loop would go on
    // for thousands of steps with a broken pool.
    if (HasFatalFailure()) {
      ADD_FAILURE() << "at step " << step;
      return;
    }
  }
  for (const auto& [at, size] : live) p.free(p.at(at), size);
  EXPECT_EQ(p.free_blocks(), (Blocks{{0, 16 * 1024}}));
}

// ---- The process pool ---------------------------------------------------

TEST(ProcessPool, SizeFromTheEnvironmentText) {
  struct Case {
    const char* text;
    std::uint32_t size;
  };
  // Accepted text is digits with at most one K or M in either case, and nothing before or after.
  // 4096M is 4096 * 1048576 = 2^32, one more than 32 bits can hold, so it must be capped and not
  // wrap to 0. A plain 0 is a valid size and does not select the default.
  const Case cases[] = {
      {nullptr, kDefaultPoolSize},
      {"", kDefaultPoolSize},
      {"65536", 65536},
      {"512K", 512 * 1024},
      {"512k", 512 * 1024},
      {"16M", 16 * 1024 * 1024},
      {"16m", 16 * 1024 * 1024},
      {"0", 0},
      {"4096M", kMaxPoolSize},
      {"99999999999999999999999", kMaxPoolSize},
      {"abc", kDefaultPoolSize},
      {"12X", kDefaultPoolSize},
      {"12KB", kDefaultPoolSize},
      {"-5", kDefaultPoolSize},
      {" 5", kDefaultPoolSize},
      {"5 ", kDefaultPoolSize},
      {"K", kDefaultPoolSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
    EXPECT_EQ(pool_size_from_text(c.text), c.size);
  }
}

TEST(ProcessPool, ResetGivesAFreshPoolOfTheSize) {
  // Replacing the pool discards its arena, so blocks from the earlier pool are no longer valid.
  // The free functions below then work on the new one: 4096 - 100 = 3996 bytes remain after the
  // first block.
  reset_pool(4096);
  EXPECT_EQ(pool().arena_size(), 4096u);
  std::uint8_t* a = pool_alloc(100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(pool_total_free(), 3996u);
  EXPECT_EQ(pool_largest_free(), 3996u);
  pool_free(a, 100);
  EXPECT_EQ(pool_total_free(), 4096u);
  EXPECT_EQ(pool_set_out_of_memory_handler(nullptr, nullptr), 4096u);
  // The pool belongs to the whole process, so the test puts the default size back for whatever
  // runs next.
  reset_pool(kDefaultPoolSize);
}

// ---- Fixed-size item lists ----------------------------------------------

class ListTest : public ::testing::Test {
 protected:
  // Each list test starts with an empty pool of 1 MiB, which lets it compare totals without regard
  // to blocks left by another test.
  void SetUp() override { reset_pool(1 << 20); }
  void TearDown() override { reset_pool(kDefaultPoolSize); }
};

// The values of a list of u32 items, walked forwards; the backward walk and
// the count must agree with it.
std::vector<std::uint32_t> values(const ItemList& list) {
  // Walking both ways catches a link repaired in one direction only. Only the first four bytes of
  // an item are read, so the items must be at least that large.
  std::vector<std::uint32_t> forward, backward;
  for (auto* i = list_first(list); i != nullptr; i = list_next(list, i)) {
    forward.push_back(load_le32(i));
  }
  for (auto* i = list_last(list); i != nullptr; i = list_prev(list, i)) {
    backward.push_back(load_le32(i));
  }
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, backward) << "links disagree";
  EXPECT_EQ(forward.size(), list.count);
  return forward;
}

// The items hold 1 to n in their first four bytes, followed by zeros. item_size must lie between 4
// and 64, since the append copies that many bytes from the buffer. The caller returns the items to
// the pool with list_free_all.
ItemList make_list(std::uint32_t n, std::uint16_t item_size = 4) {
  ItemList list;
  list_init(list, item_size);
  for (std::uint32_t v = 1; v <= n; ++v) {
    std::uint8_t data[64] = {};
    store_le32(data, v);
    EXPECT_NE(list_append(list, data), nullptr);
  }
  return list;
}

// Each item costs its data plus 8 bytes, here 10 + 8 = 18 and so 54 for three. Freeing resets the
// count and the links but keeps the item size, so the list can be filled again without list_init.
TEST_F(ListTest, AppendCopiesTheDataAndChargesItemSizePlusEight) {
  const std::uint64_t before = pool_total_free();
  ItemList list = make_list(3, 10);
  EXPECT_EQ(list.item_size, 10u);
  EXPECT_EQ(values(list), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(before - pool_total_free(), 3u * 18u);
  list_free_all(list);
  EXPECT_EQ(pool_total_free(), before);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.item_size, 10u);
  EXPECT_EQ(list_first(list), nullptr);
  // Still usable with the same item size.
  std::uint8_t data[10] = {7};
  ASSERT_NE(list_append(list, data), nullptr);
  EXPECT_EQ(values(list), (std::vector<std::uint32_t>{7}));
  list_free_all(list);
}

TEST_F(ListTest, NthCountsFromEitherEndAndWritesThePositionReached) {
  struct Case {
    std::uint32_t items;
    std::uint32_t position;
    std::uint32_t value;    // of the item returned
    std::uint32_t reached;  // position written back
  };
  // Positions count from 1. Both 0 and anything past the end give the last item, and the position
  // is corrected to match: asking for 99 of 3 returns item 3 and writes back 3. The lists of 6 and
  // 7 are probed on either side of the middle.
  const Case cases[] = {
      {3, 0, 3, 3},  {3, 1, 1, 1}, {3, 2, 2, 2}, {3, 3, 3, 3}, {3, 4, 3, 3},
      {3, 99, 3, 3}, {6, 3, 3, 3}, {6, 4, 4, 4}, {6, 0, 6, 6}, {1, 0, 1, 1},
      {1, 1, 1, 1},  {1, 5, 1, 1}, {7, 4, 4, 4}, {7, 5, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.items) + " items, position " + std::to_string(c.position));
    ItemList list = make_list(c.items);
    // list_nth writes to its argument, so it gets a copy and the table stays constant.
    std::uint32_t position = c.position;
    std::uint8_t* item = list_nth(list, position);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(load_le32(item), c.value);
    EXPECT_EQ(position, c.reached);
    list_free_all(list);
  }
  ItemList empty;
  list_init(empty, 4);
  std::uint32_t position = 2;
  EXPECT_EQ(list_nth(empty, position), nullptr);
}

// Finding the position depends on the item being in this list. An item of another list gives -1
// although it lies in the same pool, and so does null.
TEST_F(ListTest, PositionOfEachItemAndOfForeignPointers) {
  ItemList list = make_list(4);
  std::int64_t expected = 1;
  for (auto* i = list_first(list); i != nullptr; i = list_next(list, i)) {
    EXPECT_EQ(list_position(list, i), expected++);
  }
  ItemList other = make_list(1);
  EXPECT_EQ(list_position(list, list_first(other)), -1);
  EXPECT_EQ(list_position(list, nullptr), -1);
  list_free_all(other);
  list_free_all(list);
}

TEST_F(ListTest, RemoveFirstMiddleAndLastRelinksAndFrees) {
  struct Case {
    std::uint32_t position;
    std::vector<std::uint32_t> left;
  };
  const Case cases[] = {
      {1, {2, 3, 4}},
      {2, {1, 3, 4}},
      {4, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("position " + std::to_string(c.position));
    const std::uint64_t before = pool_total_free();
    ItemList list = make_list(4);
    std::uint32_t position = c.position;
    // Removal both unlinks the item and returns its block. If it only unlinked, list_free_all
    // could no longer reach the item and the total checked below would be 18 - 6 = 12 bytes short.
    list_remove(list, list_nth(list, position));
    EXPECT_EQ(values(list), c.left);
    list_free_all(list);
    EXPECT_EQ(pool_total_free(), before);
  }
  ItemList one = make_list(1);
  list_remove(one, list_first(one));
  EXPECT_TRUE(values(one).empty());
  // Removing the only item must reset both ends; a stale last link would make the next append
  // attach to a freed block.
  EXPECT_EQ(one.first, kListEnd);
  EXPECT_EQ(one.last, kListEnd);
}

TEST_F(ListTest, AppendOutOfMemoryLeavesTheListAsItWas) {
  ItemList list = make_list(2);
  // This makes the very next allocation fail, though the pool has plenty of room. The append must
  // get its block before it changes a link or the count.
  pool().fail_allocation_after(1);
  std::uint8_t data[4] = {9};
  EXPECT_EQ(list_append(list, data), nullptr);
  EXPECT_EQ(values(list), (std::vector<std::uint32_t>{1, 2}));
  list_free_all(list);

  // A real exhaustion: a pool with room for exactly two items of 4.
  reset_pool(24);
  ItemList small;
  list_init(small, 4);
  EXPECT_NE(list_append(small, data), nullptr);
  EXPECT_NE(list_append(small, data), nullptr);
  EXPECT_EQ(list_append(small, data), nullptr);
  EXPECT_EQ(small.count, 2u);
  list_free_all(small);
  EXPECT_EQ(pool_total_free(), 24u);
}

// ---- list_sort ------------------------------------------------------------

// Items of 8 bytes: the original index at 0, the key at 4 (so the key
// offset is exercised).
constexpr std::uint16_t kKeyOffset = 4;

// The sort passes pointers to the keys, already advanced by the key offset, so they are read
// directly. The keys are compared and not subtracted, because an unsigned difference such as 0 - 1
// would wrap and give the wrong sign. The argument carries the comparison counter.
int compare_keys(const std::uint8_t* a, const std::uint8_t* b, void* argument) {
  auto* comparisons = static_cast<std::uint64_t*>(argument);
  ++*comparisons;
  const std::uint32_t x = load_le32(a), y = load_le32(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

struct SortItem {
  std::uint32_t index;
  std::uint32_t key;
};

// These are the initial key orders. distinct limits the keys of the random and ascending shapes
// only and must not be zero for them; the other shapes ignore it.
enum class Shape { random, ascending, descending, all_equal, organ_pipe, ascending_but_one };

std::vector<SortItem> make_items(std::uint32_t n, std::uint32_t distinct, Shape shape,
                                 std::mt19937& rng) {
  std::vector<SortItem> items(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t key = 0;
    switch (shape) {
      case Shape::random:
        key = rng() % distinct;
        break;
      case Shape::ascending:
        // Keys rise in steps of equal runs: 1000 items with 10 keys give runs of 100, numbered 0
        // to 9. The lower limit of 1 prevents a division by zero when there are more keys than
        // items.
        key = i / std::max<std::uint32_t>(1, n / distinct);
        break;
      case Shape::descending:
        key = n - i;
        break;
      case Shape::all_equal:
        key = 7;
        break;
      case Shape::organ_pipe:
        // With n = 20000 the keys run from 0 to 9999, peak at 10000 in the middle and fall to 1,
        // so most keys occur twice, once on each side.
        key = i < n / 2 ? i : n - i;
        break;
      case Shape::ascending_but_one:
        key = i;
        break;
    }
    items[i] = {i, key};
  }
  // One exchange breaks an otherwise sorted order: for n = 1000 the keys at 333 and 500 change
  // places, while the indices stay put.
  if (shape == Shape::ascending_but_one && n > 2) std::swap(items[n / 3].key, items[n / 2].key);
  return items;
}

// Builds a list of the items; returns it and the item pointers in order.
ItemList build(const std::vector<SortItem>& items, std::vector<std::uint8_t*>& pointers) {
  // The item size of 8 must match the layout written below, index at 0 and key at 4. The returned
  // pointers stay usable after a sort, because sorting changes links and not addresses.
  ItemList list;
  list_init(list, 8);
  pointers.clear();
  for (const SortItem& s : items) {
    std::uint8_t data[8];
    store_le32(data, s.index);
    store_le32(data + 4, s.key);
    std::uint8_t* p = list_append(list, data);
    EXPECT_NE(p, nullptr);
    pointers.push_back(p);
  }
  return list;
}

// The indices in list order, checking the backward links and the count.
std::vector<std::uint32_t> indices(const ItemList& list) {
  return values(list);  // the index is the first u32 of each item
}

TEST_F(ListTest, SortMatchesAStableSortOfTheSameItems) {
  struct Case {
    std::uint32_t n;
    std::uint32_t distinct;
    Shape shape;
  };
  const Case cases[] = {
      {2, 2, Shape::random},
      {3, 2, Shape::descending},
      {50, 1000, Shape::random},
      {51, 1000, Shape::random},
      {51, 3, Shape::random},
      {200, 4, Shape::random},
      {1000, 1000000, Shape::random},
      {1000, 2, Shape::random},
      {1000, 1, Shape::all_equal},
      {1000, 10, Shape::ascending},
      {1000, 1, Shape::descending},
      {1001, 1, Shape::organ_pipe},
      {1000, 1, Shape::ascending_but_one},
      {20000, 1u << 30, Shape::random},
      {20000, 5, Shape::random},
      {20000, 1, Shape::organ_pipe},
  };
  std::mt19937 rng(77);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " items, " + std::to_string(c.distinct) + " keys, shape " +
                 std::to_string(static_cast<int>(c.shape)));
    const std::vector<SortItem> items = make_items(c.n, c.distinct, c.shape, rng);
    std::vector<std::uint8_t*> pointers;
    ItemList list = build(items, pointers);

    std::uint64_t comparisons = 0;
    ASSERT_EQ(list_sort(list, kKeyOffset, &comparisons, compare_keys), 0);
    EXPECT_GT(comparisons, 0u);

    std::vector<SortItem> model = items;
    // A stable sort leaves exactly one valid index order even when keys repeat, so comparing
    // indices tests the order of equal keys as well as the order of the keys.
    std::stable_sort(model.begin(), model.end(),
                     [](const SortItem& a, const SortItem& b) { return a.key < b.key; });
    std::vector<std::uint32_t> want(model.size());
    std::transform(model.begin(), model.end(), want.begin(),
                   [](const SortItem& s) { return s.index; });
    EXPECT_EQ(indices(list), want);
    // Items were relinked, not moved: each still sits where it was made.
    for (std::uint32_t i = 0; i < c.n; ++i) ASSERT_EQ(load_le32(pointers[i]), i);
    list_free_all(list);
  }
}

TEST_F(ListTest, SortOfAListInOrderOnlyLooksAtNeighbours) {
  std::mt19937 rng(1);
  std::vector<std::uint8_t*> pointers;
  ItemList list = build(make_items(5000, 5000, Shape::ascending, rng), pointers);
  std::uint64_t comparisons = 0;
  ASSERT_EQ(list_sort(list, kKeyOffset, &comparisons, compare_keys), 0);
  // One comparison for each pair of neighbours, 5000 - 1 = 4999, is enough to see that the list is
  // in order; any further work would raise the count.
  EXPECT_EQ(comparisons, 4999u);
  list_free_all(list);
}

TEST_F(ListTest, SortWorkStaysNearNLogNOnOrdersThatDefeatMiddlePivots) {
  // Rising then falling keys put the largest key in the middle of every
  // range; a plain middle-pivot quicksort would take about n * n / 4
  // comparisons here.
  const Shape shapes[] = {Shape::organ_pipe, Shape::random, Shape::descending};
  std::mt19937 rng(3);
  for (Shape shape : shapes) {
    SCOPED_TRACE(static_cast<int>(shape));
    const std::uint32_t n = 20000;
    std::vector<std::uint8_t*> pointers;
    ItemList list = build(make_items(n, n, shape, rng), pointers);
    std::uint64_t comparisons = 0;
    ASSERT_EQ(list_sort(list, kKeyOffset, &comparisons, compare_keys), 0);
    // log2 of 20000 is about 14.3, taken as 15, so the limit is 8 * 20000 * 15 = 2,400,000. The
    // quadratic case described above would need about 100,000,000.
    EXPECT_LT(comparisons, 8u * n * 15u);  // 8 n log2 n
    list_free_all(list);
  }
}

// The result 1 tells a list with nothing to sort apart from 0 for a completed sort, and the
// comparison function is not called.
TEST_F(ListTest, SortOfFewerThanTwoItemsReportsOne) {
  for (std::uint32_t n : {0u, 1u}) {
    ItemList list = make_list(n, 8);
    std::uint64_t comparisons = 0;
    EXPECT_EQ(list_sort(list, kKeyOffset, &comparisons, compare_keys), 1);
    EXPECT_EQ(comparisons, 0u);
    list_free_all(list);
  }
}

TEST_F(ListTest, SortPastTheRecursionBoundKeepsEveryItem) {
  std::mt19937 rng(5);
  const std::vector<SortItem> items = make_items(3000, 1000, Shape::random, rng);
  std::vector<std::uint8_t*> pointers;
  ItemList list = build(items, pointers);
  std::uint64_t comparisons = 0;
  // A recursion bound of 0 makes the sort stop early with -1. The order is then unspecified, so
  // the test sorts the indices and checks that 0 to 2999 each occur once: no item is lost, doubled
  // or cut off from the links.
  EXPECT_EQ(list_sort_bounded(list, kKeyOffset, &comparisons, compare_keys, 0), -1);
  std::vector<std::uint32_t> got = indices(list);
  std::sort(got.begin(), got.end());
  std::vector<std::uint32_t> all(items.size());
  std::iota(all.begin(), all.end(), 0u);
  EXPECT_EQ(got, all);
  // The list is sound: a sort with the normal bound finishes the job.
  EXPECT_EQ(list_sort(list, kKeyOffset, &comparisons, compare_keys), 0);
  // Only the order of the keys is checked here, not the order of items with equal keys, because
  // the abandoned attempt may already have rearranged them.
  std::vector<std::uint32_t> keys;
  for (auto* i = list_first(list); i != nullptr; i = list_next(list, i)) {
    keys.push_back(load_le32(i + 4));
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  list_free_all(list);
}

TEST_F(ListTest, SortOfAHundredThousandItems) {
  // An item takes 8 + 8 = 16 bytes, so 100000 of them need 1,600,000, more than the fixture's pool
  // of 1,048,576.
  reset_pool(8 << 20);
  std::mt19937 rng(99);
  // The first range makes repeated keys rare. The second leaves 16 keys for 100000 items, about
  // 6250 each, which puts the weight on stability.
  for (std::uint32_t distinct : {1u << 31, 16u}) {
    SCOPED_TRACE(distinct);
    const std::vector<SortItem> items = make_items(100000, distinct, Shape::random, rng);
    std::vector<std::uint8_t*> pointers;
    ItemList list = build(items, pointers);
    std::uint64_t comparisons = 0;
    ASSERT_EQ(list_sort(list, kKeyOffset, &comparisons, compare_keys), 0);
    std::vector<SortItem> model = items;
    std::stable_sort(model.begin(), model.end(),
                     [](const SortItem& a, const SortItem& b) { return a.key < b.key; });
    const std::vector<std::uint32_t> got = indices(list);
    ASSERT_EQ(got.size(), model.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], model[i].index) << i;
    // Freed out of address order: the pool is whole again.
    list_free_all(list);
    EXPECT_EQ(pool().free_blocks(), (Blocks{{0, 8u << 20}}));
  }
}

// ---- Variable-size lists ------------------------------------------------

std::vector<std::string> texts(const VarList& list) {
  // Each text is built from a pointer and a stored length, since the items carry no terminating
  // zero and may be empty.
  std::vector<std::string> out;
  for (auto* i = var_list_first(list); i != nullptr; i = var_list_next(list, i)) {
    out.emplace_back(reinterpret_cast<const char*>(i), var_item_size(list, i));
  }
  EXPECT_EQ(out.size(), list.count);
  return out;
}

// A null before appends at the end; otherwise the new item goes directly in front of that one. The
// result is the new item's data, or null if the pool refuses.
std::uint8_t* insert(VarList& list, const std::uint8_t* before, const std::string& text) {
  return var_list_insert(list, before, text.data(), static_cast<std::uint32_t>(text.size()));
}

TEST_F(ListTest, VarListInsertAppendsOrGoesBeforeAnItem) {
  const std::uint64_t free_before = pool_total_free();
  VarList list;
  var_list_init(list);
  // The list grows as bb; bb, dddd; a, bb, dddd. Item 3 is then dddd, so ccc goes in front of it,
  // and the empty text is appended last. Each item costs its length plus 12, giving 10 + 60 = 70
  // bytes.
  std::uint8_t* b = insert(list, nullptr, "bb");
  insert(list, nullptr, "dddd");
  insert(list, b, "a");
  std::uint8_t* d = var_list_nth(list, 3);
  insert(list, d, "ccc");
  insert(list, nullptr, "");
  EXPECT_EQ(texts(list), (std::vector<std::string>{"a", "bb", "ccc", "dddd", ""}));
  EXPECT_EQ(free_before - pool_total_free(), (1 + 2 + 3 + 4 + 0) + 5 * 12u);
  // Positions outside 1 to count give null here, unlike list_nth, which falls back to the last
  // item.
  EXPECT_EQ(var_list_nth(list, 0), nullptr);
  EXPECT_EQ(var_list_nth(list, 6), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(var_list_nth(list, 4)), 4), "dddd");

  // Positions shift after each removal. Taking item 1 leaves bb, ccc, dddd and the empty text;
  // item 4 is now the empty one, and item 2 is ccc.
  var_list_remove(list, var_list_nth(list, 1));
  var_list_remove(list, var_list_nth(list, 4));
  var_list_remove(list, var_list_nth(list, 2));
  EXPECT_EQ(texts(list), (std::vector<std::string>{"bb", "dddd"}));
  var_list_free_all(list);
  EXPECT_EQ(pool_total_free(), free_before);
  EXPECT_EQ(var_list_first(list), nullptr);
}

TEST_F(ListTest, VarListReplaceInPlaceOrAtTheItemsPlace) {
  struct Case {
    std::uint32_t position;
    std::string text;
    bool same_place;
    std::vector<std::string> after;
  };
  // An item keeps its address only if the new text has the same length, as with tw and XY. A
  // shorter text moves too: replacing one by 1 takes a new block and links it in at the same
  // position.
  const Case cases[] = {
      {2, "XY", true, {"one", "XY", "three"}},
      {2, "longer text", false, {"one", "longer text", "three"}},
      {1, "1", false, {"1", "tw", "three"}},
      {3, "", false, {"one", "tw", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::uint64_t free_before = pool_total_free();
    VarList list;
    var_list_init(list);
    for (const char* t : {"one", "tw", "three"}) insert(list, nullptr, t);
    std::uint8_t* item = var_list_nth(list, c.position);
    // After a successful replacement the old pointer may refer to a freed block, so callers must
    // go on with the returned one. Here the old one is used only for comparing addresses.
    std::uint8_t* got =
        var_list_replace(list, item, c.text.data(), static_cast<std::uint32_t>(c.text.size()));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got == item, c.same_place);
    EXPECT_EQ(var_list_nth(list, c.position), got);
    EXPECT_EQ(texts(list), c.after);
    var_list_free_all(list);
    EXPECT_EQ(pool_total_free(), free_before);
  }
}

TEST_F(ListTest, VarListReplaceOutOfMemoryKeepsTheOldItem) {
  VarList list;
  var_list_init(list);
  for (const char* t : {"one", "two", "three"}) insert(list, nullptr, t);
  const std::uint64_t free_before = pool_total_free();
  pool().fail_allocation_after(1);
  // The lengths differ, 1 against 3, so the replacement needs a new block and meets the injected
  // failure. A text of the same length would be written in place and would not test this path. The
  // new block must be obtained before the old item is given up.
  EXPECT_EQ(var_list_replace(list, var_list_nth(list, 2), "2", 1), nullptr);
  EXPECT_EQ(texts(list), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(pool_total_free(), free_before);
  // The first injected failure was used up by the replacement, so it is armed again for the
  // insertion.
  pool().fail_allocation_after(1);
  EXPECT_EQ(insert(list, nullptr, "four"), nullptr);
  EXPECT_EQ(list.count, 3u);
  var_list_free_all(list);
}

TEST(MemPool, ThreadsAllocatingAndFreeingAtOnceLeaveOneWholeBlock) {
  // Four threads take and return blocks of their own sizes, each filling
  // what it got with its own byte and checking it is still there: no block
  // is handed out twice and the free list stays whole.
  MemPool p(64 * 1024);
  std::vector<std::thread> threads;
  // The threads share this counter, so it is atomic; the assertion is made once, in the main
  // thread, after they have finished.
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&p, &bad, t] {
      // Each thread has its own generator with its own seed, so the generators need no locking and
      // the threads do not follow the same sequence.
      std::mt19937 random(static_cast<unsigned>(t));
      std::vector<std::pair<std::uint8_t*, std::uint32_t>> held;
      for (int i = 0; i < 20000; ++i) {
        if (held.size() < 8 && random() % 2 == 0) {
          // Sizes run from 12 to 511, so none is raised to the minimum and the filled length is
          // exactly the block. With at most 8 blocks per thread, no more than 4 * 8 * 511 = 16352
          // bytes are live at once.
          const std::uint32_t size = 12 + random() % 500;
          if (std::uint8_t* b = p.alloc(size)) {
            std::memset(b, t + 1, size);
            held.emplace_back(b, size);
          }
        } else if (!held.empty()) {
          auto [b, size] = held.back();
          held.pop_back();
          // The check comes before the free, while the block still belongs to this thread;
          // afterwards another thread may receive it and write its own byte.
          for (std::uint32_t k = 0; k < size; ++k)
            if (b[k] != t + 1) ++bad;
          p.free(b, size);
        }
      }
      for (auto [b, size] : held) p.free(b, size);
    });
  }
  // The threads use p and bad by reference, so all of them must end before either is read here or
  // goes out of scope.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(p.free_blocks(), (Blocks{{0, 64 * 1024}}));
}

}  // namespace
}  // namespace tolx
