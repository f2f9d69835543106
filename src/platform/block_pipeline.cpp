// Ordered block pipelines over std::thread.
#include "platform/block_pipeline.h"

#include <condition_variable>
#include <exception>
#include <new>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tolx {
namespace {

enum class SlotState { idle, queued, working, worked };

// What the calling thread and the workers share. Queued slots wait in a
// ring in the order they were filled.
struct Shared {
  explicit Shared(unsigned slots) : state(slots, SlotState::idle), ring(slots, 0) {}

  bool pop(unsigned& slot) {
    if (queued == 0) return false;
    slot = ring[head];
    head = (head + 1) % ring.size();
    --queued;
    state[slot] = SlotState::working;
    return true;
  }
  void push(unsigned slot) {
    ring[(head + queued) % ring.size()] = slot;
    ++queued;
    state[slot] = SlotState::queued;
  }

  std::mutex lock;
  std::condition_variable queued_one;  // a worker has something to do, or the end came
  std::condition_variable worked_one;  // the calling thread may find its slot worked
  std::vector<SlotState> state;
  std::vector<unsigned> ring;
  std::size_t head = 0;
  std::size_t queued = 0;
  unsigned workers = 0;   // worker threads running
  unsigned sleeping = 0;  // of them, waiting for a block
  bool closing = false;
  std::exception_ptr failure;  // a block that could not be worked for want of memory
};

// Works a block; a failure to allocate is kept for the calling thread,
// which stops the pipeline and raises it again once the workers are done.
void work_block(Shared& shared, BlockSteps& steps, unsigned slot) {
  try {
    steps.work(slot);
  } catch (const std::bad_alloc&) {
    std::lock_guard<std::mutex> hold(shared.lock);
    if (!shared.failure) shared.failure = std::current_exception();
  }
}

void worker_loop(Shared& shared, BlockSteps& steps) {
  std::unique_lock<std::mutex> hold(shared.lock);
  for (;;) {
    unsigned slot = 0;
    if (!shared.pop(slot)) {
      if (shared.closing) return;
      ++shared.sleeping;
      shared.queued_one.wait(hold);
      --shared.sleeping;
      continue;
    }
    hold.unlock();
    work_block(shared, steps, slot);
    hold.lock();
    shared.state[slot] = SlotState::worked;
    shared.worked_one.notify_one();
  }
}

// Fills, hands out and drains the blocks in order until the steps or a
// failure end it.
void pump(Shared& shared, BlockSteps& steps, unsigned slots) {
  std::uint64_t filled = 0;
  std::uint64_t drained = 0;
  bool more = true;
  for (;;) {
    while (more && filled - drained < slots) {
      const auto slot = static_cast<unsigned>(filled % slots);
      if (!steps.fill(slot)) {
        more = false;
        break;
      }
      bool wake = false;
      {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.push(slot);
        // A sleeping worker is woken only when those awake have more blocks
        // before them than they can take at once: waking a thread costs the
        // calling thread, whose reads and writes set the pace.
        wake = shared.sleeping > 0 && shared.queued > shared.workers - shared.sleeping;
      }
      if (wake) shared.queued_one.notify_one();
      ++filled;
    }
    if (drained == filled) break;
    const auto oldest = static_cast<unsigned>(drained % slots);
    {
      std::unique_lock<std::mutex> hold(shared.lock);
      while (shared.state[oldest] != SlotState::worked) {
        unsigned slot = 0;
        if (shared.queued > 0 && shared.sleeping > 0) {
          shared.queued_one.notify_one();
        } else if (shared.pop(slot)) {
          // Every worker is busy: rather than wait, the calling thread works
          // a block itself.
          hold.unlock();
          work_block(shared, steps, slot);
          hold.lock();
          shared.state[slot] = SlotState::worked;
          continue;
        }
        shared.worked_one.wait(hold);
      }
      shared.state[oldest] = SlotState::idle;
    }
    {
      std::lock_guard<std::mutex> hold(shared.lock);
      if (shared.failure) break;  // a block could not be worked: no more are drained
    }
    if (!steps.drain(oldest)) break;
    ++drained;
  }
}

void run_alone(BlockSteps& steps) {
  while (steps.fill(0)) {
    steps.work(0);
    if (!steps.drain(0)) return;
  }
}

}  // namespace

unsigned block_pipeline_slots(unsigned threads) {
  if (threads <= 1) return 1;
  return threads < 7 ? 2 * threads + 2 : 16;
}

void run_block_pipeline(unsigned threads, BlockSteps& steps) {
  if (threads <= 1) {
    run_alone(steps);
    return;
  }
  const unsigned slots = block_pipeline_slots(threads);
  Shared shared(slots);
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  try {
    for (unsigned i = 0; i + 1 < threads; ++i)
      workers.emplace_back(worker_loop, std::ref(shared), std::ref(steps));
  } catch (const std::system_error&) {
    // Fewer threads than asked for: those that started do the work.
  } catch (const std::bad_alloc&) {
    // The same when there is no memory for another thread.
  }
  if (workers.empty()) {
    run_alone(steps);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.workers = static_cast<unsigned>(workers.size());
  }

  std::exception_ptr failure;
  try {
    pump(shared, steps, slots);
  } catch (const std::bad_alloc&) {
    failure = std::current_exception();
  }

  // Blocks not yet started are dropped; those being worked end first.
  {
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.queued = 0;
    shared.closing = true;
  }
  shared.queued_one.notify_all();
  for (std::thread& worker : workers) worker.join();
  if (!failure) failure = shared.failure;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tolx
