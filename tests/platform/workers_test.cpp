// Worker groups: the thread setting, tasks side by side, every file call
// made by the group's thread, a failure stopping the tasks not yet started.
#include "platform/workers.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace tolx {
namespace {

// Exercises a group that hands numbered tasks to worker threads but carries out their file calls
// on the thread that runs the group. write_task writes one file through the group's file system
// and tracks how many tasks run at once, while ThreadRecorder sits beneath the group, in front of
// the host, and notes the thread on which each create, write and close arrives. Runs with one
// thread and with several are judged by file contents, thread ids and call counts. The later tests
// cover stopping, signal masks and a second run of the same group.
TEST(WorkerThreads, SettingTexts) {
  struct Case {
    const char* text;
    unsigned threads;
  };
  // Only plain digits count: a sign, a leading blank or a trailing letter gives 0, the same as no
  // setting. Anything above 64 is cut to 64, and so is a number too long for an integer, which
  // must not wrap round to a small one.
  const Case cases[] = {{nullptr, 0}, {"", 0},    {"0", 0},   {"1", 1},
                        {"8", 8},     {"64", 64}, {"65", 64}, {"99999999999999999999", 64},
                        {"-2", 0},    {"2x", 0},  {" 2", 0},  {"+3", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(worker_threads_from_text(c.text), c.threads) << (c.text ? c.text : "(null)");
}

TEST(WorkerThreads, TheProcessorsAreAtLeastOneAndAtMostTheLimit) {
  const unsigned processors = processor_count();
  EXPECT_GE(processors, 1u);
  EXPECT_LE(processors, kMaxWorkerThreads);
}

// Records the thread of every call that reaches the host.
class ThreadRecorder : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  int write(FileHandle handle, const void* buffer, std::size_t n, std::size_t& written) override {
    note();
    return FileSystemWrapper::write(handle, buffer, n, written);
  }
  int create(std::string_view path, FileHandle& handle) override {
    note();
    return FileSystemWrapper::create(path, handle);
  }
  int close(FileHandle handle) override {
    note();
    return FileSystemWrapper::close(handle);
  }
  // Returns a copy made under the lock, so the caller can compare it without holding anything.
  std::set<std::thread::id> threads() {
    std::lock_guard lock(m_);
    return threads_;
  }
  int calls() {
    std::lock_guard lock(m_);
    return calls_;
  }

 private:
  void note() {
    // The lock is needed because a call made on a wrong thread, which is what the tests look for,
    // could arrive at the same time as another.
    std::lock_guard lock(m_);
    threads_.insert(std::this_thread::get_id());
    ++calls_;
  }
  std::mutex m_;
  std::set<std::thread::id> threads_;
  int calls_ = 0;
};

// Each task writes its own file through files(), one line at a time.
int write_task(FileSystem& files, const test::TempDir& dir, std::size_t index,
               std::atomic<int>& running, std::atomic<int>& most) {
  const int now = ++running;
  // Raises most to now unless it is that high already. A failed exchange loads the current value
  // into seen, so the loop ends once this store succeeds or another task has stored a value at
  // least as large.
  for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
  }
  FileHandle h = kNoHandle;
  if (files.create(dir.file("F" + std::to_string(index)), h) != fs_ok) return 1;
  int rc = 0;
  // A failed write ends the loop but not the function, so the handle is still closed. A task that
  // succeeds makes 52 calls: one create, 50 writes and one close.
  for (int line = 0; line < 50 && rc == 0; ++line) {
    const std::string text = std::to_string(index) + ":" + std::to_string(line) + "\n";
    std::size_t written = 0;
    if (files.write(h, text.data(), text.size(), written) != fs_ok) rc = 1;
  }
  if (files.close(h) != fs_ok) rc = 1;
  --running;
  return rc;
}

std::string expected_file(std::size_t index) {
  std::string text;
  for (int line = 0; line < 50; ++line)
    text += std::to_string(index) + ":" + std::to_string(line) + "\n";
  return text;
}

TEST(WorkerGroup, TasksRunSideBySideAndTheirFileCallsAreMadeOnTheGroupsThread) {
  test::TempDir dir;
  ThreadRecorder recorder(host_file_system());
  WorkerGroup group(recorder);
  std::atomic<int> running{0}, most{0};
  std::vector<std::size_t> started, ended;
  std::set<std::thread::id> callback_threads;
  std::set<unsigned> slots;
  std::mutex m;
  FileSystem& files = group.files();  // taken before the run and kept
  const std::size_t failures = group.run(
      6, 3,
      [&](std::size_t index, unsigned slot) {
        {
          // Tasks run on several threads, so the slots need a lock. The vectors filled by the two
          // callbacks need none, since those run on the group's thread, as is checked below.
          std::lock_guard lock(m);
          slots.insert(slot);
        }
        return write_task(files, dir, index, running, most);
      },
      [&](std::size_t index) {
        started.push_back(index);
        callback_threads.insert(std::this_thread::get_id());
      },
      [&](std::size_t index, int result) {
        EXPECT_EQ(result, 0);
        ended.push_back(index);
        callback_threads.insert(std::this_thread::get_id());
      });
  EXPECT_EQ(failures, 0u);
  EXPECT_EQ(started, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5})) << "started in index order";
  // The order in which tasks end is up to the scheduler, so only the number of different indexes
  // is checked.
  EXPECT_EQ(std::set<std::size_t>(ended.begin(), ended.end()).size(), 6u);
  EXPECT_EQ(recorder.threads(), std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(callback_threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(recorder.calls(), 6 * 52);
  // Three is the upper bound and not a sure value: on a busy machine fewer tasks may overlap.
  EXPECT_LE(most.load(), 3);
  for (unsigned slot : slots) EXPECT_LT(slot, 3u);
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_EQ(test::read_text(dir.file("F" + std::to_string(i))), expected_file(i));
}

TEST(WorkerGroup, OneThreadRunsTheTasksHereAndTheirCallsAtOnce) {
  test::TempDir dir;
  ThreadRecorder recorder(host_file_system());
  WorkerGroup group(recorder);
  std::atomic<int> running{0}, most{0};
  std::set<std::thread::id> task_threads;
  const std::size_t failures = group.run(3, 1, [&](std::size_t index, unsigned slot) {
    EXPECT_EQ(slot, 0u);
    // No lock here: with one thread the tasks run on the calling thread, one after the other.
    task_threads.insert(std::this_thread::get_id());
    return write_task(group.files(), dir, index, running, most);
  });
  EXPECT_EQ(failures, 0u);
  EXPECT_EQ(task_threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(recorder.threads(), std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(recorder.calls(), 3 * 52);
  EXPECT_EQ(most.load(), 1);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(test::read_text(dir.file("F" + std::to_string(i))), expected_file(i));
}

TEST(WorkerGroup, AFailureStopsTheTasksNotYetStartedAndIsCounted) {
  for (unsigned threads : {1u, 2u, 4u}) {
    WorkerGroup group(host_file_system());
    std::atomic<int> ran{0};
    // Task 1 fails; the tasks after it wait for the group to see that, so
    // only those already handed out by then run at all.
    const std::size_t failures = group.run(20, threads, [&](std::size_t index, unsigned) -> int {
      ++ran;
      // The result counts as one failure, whatever its non-zero value.
      if (index == 1) return 7;
      while (index > 1 && !group.stop_requested()) std::this_thread::yield();
      return 0;
    });
    EXPECT_TRUE(group.stop_requested());
    EXPECT_LE(ran.load(), static_cast<int>(2 + threads)) << threads;
    // Tasks that were not started count as failures too. If tasks 0, 1 and 2 ran, the total is 1
    // for task 1 plus 17 not started, which makes 18.
    EXPECT_EQ(failures, 1u + (20u - static_cast<unsigned>(ran.load()))) << threads;
  }
}

TEST(WorkerGroup, RequestStopEndsRunningTasksThatCheckIt) {
  WorkerGroup group(host_file_system());
  std::atomic<int> ran{0};
  const std::size_t failures = group.run(10, 2, [&](std::size_t index, unsigned) {
    ++ran;
    if (index == 0) {
      // Task 0 asks for the stop and still returns 0, so the failures counted below are only the
      // tasks that never started: with 2 of 10 run, 8.
      group.request_stop();
      return 0;
    }
    while (!group.stop_requested()) std::this_thread::yield();
    return 0;
  });
  EXPECT_LT(ran.load(), 10);
  EXPECT_EQ(failures, 10u - static_cast<unsigned>(ran.load()));
}

TEST(WorkerGroup, SignalsFromOutsideAreBlockedOnTheWorkersOnly) {
  WorkerGroup group(host_file_system());
  std::atomic<int> blocked{0};
  EXPECT_EQ(group.run(3, 3,
                      [&](std::size_t, unsigned) {
                        sigset_t mask;
                        // With a null set nothing is blocked; the call only reads the current mask
                        // of this thread.
                        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
                        // SIGSEGV comes from a fault of the thread itself, so it must stay
                        // unblocked, while the termination signals are left to the group's thread.
                        if (sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
                            sigismember(&mask, SIGHUP) == 1 && sigismember(&mask, SIGSEGV) == 0)
                          ++blocked;
                        return 0;
                      }),
            0u);
  EXPECT_EQ(blocked.load(), 3);
  sigset_t mine;
  pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGINT), 0) << "the group's thread keeps its mask";
}

TEST(WorkerGroup, AGroupRunsAgainAfterARun) {
  test::TempDir dir;
  WorkerGroup group(host_file_system());
  std::atomic<int> running{0}, most{0};
  auto task = [&](std::size_t index, unsigned) {
    return write_task(group.files(), dir, index, running, most);
  };
  EXPECT_EQ(group.run(2, 2, task), 0u);
  EXPECT_EQ(group.run(3, 2, task), 0u);
  // F2 can only come from the second run, because the first one had just the indexes 0 and 1.
  EXPECT_EQ(test::read_text(dir.file("F2")), expected_file(2));
}

}  // namespace
}  // namespace tolx
