// tolx: The TOLVANE Converter.
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/data_file.h"
#include "driver/command_line.h"
#include "driver/conversion_form.h"
#include "driver/run.h"
#include "driver/services.h"
#include "driver/usage.h"
#include "formats/converters.h"
#include "platform/break.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/device_errors.h"
#include "platform/executable.h"
#include "platform/file_system.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/standard_output.h"
#include "platform/video.h"
#include "runtime/control_files.h"
#include "runtime/exit_procedures.h"
#include "runtime/pool.h"
#include "ui/console.h"
#include "ui/critical_error_box.h"
#include "ui/file_list.h"
#include "ui/form.h"
#include "ui/help.h"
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

  // Start-up, in this order:
  //  1. the working-memory pool; without it nothing can run;
  //  2. the exit procedures, run in reverse order at every end (the terminal
  //     is put back last of all), and the file system the converters use:
  //     device errors (a read-only medium, a device not ready, an I/O error)
  //     go to the device-error box, and a break (Ctrl-C) during a conversion
  //     makes the file operations fail, so that it stops through its own
  //     failure path;
  //  3. the video set-up: the full-screen terminal when standard output is
  //     one (plain lines on standard error otherwise, nothing in quiet mode),
  //     with the keyboard behind it;
  //  4. the control files found along PATH (COLORS.CTL, OPTIONS.CTL) and
  //     TOLVID, NOLOCKS and NO_COLOR, which choose the colour table;
  //  5. the screens (form, file list, help) and the services on them;
  //  6. the conversion run with the request, which ends in the exit code.
  // A write past the file-size limit is a failed write that the converter
  // reports, not the end of the program.
  ignore_file_size_signal();
  const char* pool_text = std::getenv("TOLX_POOL_SIZE");
  if (pool().arena_size() == 0 && pool_size_from_text(pool_text) != 0) {
    write_standard_output("\r\nNot enough memory to run\r\n");
    return exit_startup_failed;
  }

  ExitProcedures exits;

  const bool quiet_mode = !request[slot_quiet].empty();
  // Colours on the screen: not with NO_COLOR or a monochrome TOLVID, whatever
  // the terminal could show, unless TOLVID asks for colour.
  TerminalWishes wishes;
  const VideoMode video = video_mode(std::getenv("TOLVID"));
  if (const char* no_colour = std::getenv("NO_COLOR")) wishes.no_colour = *no_colour != '\0';
  if (video == VideoMode::monochrome) wishes.no_colour = true;
  wishes.colour_asked = video == VideoMode::colour;
  std::unique_ptr<Terminal> screen =
      quiet_mode ? make_null_terminal() : make_terminal(false, wishes);
  const bool full_screen = is_full_screen(*screen);
  std::unique_ptr<Keyboard> keyboard =
      full_screen ? make_terminal_keyboard() : make_closed_keyboard();
  Console console(*screen, *keyboard, system_clock(), quiet_mode);
  console.set_interactive(full_screen);
  exits.add([&screen] { screen->shutdown(); });

  CriticalErrorBox device_box(console, exits);
  DeviceErrorFileSystem device_files(host_file_system(), device_box);
  BreakableFileSystem files(device_files);
  set_fs(&files);
  exits.add([] {
    // An abort in the middle of a conversion closes what is open and
    // removes the outputs not yet put in place: their targets stay as they
    // were.
    DataFile& file = data_file();
    if (file.handle != kNoHandle || file.lists_ready) (void)close_data_file(file, 0);
    remove_registered_temporaries();
    set_fs(nullptr);
  });

  EnvironmentView environment;
  environment.path = std::getenv("PATH");
  environment.tolvid = std::getenv("TOLVID");
  environment.nolocks = std::getenv("NOLOCKS");
  environment.no_color = std::getenv("NO_COLOR");
  const ControlSettings settings =
      load_control_files(environment, full_screen && screen->has_colour());
  console.colours() = settings.colours;
  MessageLine messages(console);

  // Help: TOLX.HLP in the current directory, else the copy beside tolx.
  std::vector<std::string> help_files = {"TOLX.HLP"};
  if (const std::string beside = executable_directory(); !beside.empty())
    help_files.push_back(beside + "/TOLX.HLP");
  HelpViewer help(console, messages, help_files);
  device_box.set_help(&help);
  Form form(console, &help);
  form.set_message_line(&messages);
  ConversionForm conversion_form(console, form);
  FileList file_list(console, form.help_area(), &help);
  RealServices::Screen parts;
  if (console.interactive()) {
    parts.console = &console;
    parts.help = &help;
    parts.list = &file_list;
  }
  RealServices services(messages, parts);

  // CSV: the code page of the texts in data files, and the separator.
  if (const char* page = std::getenv("TOLX_CODEPAGE"); page != nullptr && *page != '\0') {
    char* end = nullptr;
    const long number = std::strtol(page, &end, 10);
    CodePage probe;
    if (*end != '\0' || number <= 0 || number > 65535 ||
        CodePage::open(static_cast<int>(number), probe) != 0) {
      write_standard_error(std::string("tolx: TOLX_CODEPAGE: code page ") + page +
                           " cannot be used\n");
      exits.run_all();
      return exit_startup_failed;
    }
    csv_settings().codepage = static_cast<int>(number);
  }
  // dBase tables: the code page of a table that names none, and the .CPG
  // file beside an exported table.
  if (const char* page = std::getenv("TOLX_DBASE_CODEPAGE"); page != nullptr && *page != '\0') {
    char* end = nullptr;
    const long number = std::strtol(page, &end, 10);
    const bool utf8 = std::string_view(page) == "UTF-8" || std::string_view(page) == "utf-8" ||
                      number == 65001;
    CodePage probe;
    if (!utf8 && (*end != '\0' || number <= 0 || number > 65535 ||
                  CodePage::open(static_cast<int>(number), probe) != 0)) {
      write_standard_error(std::string("tolx: TOLX_DBASE_CODEPAGE: code page ") + page +
                           " cannot be used\n");
      exits.run_all();
      return exit_startup_failed;
    }
    csv_settings().dbase_codepage = utf8 ? 65001 : static_cast<int>(number);
  }
  if (const char* cpg = std::getenv("TOLX_CPG"); cpg != nullptr && std::string_view(cpg) == "0")
    csv_settings().write_cpg = false;
  if (const char* separator = std::getenv("TOLX_CSV_SEPARATOR"); separator != nullptr) {
    const std::string_view s = separator;
    csv_settings().separator =
        s == "tab" || s == "TAB" ? '\t' : character_setting("TOLX_CSV_SEPARATOR", 0);
  }

  // Dates and times among the LONG fields, and the SQLite table or query.
  if (const char* dates = std::getenv("TOLX_DATE_FIELDS"); dates != nullptr)
    field_forms().dates = field_list(dates);
  if (const char* times = std::getenv("TOLX_TIME_FIELDS"); times != nullptr)
    field_forms().times = field_list(times);
  if (const char* table = std::getenv("TOLX_SQLITE_TABLE"); table != nullptr)
    sqlite_settings().table = table;
  if (const char* query = std::getenv("TOLX_SQLITE_QUERY"); query != nullptr)
    sqlite_settings().query = query;

  RunOptions options;
  const char* strict = std::getenv("TOLX_STRICT");
  options.strict = strict != nullptr && std::string_view(strict) == "1";
  sqlite_settings().strict = options.strict;
  options.delimiter = character_setting("TOLX_DELIMITER", options.delimiter);
  options.separator = character_setting("TOLX_SEPARATOR", options.separator);
  // What a batch run on the screen said goes to standard error once the
  // screen is restored, as a run without a terminal prints it; the message
  // line is cleared first so that the restored terminal does not show the
  // last message a second time.
  std::vector<std::string> after_screen;
  options.after_screen = &after_screen;
  const int code =
      run_conversion(request, services, messages,
                     console.interactive() ? &conversion_form : nullptr, nullptr, options);

  if (!after_screen.empty()) messages.clear_line();
  messages.refresh(true);
  exits.run_all();
  for (const std::string& line : after_screen) write_standard_error(line + "\n");
  return code;
}
