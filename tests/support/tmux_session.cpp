#include "support/tmux_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace tolx::test {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPollInterval{20};
constexpr const char* kSessionName = "tolx";
constexpr const char* kTarget = "tolx:0.0";

// Runs the command, keeps the terminal settings from before and after it and
// then its exit status in the directory $1, and ends with that status. The
// status file is written last and whole (by a rename), so once it is there
// everything is. tmux's own record of the status is not enough: now and then
// its server never reaps the pane's process, and the pane stays dead without
// a status. The traps make the wrapper outlive a Ctrl-C, Ctrl-\ or SIGTERM
// sent to the whole pane; being caught rather than ignored, they are reset
// for the command itself.
constexpr const char* kWrapperScript =
    "d=$1; shift; trap : INT QUIT TERM; stty -g > \"$d/before\" 2>/dev/null; \"$@\"; s=$?; "
    "stty -g > \"$d/after\" 2>/dev/null; echo $s > \"$d/status.new\"; "
    "mv \"$d/status.new\" \"$d/status\"; exit $s";

struct Output {
  bool finished = false;  // ended by itself within the time allowed
  int status = -1;
  std::string out;
  std::string err;
};

// Runs argv with standard input from /dev/null and both output streams
// captured, killing it when it has not ended by the deadline. The tmux client
// may leave a server behind that inherited nothing but /dev/null (tmux
// detaches it), so the end of the client, not the end of the pipes, decides.
Output run_bounded(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   milliseconds limit) {
  Output result;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  std::vector<std::string> args_store = argv;
  std::vector<char*> args;
  for (std::string& a : args_store) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_store = env;
  std::vector<char*> envp;
  for (std::string& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Nothing of the test process may reach the server tmux starts.
    if (close_range(3, ~0U, 0) != 0)
      for (int fd = 3; fd < 1024; ++fd) close(fd);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }

  const Clock::time_point deadline = Clock::now() + limit;
  std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int status = 0;
  bool exited = false;
  for (;;) {
    bool open_pipes = false;
    for (const pollfd& p : fds) open_pipes = open_pipes || p.fd >= 0;
    if (!open_pipes && exited) break;
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    if (Clock::now() >= deadline) break;
    // Once the client has ended, only what is already in the pipes counts.
    const int wait_ms = exited ? 0 : 20;
    const int ready = poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      if (exited) break;
      continue;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[8192];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  if (!exited) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  result.finished = exited;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::vector<std::string> split_rows(const std::string& text) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    rows.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return rows;
}

std::vector<std::string> split_fields(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    fields.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!fields.empty()) {
    std::string& last = fields.back();
    while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
  }
  return fields;
}

std::optional<int> to_int(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  return static_cast<int>(value);
}

// An argument for tmux as the text it stands for: tmux ends a command at an
// argument that ends in ';' and reads a closing "\;" as the character itself.
std::string literal_argument(const std::string& text) {
  if (text.empty() || text.back() != ';') return text;
  return text.substr(0, text.size() - 1) + "\\;";
}

// Names tmux's send-keys understands, without modifiers.
bool is_base_key(const std::string& name) {
  static const std::vector<std::string> names = {
      "Enter", "Escape", "Tab",  "BTab", "Space", "BSpace", "Up", "Down",
      "Left",  "Right",  "Home", "End",  "PPage", "NPage",  "IC", "DC",
      "KP/",   "KP*",    "KP-",  "KP+",  "KP.",   "KPEnter"};
  for (const std::string& n : names)
    if (name == n) return true;
  if (name.size() == 3 && name.compare(0, 2, "KP") == 0 && name[2] >= '0' && name[2] <= '9')
    return true;
  if (name.size() >= 2 && name[0] == 'F') {
    const std::optional<int> number = to_int(name.substr(1));
    return number && *number >= 1 && *number <= 12 && name[1] != '0';
  }
  return false;
}

