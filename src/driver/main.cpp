// tolx: The TOLVANE Converter.
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "driver/command_line.h"
#include "driver/conversion_form.h"
#include "driver/run.h"
#include "driver/services.h"
#include "driver/usage.h"
#include "platform/break.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/keyboard.h"
#include "platform/standard_output.h"
#include "platform/video.h"
#include "runtime/pool.h"
#include "ui/console.h"
#include "ui/file_list.h"
#include "ui/form.h"
#include "ui/message_line.h"

namespace {

// A one-character setting of the environment; anything else is ignored
// with a line saying so.
char character_setting(const char* name, char otherwise) {
  const char* value = std::getenv(name);
  if (value == nullptr) return otherwise;
  if (value[0] != '\0' && value[1] == '\0') return value[0];
  tolx::write_standard_error(std::string("tolx: ") + name + " ignored: give one character\n");
  return otherwise;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tolx;
  if (argc == 2) {
    const std::string_view only = argv[1];
    if (only == "--help" || only == "-h") return write_standard_output(kUsageText) ? 0 : 1;
    if (only == "--version") return write_standard_output(kBannerLine) ? 0 : 1;
  }

  ConversionRequest request;
  if (parse_command_line(build_command_tail(argc, argv), request) != 0) {
    write_standard_output(kTooManyArgumentsText);
    return kTooManyArgumentsExit;
  }

  // The owner ID may come from the environment instead of the command line,
  // where every user of the machine could read it in the process list.
  if (request[slot_owner_id].empty()) {
    if (const char* owner = std::getenv("TOLX_OWNER_ID"); owner != nullptr && *owner != '\0') {
      request[slot_owner_id] = std::string(owner).substr(0, kSlotLength);
    }
  }

  if (is_banner_request(request)) return write_standard_output(kBannerLine) ? 0 : 1;

  // Files: a break stops a running conversion through its failure path.
  BreakableFileSystem files(host_file_system());
  set_fs(&files);

  // The screen: the full-screen terminal when standard output is one,
  // otherwise plain lines on standard error; nothing in quiet mode.
  const bool quiet_mode = !request[slot_quiet].empty();
  std::unique_ptr<Terminal> screen = quiet_mode ? make_null_terminal() : make_terminal(false);
  const bool full_screen = is_full_screen(*screen);
  std::unique_ptr<Keyboard> keyboard =
      full_screen ? make_terminal_keyboard() : make_closed_keyboard();
  Console console(*screen, *keyboard, system_clock(), quiet_mode);
  console.set_interactive(full_screen);
  if (!full_screen || !screen->has_colour()) console.colours() = monochrome_defaults();
  MessageLine messages(console);
  (void)pool();

  Form form(console);
  ConversionForm conversion_form(console, form);
  FileList file_list(console, form.help_area(), nullptr);
  RealServices::Screen parts;
  if (console.interactive()) {
    parts.console = &console;
    parts.list = &file_list;
  }
  RealServices services(messages, parts);
  RunOptions options;
  const char* strict = std::getenv("TOLX_STRICT");
  options.strict = strict != nullptr && std::string_view(strict) == "1";
  options.delimiter = character_setting("TOLX_DELIMITER", options.delimiter);
  options.separator = character_setting("TOLX_SEPARATOR", options.separator);
  const int code =
      run_conversion(request, services, messages,
                     console.interactive() ? &conversion_form : nullptr, nullptr, options);

  messages.refresh(true);
  screen->shutdown();
  set_fs(nullptr);
  return code;
}
