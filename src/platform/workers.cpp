// Worker threads whose file calls are made by the thread that runs them.
//
// A worker's call becomes a request in the group's queue; the group's thread
// takes the requests one by one, makes the call on the target and wakes the
// worker with the result. The same thread hands out the tasks and collects
// their results, so every callback runs there too.
#include "platform/workers.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tolx {

unsigned worker_threads_from_text(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  unsigned long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    value = value * 10 + static_cast<unsigned long>(*c - '0');
    if (value > kMaxWorkerThreads) value = kMaxWorkerThreads;
  }
  return static_cast<unsigned>(value);
}

unsigned processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned cores = 0;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  if (cores == 0) cores = 1;
  return cores > kMaxWorkerThreads ? kMaxWorkerThreads : cores;
}

namespace {

// The file system the workers see: each call is handed to the group's
// thread (made directly when that thread calls it itself).
class RelayFileSystem final : public FileSystem {
 public:
  RelayFileSystem(WorkerGroup::State& state, FileSystem& target) : state_(state), target_(target) {}

  int create(std::string_view path, FileHandle& handle) override {
    handle = kNoHandle;
    return relay(int{fs_write_fault}, [&] { return target_.create(path, handle); });
  }
  int open(std::string_view path, OpenMode mode, FileHandle& handle) override {
    handle = kNoHandle;
    return relay(int{fs_read_fault}, [&] { return target_.open(path, mode, handle); });
  }
  int read(FileHandle handle, void* buffer, std::size_t n, std::size_t& got) override {
    got = 0;
    return relay(int{fs_read_fault}, [&] { return target_.read(handle, buffer, n, got); });
  }
  int write(FileHandle handle, const void* buffer, std::size_t n, std::size_t& written) override {
    written = 0;
    return relay(int{fs_write_fault}, [&] { return target_.write(handle, buffer, n, written); });
  }
  int seek(FileHandle handle, std::int64_t offset, SeekFrom from, std::int64_t& position) override {
    return relay(int{fs_write_fault}, [&] { return target_.seek(handle, offset, from, position); });
  }
  int close(FileHandle handle) override {
    return relay(int{fs_write_fault}, [&] { return target_.close(handle); });
  }
  int remove(std::string_view path) override {
    return relay(int{fs_write_fault}, [&] { return target_.remove(path); });
  }
  int rename(std::string_view from, std::string_view to) override {
    return relay(int{fs_write_fault}, [&] { return target_.rename(from, to); });
  }
  int list_directory(std::string_view path, std::vector<std::string>& names) override {
    return relay(int{fs_read_fault}, [&] { return target_.list_directory(path, names); });
  }
  int lock_directory(std::string_view path, int& token) override {
    token = -1;
    return relay(int{fs_write_fault}, [&] { return target_.lock_directory(path, token); });
  }
  void unlock_directory(int token) override {
    relay(0, [&] {
      target_.unlock_directory(token);
      return 0;
    });
  }
  int link(std::string_view existing, std::string_view new_name) override {
    return relay(int{fs_write_fault}, [&] { return target_.link(existing, new_name); });
  }
  int get_attributes(std::string_view path, std::uint8_t& attributes) override {
    return relay(int{fs_read_fault}, [&] { return target_.get_attributes(path, attributes); });
  }
  int find_first(std::string_view pattern, std::uint8_t attributes, FindState& state,
                 FindData& found) override {
    return relay(int{fs_read_fault},
                 [&] { return target_.find_first(pattern, attributes, state, found); });
  }
  int find_next(FindState& state, FindData& found) override {
    return relay(int{fs_read_fault}, [&] { return target_.find_next(state, found); });
  }
  int get_current_directory(std::string& directory) override {
    return relay(int{fs_read_fault}, [&] { return target_.get_current_directory(directory); });
  }
  int set_current_directory(std::string_view path) override {
    return relay(int{fs_read_fault}, [&] { return target_.set_current_directory(path); });
  }
  char current_drive() override {
    return relay('C', [&] { return target_.current_drive(); });
  }
  void disk_reset() override {
    relay(0, [&] {
      target_.disk_reset();
      return 0;
    });
  }
  LocalDateTime local_now() override {
    return relay(LocalDateTime{}, [&] { return target_.local_now(); });
  }
  int resolve(std::string_view path, std::string& host_path) override {
    return relay(int{fs_read_fault}, [&] { return target_.resolve(path, host_path); });
  }
  std::string last_error_text() override {
    return relay(std::string(), [&] { return target_.last_error_text(); });
  }
  void clear_last_error() override {
    relay(0, [&] {
      target_.clear_last_error();
      return 0;
    });
  }
  int identify(std::string_view path, FileIdentity& identity) override {
    return relay(int{fs_read_fault}, [&] { return target_.identify(path, identity); });
  }
  int identify_handle(FileHandle handle, FileIdentity& identity) override {
    return relay(int{fs_read_fault}, [&] { return target_.identify_handle(handle, identity); });
  }
  int create_new(std::string_view path, unsigned mode, FileHandle& handle) override {
    handle = kNoHandle;
    return relay(int{fs_write_fault}, [&] { return target_.create_new(path, mode, handle); });
  }
  int sync(FileHandle handle) override {
    return relay(int{fs_write_fault}, [&] { return target_.sync(handle); });
  }
  int sync_directory(std::string_view path) override {
    return relay(int{fs_write_fault}, [&] { return target_.sync_directory(path); });
  }
  int copy_mode(std::string_view from, std::string_view to, unsigned keep) override {
    return relay(int{fs_write_fault}, [&] { return target_.copy_mode(from, to, keep); });
  }
  int lock_exclusive(FileHandle handle) override {
    return relay(int{fs_write_fault}, [&] { return target_.lock_exclusive(handle); });
  }