bool is_key_name(const std::string& name) {
  std::size_t at = 0;
  while (name.size() >= at + 3 && name[at + 1] == '-' &&
         (name[at] == 'C' || name[at] == 'M' || name[at] == 'S'))
    at += 2;
  const std::string base = name.substr(at);
  if (at > 0 && base.size() == 1) return base[0] > ' ' && base[0] < 0x7f;
  return is_base_key(base);
}

bool has_terminfo(const std::string& name) {
  std::vector<std::string> dirs;
  if (const char* t = std::getenv("TERMINFO")) dirs.push_back(t);
  if (const char* h = std::getenv("HOME")) dirs.push_back(std::string(h) + "/.terminfo");
  for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) dirs.push_back(d);
  char hashed[3];
  std::snprintf(hashed, sizeof hashed, "%02x", static_cast<unsigned char>(name[0]));
  for (const std::string& d : dirs) {
    if (std::filesystem::exists(d + "/" + name.substr(0, 1) + "/" + name)) return true;
    if (std::filesystem::exists(d + "/" + hashed + "/" + name)) return true;
  }
  return false;
}

// The environment of the tmux client, and so of the server and the pane:
// the test's own, without what would tell the program about another
// terminal or change how it runs.
std::vector<std::string> session_environment() {
  static const char* const dropped[] = {"TMUX",   "TMUX_PANE", "TMUX_TMPDIR", "LINES",   "COLUMNS",
                                        "TOLVID", "NOLOCKS",   "LANG",        "LANGUAGE"};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool drop = name.compare(0, 3, "LC_") == 0;
    for (const char* d : dropped) drop = drop || name == d;
    if (!drop) env.push_back(entry);
  }
  env.push_back("LANG=C.UTF-8");
  return env;
}

// Applies the parameters of one SGR sequence to cell.
void apply_sgr(const std::string& params, StyledCell& cell) {
  std::vector<int> p;
  for (const std::string& field : split_fields(params, ';')) {
    // Sub-parameters (4:3 for a curly underline) mean nothing here.
    const std::string main = field.substr(0, field.find(':'));
    p.push_back(main.empty() ? 0 : to_int(main).value_or(-1));
  }
  for (std::size_t i = 0; i < p.size(); ++i) {
    const int v = p[i];
    if (v == 0) {
      cell = StyledCell{};
    } else if (v == 1) {
      cell.bold = true;
    } else if (v == 4) {
      cell.underline = true;
    } else if (v == 24) {
      cell.underline = false;
    } else if (v == 5) {
      cell.blink = true;
    } else if (v == 7) {
      cell.reverse = true;
    } else if (v == 22) {
      cell.bold = false;
    } else if (v == 25) {
      cell.blink = false;
    } else if (v == 27) {
      cell.reverse = false;
    } else if (v >= 30 && v <= 37) {
      cell.fg = v - 30;
    } else if (v == 39) {
      cell.fg = ansi::kDefault;
    } else if (v >= 40 && v <= 47) {
      cell.bg = v - 40;
    } else if (v == 49) {
      cell.bg = ansi::kDefault;
    } else if (v >= 90 && v <= 97) {
      cell.fg = v - 90 + ansi::kBright;
    } else if (v >= 100 && v <= 107) {
      cell.bg = v - 100 + ansi::kBright;
    } else if ((v == 38 || v == 48) && i + 1 < p.size()) {
      int colour = ansi::kDefault;
      if (p[i + 1] == 5 && i + 2 < p.size()) {
        colour = p[i + 2];
        i += 2;
      } else if (p[i + 1] == 2 && i + 4 < p.size()) {
        colour = ansi::kRgb | (p[i + 2] & 0xff) << 16 | (p[i + 3] & 0xff) << 8 | (p[i + 4] & 0xff);
        i += 4;
      } else {
        ++i;
      }
      (v == 38 ? cell.fg : cell.bg) = colour;
    }
  }
}

