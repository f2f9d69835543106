// Runs a program in a real terminal for end-to-end tests of the full-screen
// form: a detached tmux session on a server of its own, fed with keys and read
// back as text or as coloured cells.
//
// Each session starts its own tmux server on a socket inside a private
// temporary directory and without any configuration file, so tests never see
// or touch a user's tmux and any number of them can run at once. The pane is
// 80x25 by default and stays on screen after the program ends, so the last
// screen and the exit status can still be read. Every call is bounded in time.
//
// Typical use:
//   TOLX_REQUIRE_TOOL(test::tmux_available(), "tmux 3.3 or later");
//   test::TmuxSession s({test::tolx_binary()}, dir.path());
//   ASSERT_TRUE(s.started()) << s.error();
//   ASSERT_TRUE(s.wait_for("Input type")) << s.dump();
//   s.key("Enter");
//   EXPECT_EQ(s.wait_until_exit(), 0);
//   EXPECT_TRUE(s.terminal_restored());
//
// A lone Escape is told apart from the start of an escape sequence by time:
// after key("Escape"), wait for its effect on the screen before sending the
// next key, or the program may read both as one sequence.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tolx::test {

// True when a tmux of version 3.3 or later is on PATH (the sessions rely on
// its remain-on-exit-format option).
bool tmux_available();

// "screen-256color" when its terminfo entry is installed, else "screen".
std::string default_terminal_type();

// Colour values of StyledCell::fg and bg: the terminal's default colour, the
// palette indexes 0..255 (0..7 the basic colours, 8..15 their bright forms)
// and 24-bit colours as kRgb | 0xRRGGBB.
namespace ansi {
inline constexpr int kDefault = -1;
inline constexpr int kBlack = 0;
inline constexpr int kRed = 1;
inline constexpr int kGreen = 2;
inline constexpr int kYellow = 3;
inline constexpr int kBlue = 4;
inline constexpr int kMagenta = 5;
inline constexpr int kCyan = 6;
inline constexpr int kWhite = 7;
inline constexpr int kBright = 8;  // added to a basic colour
inline constexpr int kRgb = 1 << 24;
}  // namespace ansi

// One character cell of the pane.
struct StyledCell {
  std::string text = " ";  // one UTF-8 encoded character
  int fg = ansi::kDefault;
  int bg = ansi::kDefault;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  bool underline = false;
};

// The visible pane with the attributes of every cell. Each row has one cell
// per column; cells the program never wrote, and blanks after the last
// character tmux keeps on a row, read as blanks in the default colours.
// Each character counts as one column (double-width characters are not told
// apart).
struct StyledScreen {
  std::vector<std::vector<StyledCell>> rows;

  // REQUIRES: 1 <= row <= rows.size(), 1 <= column <= width of the pane.
  const StyledCell& at(int row, int column) const;
  // The characters of a row, 1-based, trailing blanks kept.
  std::string text(int row) const;
};

// Turns the output of "capture-pane -p -e" into cells, interpreting the SGR
// sequences in it (0, 1, 4, 5, 7, 22, 24, 25, 27, 30-39, 40-49, 90-97,
// 100-107 and the 38/48 forms). Other attributes and other escape sequences are skipped.
StyledScreen parse_styled_capture(const std::string& capture, int columns, int rows);

struct CursorPosition {
  int row = 0;     // 1-based
  int column = 0;  // 1-based
  bool visible = false;
};

struct TmuxOptions {
  // "NAME=value" entries added to the program's environment, after
  // LANG=C.UTF-8 and LC_ALL=C.UTF-8 (so they can override those). LINES,
  // COLUMNS, TOLVID, NOLOCKS and tmux's own variables are removed from the
  // environment the program inherits.
  std::vector<std::string> env;
  // TERM inside the pane; empty means default_terminal_type().
  std::string term;
  int columns = 80;
  int rows = 25;
};

class TmuxSession {
 public:
  // Default bound of the waits: ample for a program that responds normally on
  // a loaded machine under the sanitizers.
  static constexpr std::chrono::milliseconds kWait{10000};
  // Bound of a single tmux command.
  static constexpr std::chrono::milliseconds kCommandWait{10000};

