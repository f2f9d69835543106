// The keyboard of the terminal on standard input: raw bytes read with
// poll(2), so that waiting for a key costs no processor time, and SIGWINCH
// turned into a wake-up through a pipe.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "platform/keyboard.h"

namespace tolx {

namespace {

// Process-wide because a signal handler is given no object. The pipe is made once, stays open when
// a keyboard goes away and serves the next one.
int g_resize_pipe[2] = {-1, -1};

// The handler can run between a failed call and the look at its errno, so it leaves errno as it
// found it.
extern "C" void on_resize(int) {
  const int saved = errno;
  const char byte = 1;
  // The write end does not block, so a full pipe just drops the byte; the bytes already in it wake
  // poll as well.
  ssize_t ignored = ::write(g_resize_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

class TerminalKeyboard final : public Keyboard {
 public:
  TerminalKeyboard() {
    if (g_resize_pipe[0] < 0 && ::pipe(g_resize_pipe) == 0) {
      for (int fd : g_resize_pipe) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &action, &previous_);
  }

  ~TerminalKeyboard() override { ::sigaction(SIGWINCH, &previous_, nullptr); }

  int read_byte(int timeout_ms) override {
    if (closed_) return keyboard_closed;
    for (;;) {
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_resize_pipe[0], POLLIN, 0}};
      const int n = ::poll(fds, g_resize_pipe[0] >= 0 ? 2 : 1, timeout_ms);
      if (n < 0) {
        // SA_RESTART does not cover poll: a SIGWINCH ends it with EINTR, and the next round finds
        // the handler's byte in the pipe.
        if (errno == EINTR) continue;
        closed_ = true;
        return keyboard_closed;
      }
      if (n == 0) return keyboard_timeout;
      // A resize goes before a key; the key stays unread for the next call. Draining the pipe
      // turns several resizes into one keyboard_resized.
      if (g_resize_pipe[0] >= 0 && (fds[1].revents & POLLIN)) {
        char drain[64];
        while (::read(g_resize_pipe[0], drain, sizeof drain) > 0) {
        }
        return keyboard_resized;
      }
      // A hang-up also leads to read, so bytes still waiting are delivered first. Only end of file
      // or a lasting error sets closed_, after which each call returns at once.
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        unsigned char byte = 0;
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        closed_ = true;
        return keyboard_closed;
      }
    }
  }

  void set_signal_keys(bool on) override {
    termios modes{};
    if (::tcgetattr(STDIN_FILENO, &modes) != 0) return;
    // With ISIG on, keys such as Ctrl-C raise signals; with it off they arrive through read_byte
    // as plain bytes. The other modes are written back as read.
    if (on) {
      modes.c_lflag |= ISIG;
    } else {
      modes.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
  }

 private:
  struct sigaction previous_ {};
  bool closed_ = false;
};

class ClosedKeyboard final : public Keyboard {
 public:
  int read_byte(int) override { return keyboard_closed; }
  void set_signal_keys(bool) override {}
};

}  // namespace

std::unique_ptr<Keyboard> make_terminal_keyboard() { return std::make_unique<TerminalKeyboard>(); }

std::unique_ptr<Keyboard> make_closed_keyboard() { return std::make_unique<ClosedKeyboard>(); }

}  // namespace tolx
