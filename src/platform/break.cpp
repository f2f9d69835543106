#include "platform/break.h"

#include <signal.h>

namespace tolx {

namespace {

volatile sig_atomic_t g_break = 0;
bool g_installed = false;
struct sigaction g_previous {};

void on_break(int) { g_break = 1; }

}  // namespace

void install_break_handler() {
  g_break = 0;
  if (g_installed) return;
  struct sigaction action {};
  action.sa_handler = on_break;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, &g_previous) == 0) g_installed = true;
}

void restore_break_handler() {
  if (!g_installed) return;
  sigaction(SIGINT, &g_previous, nullptr);
  g_installed = false;
}

bool break_requested() { return g_break != 0; }

void clear_break_request() { g_break = 0; }

}  // namespace tolx
