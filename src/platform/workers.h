// Worker threads for work that may run side by side but whose file
// operations must stay on one thread.
//
// The file system and what sits over it (the device-error box asks the
// user on the screen, a break makes the calls fail, tests inject faults)
// are made for one thread. A WorkerGroup runs tasks on worker threads and
// hands each of them `files()`, a file system whose every call is made, in
// turn, by the thread that runs the group, on the file system the group was
// given. So the screen, the user's answers and every host file operation
// stay on that one thread, and the workers only compute on memory they were
// given. Large reads and writes keep the hand-over rare.
//
// Signals from outside (a break, a termination) are blocked on the worker
// threads, so that their handlers run on the program's own threads.
//
// An end of the program while a group runs (an abort in the device-error
// box ends it through std::exit) first stops the workers: from then on
// their file calls fail at once without reaching the file system, and the
// exit waits until every worker has ended, so that nothing the program is
// tearing down is still in use. Files a stopped task had open stay as they
// were.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/file_system.h"

namespace tolx {

inline constexpr unsigned kMaxWorkerThreads = 64;
// The thread count a TOLX_THREADS text asks for: 0 when text is null, empty
// or not a whole number from 1 up; a larger number is cut to kMaxWorkerThreads.
unsigned worker_threads_from_text(const char* text);
// The processors this process may run on (taskset narrows them), else those
// the host has: at least 1, at most kMaxWorkerThreads.
unsigned processor_count();

class WorkerGroup {
 public:
  // task(index, slot) runs task number index (0 .. count-1) on the worker
  // thread numbered slot (0 .. threads-1; one task at a time per slot, so a
  // task may use memory set aside for its slot). Its result is handed to
  // `ended` on the group's thread; non-zero stops the group.
  using Task = std::function<int(std::size_t index, unsigned slot)>;
  using Started = std::function<void(std::size_t index)>;
  using Ended = std::function<void(std::size_t index, int result)>;

  explicit WorkerGroup(FileSystem& target);
  ~WorkerGroup();
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  // Runs task 0 .. count-1 in index order, at most `threads` at a time, and
  // makes the workers' file calls until every started task has ended.
  // started(index) is called (on this thread) before a task begins, ended
  // (index, result) after it returned. Once a task fails, or request_stop()
  // was called, no further task starts. When one thread is asked for, or no
  // worker thread can be started, the tasks run here, one after another, and
  // files() makes their calls at once. Returns the number of tasks that
  // ended with a non-zero result or were never started.
  std::size_t run(std::size_t count, unsigned threads, const Task& task,
                  const Started& started = {}, const Ended& ended = {});

  // The file system for the tasks: a worker's call is made by the group's
  // thread, a call of the group's thread itself (or one made while no run()
  // is under way) at once. It may be taken before run() and kept.
  FileSystem& files();
  // Makes operation(file system) on the group's thread, over the file system
  // the group was given, as one request: for a worker, a sequence of calls
  // (a seek and its read) that costs one hand-over. At once on the group's
  // thread or while no run() is under way. Returns operation's result, or
  // `failed` when the program is ending.
  int call(const std::function<int(FileSystem&)>& operation, int failed = fs_general_failure);
  // True once a task failed or request_stop() was called; running tasks
  // check it to end early.
  bool stop_requested() const;
  void request_stop();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tolx
