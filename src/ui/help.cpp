#include "ui/help.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/file_system.h"
#include "ui/help_file.h"
#include "ui/window.h"

namespace tolx {

namespace {

// A help file larger than this is not taken for one.
constexpr std::size_t kMaxHelpFileSize = 1024 * 1024;

// The window: rows 3 to 23 over the whole width. The title stands in the
// top frame line, the keys and the position in the bottom one, so every row
// in between is text; the text keeps one blank column from each side.
constexpr int kTop = 3;
constexpr int kLeft = 1;
constexpr int kRows = kHelpTextRows + 2;
constexpr int kColumns = 80;
constexpr int kTextColumn = kLeft + 2;
constexpr int kBottom = kTop + kRows - 1;
static_assert(kTextColumn + static_cast<int>(kHelpLineWidth) <= kLeft + kColumns - 1);
static_assert(kBottom <= 25);

constexpr std::string_view kKeysText = " Esc closes   \x18 \x19 PgUp PgDn Home End ";

// Reads the whole file; false when it does not open, cannot be read or is
// too large.
bool read_help_text(FileSystem& files, std::string_view path, std::string& text) {
  FileHandle handle = kNoHandle;
  if (files.open(path, OpenMode::read, handle) != fs_ok) return false;
  text.clear();
  bool ok = true;
  char chunk[8192];
  for (;;) {
    std::size_t got = 0;
    if (files.read(handle, chunk, sizeof chunk, got) != fs_ok) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (text.size() + got > kMaxHelpFileSize) {
      ok = false;
      break;
    }
    text.append(chunk, got);
  }
  (void)files.close(handle);
  return ok;
}

// The frame in its own colour on the help window's background.
std::uint8_t frame_attribute(const ColourTable& colours) {
  const auto attr = static_cast<std::uint8_t>((colours.help & 0xF0) | (colours.frame & 0x0F));
  return (attr & 0x0F) == ((attr >> 4) & 0x07) ? colours.help : attr;
}

class HelpWindow {
 public:
  HelpWindow(Console& console, const HelpTopic& topic, std::string_view context)
      : console_(console), topic_(topic) {
    title_ = " Help " + help_topic_name(context);
    if (!topic.title.empty()) title_ += ": " + topic.title;
    title_ += ' ';
    constexpr std::size_t kTitleWidth = kColumns - 4;
    if (title_.size() > kTitleWidth) title_.resize(kTitleWidth);
  }

  void run(int start) {
    const std::uint8_t frame = frame_attribute(console_.colours());
    open_window(console_, kTop, kLeft, kRows, kColumns, &saved_, console_.colours().help, frame, {},
                window_style::double_line);
    write_text(console_, text_mode::attribute, frame, 0,
               kLeft + (kColumns - static_cast<int>(title_.size())) / 2, kTop, title_);
    write_text(console_, text_mode::attribute, frame, 0, kTextColumn, kBottom, kKeysText);
    console_.set_cursor(kTop, kLeft, CursorShape::hidden);
    int top = help_next_top(std::max(start, 0), key::none, line_count());
    while (top >= 0) {
      draw(top);
      top = help_next_top(top, console_.read_key(), line_count());
    }
    restore_area(console_, saved_);
  }

 private:
  int line_count() const { return static_cast<int>(topic_.lines.size()); }

  void draw(int top) {
    const std::uint8_t fill = console_.colours().help;
    clear_area(console_, kTop + 1, kLeft + 1, kHelpTextRows, kColumns - 2, fill);
    for (int r = 0; r < kHelpTextRows && top + r < line_count(); ++r) {
      const std::string& line = topic_.lines[static_cast<std::size_t>(top + r)];
      write_text(console_, text_mode::attribute | text_mode::nul_blank, fill,
                 std::min(line.size(), kHelpLineWidth), kTextColumn, kTop + 1 + r, line);
    }
    draw_position(top);
  }

  // "Lines 1-19 of 95" at the right end of the bottom frame line.
  void draw_position(int top) {
    char text[48];
    const int last = std::min(top + kHelpTextRows, line_count());
    if (line_count() == 0) {
      std::snprintf(text, sizeof text, " No text ");
    } else {
      std::snprintf(text, sizeof text, " Lines %d-%d of %d ", top + 1, last, line_count());
    }
    const std::string_view shown(text);
    const std::uint8_t frame = frame_attribute(console_.colours());
    // The longest position text is blanked first, with the frame line it stands on.
    constexpr int kPositionWidth = 30;
    const int right = kLeft + kColumns - 2;
    write_text(console_, text_mode::attribute | text_mode::repeat, frame, kPositionWidth,
               right - kPositionWidth + 1, kBottom, "\xCD");
    write_text(console_, text_mode::attribute, frame, 0, right - static_cast<int>(shown.size()) + 1,
               kBottom, shown);
  }

  Console& console_;
  const HelpTopic& topic_;
  std::string title_;
  SavedArea saved_;
};

}  // namespace

HelpViewer::HelpViewer(FileSystem& files, Console& console, MessageLine& messages,
                       std::vector<std::string> help_files)
    : files_(&files), console_(console), messages_(messages), help_files_(std::move(help_files)) {}

void HelpViewer::show_help(std::string_view context) { show_field_help(context, 0); }

void HelpViewer::show_field_help(std::string_view context, int field) {
  if (!console_.interactive()) return;
  if (help_topic_name(context).empty()) {
    messages_.show_error("No help is available");
    return;
  }
  std::string text;
  const bool found = std::any_of(help_files_.begin(), help_files_.end(), [&](const std::string& f) {
    return !f.empty() && read_help_text(*files_, f, text);
  });
  if (!found) {
    messages_.show_error("Help file cannot be found");
    return;
  }
  const HelpFile file = parse_help_file(text);
  const HelpTopic* topic = find_help_topic(file, context);
  if (topic == nullptr) {
    messages_.show_error("No help for this topic can be found");
    return;
  }
  HelpWindow(console_, *topic, context).run(help_section_line(*topic, field));
}

}  // namespace tolx
