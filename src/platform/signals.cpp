#include "platform/signals.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>

namespace tolx {

namespace {

constexpr int kTerminationSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                       SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM};
constexpr int kSignalCount = static_cast<int>(std::size(kTerminationSignals));

// A slot is filled before it is marked in use and marked free before it is
// reused, so a handler never unlinks a half-written name.
// A slot freed by a signal's removal (the break's, which the program
// survives) may be taken by a later file while its first owner still holds
// its number: the number given out carries the slot's round of use, so
// that the first owner's unregister leaves the later file registered.
struct Slot {
  volatile sig_atomic_t in_use = 0;
  int round = 0;  // changed by the program only
  char path[PATH_MAX] = {};
};
constexpr int kRounds = INT_MAX / kMaxTemporaries;
Slot g_slots[kMaxTemporaries];

struct sigaction g_previous[kSignalCount] = {};

// How many holds are in force: a hold inside another (a file put in place
// while its whole set is) ends with the outer one. Changed by the program
// only, read by the handlers.
volatile sig_atomic_t g_held = 0;
volatile sig_atomic_t g_pending = 0;          // the signal that came while held
volatile sig_atomic_t g_removal_pending = 0;  // a removal asked for while held

void chain(int index, int signal_number, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous[index];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signal_number, info, context);
    return;
  }
  if (previous.sa_handler == SIG_IGN) return;
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != nullptr) {
    previous.sa_handler(signal_number);
    return;
  }
  // The default ends the program: by the same signal, as the shell expects.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

extern "C" void remove_and_chain(int signal_number, siginfo_t* info, void* context) {
  if (g_held) {
    g_pending = signal_number;
    return;
  }
  remove_registered_temporaries();
  for (int i = 0; i < kSignalCount; ++i) {
    if (kTerminationSignals[i] == signal_number) chain(i, signal_number, info, context);
  }
}

// Installs the handler where it is not the one in force, keeping what was:
// a handler installed after it (the break handler, the terminal's) chains
// to it or restores it later.
void install_handlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    if (::sigaction(kTerminationSignals[i], nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == remove_and_chain) continue;
    // An ignored signal (nohup) does not end the program: its run goes on
    // and needs its temporaries.
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_sigaction = remove_and_chain;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    if (::sigaction(kTerminationSignals[i], &action, &g_previous[i]) != 0) continue;
  }
}

}  // namespace

int register_temporary(std::string_view host_path) {
  if (host_path.empty() || host_path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kMaxTemporaries; ++i) {
    Slot& slot = g_slots[i];
    if (slot.in_use) continue;
    std::memcpy(slot.path, host_path.data(), host_path.size());
    slot.path[host_path.size()] = '\0';
    slot.round = (slot.round + 1) % kRounds;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.in_use = 1;
    install_handlers();
    return slot.round * kMaxTemporaries + i;
  }
  return -1;
}

void unregister_temporary(int slot) {
  if (slot < 0) return;
  Slot& held = g_slots[slot % kMaxTemporaries];
  if (held.round != slot / kMaxTemporaries) return;  // the slot is another's now
  held.in_use = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void remove_registered_temporaries() {
  if (g_held) {
    g_removal_pending = 1;
    return;
  }
  for (Slot& slot : g_slots) {
    if (slot.in_use) {
      (void)::unlink(slot.path);
      slot.in_use = 0;
    }
  }
}

void hold_termination_signals() {
  if (g_held > 0) {
    g_held = g_held + 1;
    return;
  }
  install_handlers();
  g_pending = 0;
  g_removal_pending = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_held = 1;
}

void release_termination_signals() {
  if (g_held <= 0) return;
  if (g_held > 1) {
    g_held = g_held - 1;
    return;
  }
  g_held = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const int pending = g_pending;
  g_pending = 0;
  if (g_removal_pending) {
    g_removal_pending = 0;
    remove_registered_temporaries();
  }
  if (pending != 0) ::raise(pending);
}

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

std::span<const int> ending_signals() { return kTerminationSignals; }

void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace tolx
