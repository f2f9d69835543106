// The ordered block pipeline: blocks drained in the order they were filled,
// each worked once, whatever the number of threads and however long each
// block's work takes; a drain that says stop ends it with no work running.
#include "platform/block_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace tolx {
namespace {

class CountingSteps : public BlockSteps {
 public:
  CountingSteps(unsigned blocks, unsigned stop_after) : blocks_(blocks), stop_after_(stop_after) {
    slot_block_.assign(64, 0);
    worked_.assign(blocks, 0);
  }
  bool fill(unsigned slot) override {
    if (next_ == blocks_) return false;
    EXPECT_EQ(std::this_thread::get_id(), caller_);
    slot_block_.at(slot) = next_++;
    return true;
  }
  void work(unsigned slot) override {
    ++running_;
    const unsigned block = slot_block_[slot];
    // Uneven work, so that later blocks often end first.
    if (block % 3 == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(200 + block % 7 * 50));
    ++worked_[block];
    --running_;
  }
  bool drain(unsigned slot) override {
    EXPECT_EQ(std::this_thread::get_id(), caller_);
    drained.push_back(slot_block_[slot]);
    EXPECT_EQ(worked_[slot_block_[slot]], 1) << "drained before its work ended";
    return drained.size() < stop_after_;
  }

  std::vector<unsigned> drained;
  std::vector<int> worked_;
  std::atomic<unsigned> running_{0};

 private:
  const std::thread::id caller_ = std::this_thread::get_id();
  unsigned blocks_;
  unsigned stop_after_;
  unsigned next_ = 0;
  std::vector<unsigned> slot_block_;
};

TEST(BlockPipelineTest, BlocksAreDrainedInOrderAndWorkedOnce) {
  for (unsigned threads : {1u, 2u, 3u, 8u, 40u}) {
    SCOPED_TRACE(threads);
    ASSERT_LE(block_pipeline_slots(threads), 64u);
    CountingSteps steps(200, 1000);
    run_block_pipeline(threads, steps);
    ASSERT_EQ(steps.drained.size(), 200u);
    for (unsigned i = 0; i < 200; ++i) {
      EXPECT_EQ(steps.drained[i], i);
      EXPECT_EQ(steps.worked_[i], 1);
    }
  }
}

TEST(BlockPipelineTest, ADrainThatStopsEndsThePipelineWithNoWorkRunning) {
  for (unsigned threads : {1u, 4u, 16u}) {
    SCOPED_TRACE(threads);
    CountingSteps steps(500, 37);
    run_block_pipeline(threads, steps);
    EXPECT_EQ(steps.drained.size(), 37u);
    EXPECT_EQ(steps.running_.load(), 0u);
    // Blocks after the last drained one were at most filled and worked, and
    // never more than the slots in flight.
    unsigned worked = 0;
    for (int w : steps.worked_) worked += static_cast<unsigned>(w);
    EXPECT_LE(worked, 37u + block_pipeline_slots(threads));
  }
}

TEST(BlockPipelineTest, NoBlockIsNoWork) {
  CountingSteps steps(0, 1);
  run_block_pipeline(4, steps);
  EXPECT_TRUE(steps.drained.empty());
}

}  // namespace
}  // namespace tolx