 private:
  template <class R, class Call>
  R relay(R failed, Call&& call);

  WorkerGroup::State& state_;
  FileSystem& target_;
};

// A worker's call waiting for the group's thread.
struct Request {
  std::function<void()> call;
  bool done = false;
  std::condition_variable answered;  // the worker waits here for the call to be made
};

}  // namespace

struct WorkerGroup::State {
  State(FileSystem& t) : target(t), relay(*this, t) {}

  struct Slot {
    std::thread thread;
    bool has_task = false;
    std::size_t index = 0;
    // The worker waits here for a task; each waiter has its own, so that a
    // hand-over wakes only the thread it is for.
    std::unique_ptr<std::condition_variable> wake = std::make_unique<std::condition_variable>();
  };

  // True when the calling thread makes its calls itself.
  bool direct() const { return inline_run || !running || std::this_thread::get_id() == owner; }
  // Queues the call and waits for it; false when the program is ending.
  bool post(std::function<void()> call);
  void work(unsigned slot);
  // Wakes every waiting worker (under the lock). Once the program is ending
  // a request waiting for its call is given up: its worker goes on as soon
  // as it wakes, and the request is forgotten here.
  void wake_all() {
    for (Request* r : requests) r->answered.notify_all();
    if (in_flight != nullptr) in_flight->answered.notify_all();
    if (exiting) {
      requests.clear();
      in_flight = nullptr;
    }
    for (auto& slot : slots) slot.wake->notify_all();
  }

  FileSystem& target;
  RelayFileSystem relay;
  std::mutex m;
  std::condition_variable serve_cv;  // the group's thread waits for requests and results
  std::deque<Request*> requests;
  Request* in_flight = nullptr;  // the request whose call the group's thread is making
  std::deque<std::pair<std::size_t, int>> finished;
  std::vector<Slot> slots;
  const Task* task = nullptr;
  std::thread::id owner;
  bool running = false;     // run() is under way
  bool inline_run = false;  // tasks run on the group's thread
  bool shutting_down = false;
  bool exiting = false;  // the program is ending: calls fail at once
  std::atomic<bool> stop{false};
};

namespace {

// The group whose run() is under way, for the end-of-program guard.
std::atomic<WorkerGroup::State*> g_running{nullptr};
thread_local WorkerGroup::State* t_worker_of = nullptr;

// Runs at program end (std::exit): the workers of a running group are told
// to stop and waited for before anything they use is torn down.
void stop_running_group() {
  WorkerGroup::State* s = g_running.load();
  if (s == nullptr) return;
  std::unique_lock lock(s->m);
  s->exiting = true;
  s->stop = true;
  s->wake_all();
  if (t_worker_of == s) return;  // an end called from a task: nothing to wait for
  s->serve_cv.wait(lock, [s] {
    for (const auto& slot : s->slots)
      if (slot.has_task) return false;
    return true;
  });
  s->shutting_down = true;
  s->wake_all();
  lock.unlock();
  for (auto& slot : s->slots)
    if (slot.thread.joinable()) slot.thread.join();
}

template <class R, class Call>
R RelayFileSystem::relay(R failed, Call&& call) {
  if (state_.direct()) return call();
  R result = failed;
  if (!state_.post([&] { result = call(); })) return failed;
  return result;
}

}  // namespace

bool WorkerGroup::State::post(std::function<void()> call) {
  Request request;
  request.call = std::move(call);
  std::unique_lock lock(m);
  if (exiting) return false;
  requests.push_back(&request);
  serve_cv.notify_one();
  request.answered.wait(lock, [&] { return request.done || exiting; });
  return request.done;
}