  // Starts command (program path and arguments, run without a shell) in a new
  // detached session, in the working directory given. The program runs under
  // a small /bin/sh wrapper that records the terminal settings (stty -g) just
  // before it starts and just after it ends, then its exit status. The
  // wrapper survives Ctrl-C, Ctrl-\ and a SIGTERM sent to the whole pane (the
  // program itself gets them as usual), so a program killed by a signal
  // still ends with a status of 128 + the signal number.
  // REQUIRES: tmux_available(), command not empty, directory exists.
  TmuxSession(const std::vector<std::string>& command, const std::string& directory,
              const TmuxOptions& options = {});
  // Kills the program, the tmux server and its socket: nothing is left
  // running.
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // False when the session could not be started; error() then says why. The
  // other operations of a session that did not start do nothing and report
  // failure.
  bool started() const { return started_; }
  const std::string& error() const { return error_; }

  // Sends text as literal characters (UTF-8), with no key names interpreted.
  bool type(const std::string& text);
  // Sends one named key, in tmux's names: Enter, Escape, Tab, BTab (Shift-Tab),
  // Space, BSpace, Up, Down, Left, Right, Home, End, PPage, NPage, IC (Insert),
  // DC (Delete), F1..F12, the keypad keys KP0..KP9, KP/, KP*, KP-, KP+, KP.,
  // KPEnter, and any of these or a single character after one or more of the
  // modifiers C-, M- and S- (C-c, C-j, C-q, C-Left, M-x). An unknown name
  // fails the current test instead of being typed as text. Returns false when
  // the key was not sent.
  bool key(const std::string& name);
  // The keys in order, as key() does; stops at the first one that fails.
  bool keys(const std::vector<std::string>& names);

  // The visible pane, one string per row (25 for the default size), UTF-8 as
  // shown, trailing blanks cut. Empty when the pane cannot be read.
  std::vector<std::string> capture();
  // The visible pane with colours and attributes. Empty rows when the pane
  // cannot be read.
  StyledScreen capture_with_attributes();
  // The visible pane with row numbers, for failure messages.
  std::string dump();

  // Polls the pane (every 20 ms) until text appears within one row, or the
  // predicate holds for the rows capture() gives. Returns false when the
  // timeout passes first, or as soon as the program has ended without it.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = kWait);
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& predicate,
                std::chrono::milliseconds timeout = kWait);
  // Waits for the program to end and gives its exit status (128 + the signal
  // number when a signal ended it); nullopt when it is still running after the
  // timeout.
  std::optional<int> wait_until_exit(std::chrono::milliseconds timeout = kWait);
  // The exit status when the program has ended, else nullopt; does not wait.
  std::optional<int> exit_status();

  // True when the terminal settings after the program ended equal those it
  // started with. False while the program runs or when the settings were not
  // recorded.
  bool terminal_restored();
  // Empty when terminal_restored(), else what differs, for failure messages.
  std::string terminal_change();

  // Where the cursor is and whether it is shown; nullopt when the pane cannot
  // be read.
  std::optional<CursorPosition> cursor();

  // Gives the window, and so the program's terminal, a new size (the program
  // gets SIGWINCH).
  bool resize(int columns, int rows);

  // From now on every byte the program writes to its terminal is appended
  // to the file at path as well (tmux pipe-pane), for the sequences a
  // capture does not show (the cursor's shape).
  bool record_output(const std::string& path);

 private:
  // Runs one tmux command on this session's server; out receives its standard
  // output. False (with error_ set) when tmux fails or takes too long.
  bool tmux(const std::vector<std::string>& args, std::string* out = nullptr);
  // The status the wrapper recorded, else what tmux knows of a dead pane.
  std::optional<int> poll_exit();

  TempDir dir_;  // holds the socket, the terminal settings and the status
  std::string socket_;
  std::vector<std::string> env_;  // environment of the tmux client and server
  bool started_ = false;
  std::string error_;
};

}  // namespace tolx::test