// True while pid runs; a process that has ended but is not yet reaped (the
// server is no child of ours) counts as ended.
bool process_running(int pid) {
  if (kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // pid (name) state ...; the name may hold blanks and parentheses.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

bool tmux_available() {
  static const bool available = [] {
    const Output v = run_bounded({"tmux", "-V"}, session_environment(), milliseconds{5000});
    if (!v.finished || v.status != 0) return false;
    // "tmux 3.3a", "tmux next-3.4"
    std::size_t at = v.out.find_first_of("0123456789");
    if (at == std::string::npos) return false;
    const double version = std::strtod(v.out.c_str() + at, nullptr);
    return version >= 3.3 - 1e-9;
  }();
  return available;
}

std::string default_terminal_type() {
  return has_terminfo("screen-256color") ? "screen-256color" : "screen";
}

const StyledCell& StyledScreen::at(int row, int column) const {
  return rows.at(static_cast<std::size_t>(row - 1)).at(static_cast<std::size_t>(column - 1));
}

std::string StyledScreen::text(int row) const {
  std::string line;
  for (const StyledCell& c : rows.at(static_cast<std::size_t>(row - 1))) line += c.text;
  return line;
}

StyledScreen parse_styled_capture(const std::string& capture, int columns, int rows) {
  StyledScreen screen;
  screen.rows.assign(static_cast<std::size_t>(rows),
                     std::vector<StyledCell>(static_cast<std::size_t>(columns)));
  // tmux writes only the changes of style, and they carry over from one row
  // to the next.
  StyledCell pen;
  std::size_t row = 0;
  std::size_t column = 0;
  std::size_t i = 0;
  while (i < capture.size() && row < screen.rows.size()) {
    const unsigned char c = static_cast<unsigned char>(capture[i]);
    if (c == '\n') {
      ++row;
      column = 0;
      ++i;
    } else if (c == 0x1b && i + 1 < capture.size() && capture[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < capture.size() && !(capture[end] >= 0x40 && capture[end] <= 0x7e)) ++end;
      if (end < capture.size() && capture[end] == 'm')
        apply_sgr(capture.substr(i + 2, end - i - 2), pen);
      i = end + 1;
    } else if (c == 0x1b && i + 1 < capture.size() && capture[i + 1] == ']') {
      // An operating system command, up to BEL or ESC backslash.
      std::size_t end = i + 2;
      while (end < capture.size() && capture[end] != '\a' &&
             !(capture[end] == 0x1b && end + 1 < capture.size() && capture[end + 1] == '\\'))
        ++end;
      i = end + (end < capture.size() && capture[end] == 0x1b ? 2 : 1);
    } else if (c == 0x1b) {
      i += 2;
    } else {
      const std::size_t length = std::min(utf8_length(c), capture.size() - i);
      if (column < screen.rows[row].size()) {
        StyledCell cell = pen;
        cell.text = capture.substr(i, length);
        screen.rows[row][column] = cell;
      }
      ++column;
      i += length;
    }
  }
  return screen;
}

TmuxSession::TmuxSession(const std::vector<std::string>& command, const std::string& directory,
                         const TmuxOptions& options)
    : socket_(dir_.file("tmux.socket")), env_(session_environment()) {
  if (command.empty()) {
    error_ = "no command";
    return;
  }
  // A Unix socket name has room for little more than 100 bytes.
  if (socket_.size() > 100) {
    error_ = "temporary directory name too long for a socket: " + socket_;
    return;
  }
  std::error_code ec;
  const std::string work_dir = std::filesystem::absolute(directory, ec).string();
  // tmux would quietly start the program somewhere else.
  if (!std::filesystem::is_directory(work_dir, ec)) {
    error_ = "no directory " + directory;
    return;
  }
  const std::string term = options.term.empty() ? default_terminal_type() : options.term;
  // One command list, so that the options hold before the program starts.
  std::vector<std::string> args = {"start-server", ";"};
  args.insert(args.end(), {"set-option", "-g", "default-terminal", term, ";"});
  args.insert(args.end(), {"set-option", "-g", "remain-on-exit", "on", ";"});
  // Without this tmux writes a line about the dead pane, scrolling the last
  // screen up.
  args.insert(args.end(), {"set-option", "-g", "remain-on-exit-format", "", ";"});
  args.insert(args.end(), {"new-session", "-d", "-s", kSessionName, "-x",
                           std::to_string(options.columns), "-y", std::to_string(options.rows),
                           "-c", work_dir, "-e", "LANG=C.UTF-8", "-e", "LC_ALL=C.UTF-8"});
  for (const std::string& e : options.env) {
    args.push_back("-e");
    args.push_back(e);
    // A new session takes PATH from the client that makes it, whatever -e
    // says: the client gets it too.
    if (e.compare(0, 5, "PATH=") == 0) {
      for (std::string& mine : env_)
        if (mine.compare(0, 5, "PATH=") == 0) mine = e;
      if (std::find(env_.begin(), env_.end(), e) == env_.end()) env_.push_back(e);
    }
  }
  args.insert(args.end(), {"--", "/bin/sh", "-c", kWrapperScript, "tolx-session", dir_.path()});
  args.insert(args.end(), command.begin(), command.end());
  started_ = tmux(args);
}

TmuxSession::~TmuxSession() {
  // A start that failed half way may still have left a server.
  if (!std::filesystem::exists(socket_)) return;
  std::string out;
  std::optional<int> server_pid;
  if (tmux({"display-message", "-p", "-t", kTarget, "#{pane_dead}|#{pane_pid}|#{pid}"}, &out)) {
    const std::vector<std::string> f = split_fields(out, '|');
    if (f.size() == 3) {
      server_pid = to_int(f[2]);
      // The program may ignore the hangup that closing its terminal sends.
      // The pane's shell leads the process group of everything in the pane;
      // the server has not reaped it while the pane is alive.
      const std::optional<int> pane_pid = to_int(f[1]);
      if (f[0] != "1" && pane_pid && *pane_pid > 1) kill(-*pane_pid, SIGKILL);
    }
  }
  tmux({"kill-server"});
  if (server_pid && *server_pid > 1) {
    const Clock::time_point deadline = Clock::now() + milliseconds{2000};
    while (process_running(*server_pid) && Clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds{5});
    if (process_running(*server_pid)) kill(*server_pid, SIGKILL);
  }
}

bool TmuxSession::tmux(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv = {"tmux", "-S", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  const Output r = run_bounded(argv, env_, kCommandWait);
  if (!r.finished) {
    error_ = "tmux " + args.front() + " did not end in time";
    return false;
  }
  if (r.status != 0) {
    error_ = "tmux " + args.front() + " failed: " + r.err;
    return false;
  }
  if (out != nullptr) *out = r.out;
  return true;
}

bool TmuxSession::type(const std::string& text) {
  if (!started_) return false;
  if (text.empty()) return true;
  return tmux({"send-keys", "-t", kTarget, "-l", "--", literal_argument(text)});
}

bool TmuxSession::key(const std::string& name) {
  if (!started_) return false;
  if (!is_key_name(name)) {
    ADD_FAILURE() << "unknown key name \"" << name << "\"";
    return false;
  }
  return tmux({"send-keys", "-t", kTarget, literal_argument(name)});
}

bool TmuxSession::keys(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (!key(name)) return false;
  return true;
}

std::vector<std::string> TmuxSession::capture() {
  std::string out;
  if (!started_ || !tmux({"capture-pane", "-p", "-t", kTarget}, &out)) return {};
  return split_rows(out);
}

StyledScreen TmuxSession::capture_with_attributes() {
  std::string size;
  std::string out;
  if (!started_ ||
      !tmux({"display-message", "-p", "-t", kTarget, "#{pane_width}|#{pane_height}"}, &size) ||
      !tmux({"capture-pane", "-p", "-e", "-N", "-t", kTarget}, &out))
    return {};
  const std::vector<std::string> f = split_fields(size, '|');
  const int columns = f.size() == 2 ? to_int(f[0]).value_or(0) : 0;
  const int rows = f.size() == 2 ? to_int(f[1]).value_or(0) : 0;
  return parse_styled_capture(out, columns, rows);
}

std::string TmuxSession::dump() {
  const std::vector<std::string> rows = capture();
  if (rows.empty()) return "(no screen: " + error_ + ")\n";
  std::string text = "screen:\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    char number[24];
    std::snprintf(number, sizeof number, "%2zu|", i + 1);
    text += number + rows[i] + "\n";
  }
  return text;
}

bool TmuxSession::wait_for(const std::string& text, milliseconds timeout) {
  return wait_for(
      [&text](const std::vector<std::string>& rows) {
        for (const std::string& row : rows)
          if (row.find(text) != std::string::npos) return true;
        return false;
      },
      timeout);
}

bool TmuxSession::wait_for(const std::function<bool(const std::vector<std::string>&)>& predicate,
                           milliseconds timeout) {
  if (!started_) return false;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const std::vector<std::string> rows = capture();
    if (!rows.empty() && predicate(rows)) return true;
    // An ended program changes nothing more: one last look, then give up.
    if (exit_status()) {
      const std::vector<std::string> last = capture();
      return !last.empty() && predicate(last);
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::optional<int> TmuxSession::poll_exit() {
  if (!started_) return std::nullopt;
  std::string recorded = read_text(dir_.file("status"));
  while (!recorded.empty() && recorded.back() == '\n') recorded.pop_back();
  if (const std::optional<int> status = to_int(recorded)) return status;
  // Without the file the wrapper itself was killed; tmux may know how.
  std::string out;
  if (!tmux({"display-message", "-p", "-t", kTarget,
             "#{pane_dead}|#{pane_dead_status}|#{pane_dead_signal}"},
            &out))
    return std::nullopt;
  const std::vector<std::string> f = split_fields(out, '|');
  if (f.size() != 3 || f[0] != "1") return std::nullopt;
  if (const std::optional<int> status = to_int(f[1])) return status;
  if (const std::optional<int> signal = to_int(f[2])) return 128 + *signal;
  return std::nullopt;
}

std::optional<int> TmuxSession::exit_status() { return poll_exit(); }

std::optional<int> TmuxSession::wait_until_exit(milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (const std::optional<int> status = poll_exit()) return status;
    if (!started_ || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string TmuxSession::terminal_change() {
  if (!exit_status()) return "the program has not ended";
  const std::string before = read_text(dir_.file("before"));
  const std::string after = read_text(dir_.file("after"));
  if (before.empty() || after.empty()) return "the terminal settings were not recorded";
  if (before == after) return {};
  return "terminal settings before: " + before + "terminal settings after:  " + after;
}

bool TmuxSession::terminal_restored() { return terminal_change().empty(); }

std::optional<CursorPosition> TmuxSession::cursor() {
  std::string out;
  if (!started_ ||
      !tmux({"display-message", "-p", "-t", kTarget, "#{cursor_x}|#{cursor_y}|#{cursor_flag}"},
            &out))
    return std::nullopt;
  const std::vector<std::string> f = split_fields(out, '|');
  if (f.size() != 3) return std::nullopt;
  const std::optional<int> x = to_int(f[0]);
  const std::optional<int> y = to_int(f[1]);
  if (!x || !y) return std::nullopt;
  return CursorPosition{*y + 1, *x + 1, f[2] == "1"};
}

bool TmuxSession::record_output(const std::string& path) {
  if (!started_) return false;
  std::string quoted = "'";
  for (char c : path) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return tmux({"pipe-pane", "-o", "-t", kTarget, "cat >> " + quoted});
}

bool TmuxSession::resize(int columns, int rows) {
  if (!started_) return false;
  return tmux({"resize-window", "-t", kSessionName, "-x", std::to_string(columns), "-y",
               std::to_string(rows)});
}

}  // namespace tolx::test