void WorkerGroup::State::work(unsigned slot_number) {
  t_worker_of = this;
  std::unique_lock lock(m);
  for (;;) {
    Slot& slot = slots[slot_number];
    slot.wake->wait(lock, [&] { return slot.has_task || shutting_down || exiting; });
    if (!slot.has_task) break;
    const std::size_t index = slot.index;
    lock.unlock();
    int result = -1;
    try {
      result = (*task)(index, slot_number);
    } catch (const std::bad_alloc&) {
      result = -1;  // no memory for the task: it failed, and the group stops
    }
    lock.lock();
    slots[slot_number].has_task = false;
    finished.emplace_back(index, result);
    serve_cv.notify_all();
  }
}

WorkerGroup::WorkerGroup(FileSystem& target) : state_(std::make_unique<State>(target)) {}

WorkerGroup::~WorkerGroup() = default;

FileSystem& WorkerGroup::files() { return state_->relay; }

int WorkerGroup::call(const std::function<int(FileSystem&)>& operation, int failed) {
  State& s = *state_;
  if (s.direct()) return operation(s.target);
  int result = failed;
  if (!s.post([&] { result = operation(s.target); })) return failed;
  return result;
}

bool WorkerGroup::stop_requested() const { return state_->stop.load(); }

void WorkerGroup::request_stop() { state_->stop = true; }

std::size_t WorkerGroup::run(std::size_t count, unsigned threads, const Task& task,
                             const Started& started, const Ended& ended) {
  State& s = *state_;
  s.task = &task;
  s.owner = std::this_thread::get_id();
  s.shutting_down = false;
  s.exiting = false;
  s.stop = false;
  s.slots.clear();
  s.requests.clear();
  s.finished.clear();
  std::size_t failures = 0;
  std::size_t next = 0;

  const std::size_t wanted = std::min<std::size_t>(threads, count);
  if (wanted >= 2) {
    static std::once_flag guard;
    std::call_once(guard, [] { std::atexit(stop_running_group); });
    s.slots.resize(wanted);
    s.running = true;
    g_running = &s;
    // The workers start with the signals that come from outside blocked, so
    // that a break or a termination is handled on the program's own threads.
    sigset_t outside;
    sigset_t before;
    sigfillset(&outside);
    for (int synchronous : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
      sigdelset(&outside, synchronous);
    const bool masked = ::pthread_sigmask(SIG_BLOCK, &outside, &before) == 0;
    std::size_t made = 0;
    for (; made < wanted; ++made) {
      try {
        s.slots[made].thread = std::thread([&s, made] { s.work(static_cast<unsigned>(made)); });
      } catch (const std::system_error&) {
        break;  // the host has no more threads to give: the slots made so far do
      } catch (const std::bad_alloc&) {
        break;  // nor the memory for one
      }
    }
    if (masked) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    s.slots.resize(made);
    if (made == 0) {
      s.running = false;
      g_running = nullptr;
    }
  }

  if (s.slots.empty()) {
    // One after another on this thread, with the target itself as files().
    s.inline_run = true;
    for (; next < count && !s.stop; ++next) {
      if (started) started(next);
      const int result = task(next, 0);
      if (result != 0) {
        ++failures;
        s.stop = true;
      }
      if (ended) ended(next, result);
    }
    s.inline_run = false;
    return failures + (count - next);
  }

  std::unique_lock lock(s.m);
  std::size_t busy = 0;
  for (;;) {
    for (std::size_t k = 0; k < s.slots.size() && next < count && !s.stop; ++k) {
      if (s.slots[k].has_task) continue;
      const std::size_t index = next++;
      if (started) {
        lock.unlock();
        started(index);
        lock.lock();
      }
      s.slots[k].index = index;
      s.slots[k].has_task = true;
      ++busy;
      s.slots[k].wake->notify_one();
    }
    if (busy == 0 && (s.stop || next == count)) break;
    s.serve_cv.wait(lock, [&] { return !s.requests.empty() || !s.finished.empty(); });
    while (!s.requests.empty()) {
      Request* request = s.requests.front();
      s.requests.pop_front();
      s.in_flight = request;
      lock.unlock();
      request->call();
      lock.lock();
      s.in_flight = nullptr;
      request->done = true;
      // Under the lock: the worker may not go on (and end its request)
      // before the notification is made.
      request->answered.notify_one();
    }
    while (!s.finished.empty()) {
      const auto [index, result] = s.finished.front();
      s.finished.pop_front();
      --busy;
      if (result != 0) {
        ++failures;
        s.stop = true;
      }
      if (ended) {
        lock.unlock();
        ended(index, result);
        lock.lock();
      }
    }
  }
  s.shutting_down = true;
  s.wake_all();
  lock.unlock();
  for (auto& slot : s.slots)
    if (slot.thread.joinable()) slot.thread.join();
  s.slots.clear();
  s.running = false;
  g_running = nullptr;
  return failures + (count - next);
}

}  // namespace tolx
