// Ordered block pipelines: a long job cut into blocks whose middle step, pure
// computation, runs on several threads while the first and last steps stay
// on the calling thread and see the blocks in order.
//
// A converter reads a block of records (calling thread: the file system, the
// device-error box, the break check and fault injection live there), formats
// it (any thread: only the block's own memory and data that stays unchanged
// while the pipeline runs), then writes the formatted block and reports its
// progress (calling thread, in block order). So the output is the same,
// byte for byte, whatever the number of threads, and a failure stops the
// job at the same block.
#pragma once

#include <cstdint>

namespace tolx {

class BlockSteps {
 public:
  virtual ~BlockSteps() = default;
  // Calling thread. Fills slot (0 .. slots-1) with the next block. false when
  // there is no further block; the slot is then left alone.
  virtual bool fill(unsigned slot) = 0;
  // Any thread: computes on the slot's block. Never touches the file system,
  // the screen or anything another slot uses.
  virtual void work(unsigned slot) = 0;
  // Calling thread, blocks in the order they were filled. false stops the
  // pipeline: no further block is filled, worked or drained.
  virtual bool drain(unsigned slot) = 0;
};

// The number of slots run_block_pipeline uses for a thread count: enough
// blocks in flight to keep every thread busy while the calling thread reads
// and writes.
unsigned block_pipeline_slots(unsigned threads);

// Runs the steps until fill has no further block and every filled block was
// drained, or until drain returns false; every block being worked has ended
// when it returns. threads counts the calling thread: with 1 (or when no
// further thread can be started) every step runs on the calling thread, one
// block at a time: fill, work, drain. With more, threads - 1 worker threads
// work blocks while the calling thread fills and drains, and the calling
// thread works a block itself rather than wait. Slots are used in turn,
// 0, 1, ..., slots-1, 0, ...
void run_block_pipeline(unsigned threads, BlockSteps& steps);

}  // namespace tolx
