/*
 * Writes straight to the file descriptors with write(2), so nothing waits in a stdio buffer.
 */
#include "platform/standard_output.h"

#include <unistd.h>

#include <cerrno>

namespace tolx {

namespace {

bool write_all(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the text: with 3 of 10 bytes taken, p moves on by 3 and 7 are
    // left for the next round.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool write_standard_output(std::string_view text) { return write_all(STDOUT_FILENO, text); }

bool write_standard_error(std::string_view text) { return write_all(STDERR_FILENO, text); }

bool standard_input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }
bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace tolx
