/*
 * Asks the user about a device error in a window drawn over the current screen and turns the key
 * pressed into a DeviceAnswer. on_device_error saves the covered rows, fills the window through
 * box_lines and draw_choice, loops on read_key until an offered letter arrives or the input ends,
 * and restores the rows before it acts. Only an abort goes further, through the exit procedures
 * and terminate_.
 */
#include "ui/critical_error_box.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ascii.h"
#include "ui/window.h"

namespace tolx {

namespace {

constexpr int kTextColumn = 14;
constexpr int kChoiceColumn = 30;
constexpr int kWhereRow = 9;
constexpr int kWhatRow = 10;
constexpr int kActionRow = 11;
constexpr int kEchoRow = 21;  // the chosen line, shown once more
constexpr std::size_t kDeviceNameLength = 8;

constexpr std::string_view kPrinterOffLine = "Printer off-line";

// A short, plain tone for a key that is not offered.
constexpr int kToneFrequency = 800;
constexpr int kToneHundredths = 10;

struct Choice {
  char key;
  std::string_view text;  // the key letter is its second character
  DeviceAnswer answer;
};
constexpr Choice kRetry{'R', "(R)etry  - After correcting error", DeviceAnswer::retry};
constexpr Choice kAbort{'A', "(A)bort  - End this program!", DeviceAnswer::abort};
constexpr Choice kFail{'F', "(F)ail   - Return error to program", DeviceAnswer::fail};
constexpr Choice kIgnore{'I', "(I)gnore - Error is not important", DeviceAnswer::ignore};

// The printer flag matters only for not_ready and for codes without a case of their own: both then
// read as off-line.
std::string_view error_text(int code, bool printer) {
  switch (code) {
    case device_error_code::write_protected:
      return "Write to write protected disk";
    case device_error_code::crc_error:
      return "CRC data error";
    case device_error_code::sector_not_found:
      return "Sector not found";
    case device_error_code::out_of_paper:
      return "Printer out of paper";
    case device_error_code::not_ready:
      return printer ? kPrinterOffLine : "Device not ready";
    default:
      return printer ? kPrinterOffLine : "General failure";
  }
}

// The two lines that say where the error happened and what it was.
struct BoxLines {
  std::string where;
  std::string what;
};

// A device name is cut or padded to 8 characters, so "COM1" is followed by four blanks. A name
// starting with "PRN" is replaced by the first 8 characters of kPrinterOffLine, "Printer" and a
// blank. For a damaged allocation table the error code is not looked at.
BoxLines box_lines(const DeviceError& error) {
  if (error.character_device) {
    std::string name = error.device.substr(0, kDeviceNameLength);
    name.resize(kDeviceNameLength, ' ');
    const bool printer = name.starts_with("PRN");
    if (printer) name = kPrinterOffLine.substr(0, kDeviceNameLength);
    return {"Error on " + name, std::string(error_text(error.code, printer))};
  }
  if (error.allocation_table) return {"File allocation table", "Memory image corrupt"};
  std::string where = "Error on disk ";
  where += error.drive;
  where += ": during ";
  where += error.write ? "write" : "read";
  return {std::move(where), std::string(error_text(error.code, false))};
}

void draw_choice(Console& console, int row, const Choice& choice) {
  const ColourTable& colours = console.colours();
  console.screen().put_text(row, kChoiceColumn, choice.text, colours.message);
  // Writes the key letter a second time, over the text's second character in column 31, to give it
  // its own attribute.
  console.screen().put(row, kChoiceColumn + 1, static_cast<std::uint8_t>(choice.key),
                       colours.message_key);
}

}  // namespace

CriticalErrorBox::CriticalErrorBox(Console& console, ExitProcedures& exits, Terminate terminate)
    : console_(console), exits_(exits), terminate_(std::move(terminate)) {
  // Calling an empty std::function would throw. std::exit does not unwind the stack, so
  // destructors of the callers' locals do not run.
  if (!terminate_) terminate_ = [](int status) { std::exit(status); };
}

DeviceAnswer CriticalErrorBox::on_device_error(const DeviceError& error) {
  if (!console_.interactive()) return DeviceAnswer::fail;

  SavedArea saved;
  // Whole rows are saved, 15 of them, though the window itself is only 57 columns wide.
  save_area(console_, kTop, 1, kBottom - kTop + 1, kScreenColumns, saved);
  const std::uint8_t attr = console_.colours().message;
  open_window(console_, kTop, kLeft, kBottom - kTop + 1, kRight - kLeft + 1, nullptr, attr, attr,
              {}, window_style::double_line);

  const BoxLines lines = box_lines(error);
  VideoMemory& screen = console_.screen();
  screen.put_text(kWhereRow, kTextColumn, lines.where, attr);
  screen.put_text(kWhatRow, kTextColumn, lines.what, attr);
  screen.put_text(kActionRow, kTextColumn, "Action:", attr);

  Choice offered[4] = {kRetry, kAbort, kFail, kIgnore};
  const int count = error.character_device ? 4 : 2;
  for (int i = 0; i < count; ++i) draw_choice(console_, kActionRow + i, offered[i]);

  const Choice* chosen = nullptr;
  while (chosen == nullptr) {
    const KeyCode k = console_.read_key();
    // A real Esc key gives the same code; only when read_key has lost its user, and interactive()
    // has turned false, does the loop end here.
    if (k == key::esc && !console_.interactive()) break;  // no user any more
    if (k == key::f1 && help_ != nullptr && !in_help_) {
      in_help_ = true;
      help_->show_help(kHelpContext);
      in_help_ = false;
      continue;
    }
    // Keys that are no characters become NUL, which matches no choice.
    const char letter = key::is_character(k) ? ascii_upper(static_cast<char>(k)) : '\0';
    for (int i = 0; i < count; ++i) {
      if (offered[i].key == letter) chosen = &offered[i];
    }
    if (chosen == nullptr) console_.tone(kToneFrequency, kToneHundredths);
  }

  if (chosen != nullptr) {
    draw_choice(console_, kEchoRow, *chosen);
    console_.show(true);
  }
  restore_area(console_, saved);
  console_.show(true);

  const DeviceAnswer answer = chosen != nullptr ? chosen->answer : DeviceAnswer::fail;
  if (answer == DeviceAnswer::abort) {
    // The status of the conversion the user gave up is nothing to leave
    // on the terminal once the screen is gone.
    console_.terminal().message({}, MessageKind::status);
    exits_.run_all();
    terminate_(kAbortStatus);
  }
  return answer;
}

}  // namespace tolx
