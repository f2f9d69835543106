// tolx: The TOLVANE Converter.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/data_file.h"
#include "driver/command_line.h"
#include "driver/conversion_form.h"
#include "driver/info.h"
#include "driver/installed_files.h"
#include "driver/run.h"
#include "driver/services.h"
#include "driver/settings.h"
#include "driver/usage.h"
#include "formats/converters.h"
#include "platform/break.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/device_errors.h"
#include "platform/executable.h"
#include "platform/file_system.h"
#include "platform/keyboard.h"
#include "platform/secrets.h"
#include "platform/signals.h"
#include "platform/standard_output.h"
#include "platform/video.h"
#include "platform/workers.h"
#include "runtime/control_files.h"
#include "runtime/exit_procedures.h"
#include "runtime/pool.h"
#include "runtime/stream_spool.h"
#include "runtime/text.h"
#include "ui/console.h"
#include "ui/critical_error_box.h"
#include "ui/file_list.h"
#include "ui/form.h"
#include "ui/help.h"
#include "ui/message_line.h"

namespace {

// The owner ID of the run: P, else TOLX_OWNER_ID, which is taken out of
// the environment either way. While one is held, no core dump is made, and
// the command line shows it no more.
void hold_owner_id(tolx::ConversionRequest& request, int argc, char** argv) {
  using namespace tolx;
  std::string from_environment = take_owner_id_setting();
  if (request[slot_owner_id].empty() && !from_environment.empty())
    request[slot_owner_id] = from_environment.substr(0, kSlotLength);
  wipe(from_environment);
  const std::string& owner = request[slot_owner_id];
  if (owner.find_first_not_of(' ') == std::string::npos) return;
  keep_secrets_out_of_dumps();
  for (int i = 1; i < argc; ++i) {
    for (char* at = std::strstr(argv[i], owner.c_str()); at != nullptr;
         at = std::strstr(at + owner.size(), owner.c_str()))
      std::memset(at, '*', owner.size());
  }
}

// tolx --help, -h or --version alone: the text, and 0 when it was written.
// Nothing for any other command line.
std::optional<int> answer_alone(int argc, char** argv) {
  using namespace tolx;
  if (argc != 2) return std::nullopt;
  const std::string_view only = argv[1];
  if (only == "--help" || only == "-h") return write_standard_output(usage_text()) ? 0 : 1;
  if (only == "--version") return write_standard_output(kBannerLine) ? 0 : 1;
  return std::nullopt;
}

// tolx --info FILE: what the file holds; nothing is converted or written.
// The settings are checked as for a conversion; an owner ID (P= or
// TOLX_OWNER_ID) is held as briefly and kept out of sight the same way.
int show_info(std::vector<std::string>& args, int argc, char** argv) {
  using namespace tolx;
  Settings settings;
  if (!read_settings(settings)) return exit_startup_failed;
  reset_pool(settings.pool_size);
  InfoSettings info;
  if (settings.codepage != 0) info.codepage = settings.codepage;
  info.csv_separator = settings.csv_separator;
  info.basic_delimiter = settings.run.delimiter;
  info.basic_separator = settings.run.separator;
  info.owner_id = take_owner_id_setting();
  info.owner_key = settings.owner_key;
  for (int i = 1; i < argc; ++i)
    if ((argv[i][0] == 'P' || argv[i][0] == 'p') && argv[i][1] == '=') {
      keep_secrets_out_of_dumps();
      std::memset(argv[i] + 2, '*', std::strlen(argv[i] + 2));
    }
  if (!info.owner_id.empty()) keep_secrets_out_of_dumps();
  std::string out, err;
  const int info_code = run_info(args, host_file_system(), info, out, err);
  wipe(info.owner_id);
  for (std::string& arg : args) wipe(arg);
  if (!err.empty()) write_standard_error(err);
  if (!out.empty() && !write_standard_output(out)) return 1;
  return info_code;
}

// The refusal of a command line with too many items. Where a "-" asks for
// the standard output as a file, it gets no text: the line goes to standard
// error then.
int refuse_command_line(int argc, char** argv) {
  using namespace tolx;
  bool stream_asked = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view item = argv[i];
    if (item == "-" || (item.size() > 1 && item.substr(item.size() - 2) == "=-"))
      stream_asked = true;
  }
  if (stream_asked) {
    write_standard_error(kTooManyArgumentsText);
  } else {
    write_standard_output(kTooManyArgumentsText);
  }
  return kTooManyArgumentsExit;
}

// The signals a conversion handles itself and the working-memory pool,
// without which nothing can run: false (the line written) when it cannot be
// had. A write past the file-size limit is a failed write that the
// converter reports, not the end of the program.
bool start_up(const tolx::Settings& settings) {
  using namespace tolx;
  ignore_file_size_signal();
  ignore_broken_pipe_signal();
  reset_pool(settings.pool_size);
  if (pool().arena_size() == 0 && settings.pool_size != 0) {
    write_standard_output("\r\nNot enough memory to run\r\n");
    return false;
  }
  return true;
}

// Whether the run reads or writes the standard streams ("-", or a device
// name such as /dev/stdout for them).
bool uses_standard_streams(const tolx::ConversionRequest& request) {
  using namespace tolx;
  for (const Slot slot : {slot_input_file, slot_output_file, slot_source_file}) {
    const std::string_view name = trimmed(request[slot]);
    const char* standard = slot == slot_input_file ? "/dev/stdin" : "/dev/stdout";
    if (name == kStandardStreamName ||
        (stream_exists(host_file_system(), name) && same_file(host_file_system(), name, standard)))
      return true;
  }
  return false;
}

// The terminal of the run and the keyboard behind it.
struct Screen {
  std::unique_ptr<tolx::Terminal> terminal;
  std::unique_ptr<tolx::Keyboard> keyboard;
};

// The video set-up: nothing in quiet mode; plain lines on standard error for
// a run on the standard streams, which leaves the standard output to the
// data and the keyboard alone; else the full-screen terminal when standard
// output is one, in colour unless NO_COLOR or a monochrome TOLVID asks
// otherwise (TOLVID may ask for colour). The keyboard only with the full
// screen.
Screen open_screen(const tolx::ConversionRequest& request, const tolx::Settings& settings) {
  using namespace tolx;
  const bool quiet_mode = !request[slot_quiet].empty();
  const TerminalWishes wishes = terminal_wishes(settings);
  const bool standard_streams = uses_standard_streams(request);
  Screen screen;
  screen.terminal = quiet_mode         ? make_null_terminal()
                    : standard_streams ? make_plain_terminal()
                                       : make_terminal(false, wishes);
  screen.keyboard =
      is_full_screen(*screen.terminal) ? make_terminal_keyboard() : make_closed_keyboard();
  return screen;
}

// The control files along PATH, then in the installed data directory
// (COLORS.CTL, OPTIONS.CTL), with TOLVID, NOLOCKS and NO_COLOR, which choose
// the colour table.
tolx::ControlSettings load_controls(tolx::FileSystem& files, const tolx::Settings& settings,
                                    const std::string& binary_directory, bool colour) {
  using namespace tolx;
  const ControlSearchPath control_path =
      control_search_path(settings.path ? settings.path->c_str() : nullptr, binary_directory);
  const EnvironmentView environment = control_environment(
      settings, control_path.searched ? control_path.directories.c_str() : nullptr);
  return load_control_files(files, environment, colour);
}

// The screens (form, file list, help) and the services on them, then the
// conversion run with the request, which ends in the exit code. files is
// the file system the converters use; exits has the terminal's shutdown;
// colour: the full screen is shown on a terminal that has colours.
int run_on_console(tolx::ConversionRequest& request, const tolx::Settings& settings,
                   tolx::Console& console, bool colour, tolx::FileSystem& files,
                   tolx::CriticalErrorBox& device_box, tolx::ExitProcedures& exits) {
  using namespace tolx;
  const std::string binary_directory = executable_directory();
  const ControlSettings controls = load_controls(files, settings, binary_directory, colour);
  console.colours() = controls.colours;
  MessageLine messages(console);

  // Help: TOLX.HLP in the current directory, else the copy beside tolx,
  // else the installed one.
  HelpViewer help(files, console, messages, help_file_candidates(binary_directory));
  device_box.set_help(&help);
  Form form(console, &help);
  form.set_message_line(&messages);
  ConversionForm conversion_form(console, form);
  FileList file_list(console, form.help_area(), &help, files);
  RealServices::Screen parts;
  if (console.interactive()) {
    parts.console = &console;
    parts.help = &help;
    parts.list = &file_list;
  }
  RunOptions options = settings.run;
  // What the converters are handed: the code pages of data-file texts and
  // dBase tables, the .CPG file, the CSV separator, the dates and times
  // among the LONG fields, and the SQLite table or query.
  RealServices services(files, format_settings(settings), settings.threads, settings.owner_key,
                        messages, parts);
  // An abort in the middle of a conversion closes the data file first.
  exits.add([&services] { services.close_at_end(); });

  // What a batch run on the screen said goes to standard error once the
  // screen is restored, as a run without a terminal prints it; the message
  // line is cleared first so that the restored terminal does not show the
  // last message a second time.
  std::vector<std::string> after_screen;
  options.after_screen = &after_screen;
  options.input_is_terminal = standard_input_is_terminal();
  const int code =
      run_conversion(request, services, messages,
                     console.interactive() ? &conversion_form : nullptr, nullptr, options);

  if (!after_screen.empty()) messages.clear_line();
  wipe(request[slot_owner_id]);
  services.close_at_end();
  messages.refresh(true);
  exits.run_all();
  for (const std::string& line : after_screen) write_standard_error(line + "\n");
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tolx;
  if (const std::optional<int> answered = answer_alone(argc, argv)) return *answered;
  if (std::vector<std::string> args(argv + 1, argv + argc); is_info_request(args))
    return show_info(args, argc, argv);

  ConversionRequest request;
  std::string tail = build_command_tail(argc, argv);
  const int parsed = parse_command_line(tail, request);
  wipe(tail);
  if (parsed != 0) return refuse_command_line(argc, argv);

  // The owner ID may come from the environment instead of the command line,
  // where every user of the machine could read it in the process list.
  hold_owner_id(request, argc, argv);

  if (is_banner_request(request)) return write_standard_output(kBannerLine) ? 0 : 1;

  Settings settings;
  if (!read_settings(settings)) return exit_startup_failed;

  // Start-up, in this order:
  //  1. the working-memory pool; without it nothing can run;
  //  2. the exit procedures, run in reverse order at every end (the terminal
  //     is put back last of all), and the file system the converters use:
  //     device errors (a read-only medium, a device not ready, an I/O error)
  //     go to the device-error box, and a break (Ctrl-C) during a conversion
  //     makes the file operations fail, so that it stops through its own
  //     failure path;
  //  3. the video set-up (see open_screen);
  //  4. the control files and the colour table, the screens and the services
  //     on them, and the conversion run (see run_on_console).
  if (!start_up(settings)) return exit_startup_failed;

  ExitProcedures exits;

  const bool quiet_mode = !request[slot_quiet].empty();
  Screen screen = open_screen(request, settings);
  const bool full_screen = is_full_screen(*screen.terminal);
  Console console(*screen.terminal, *screen.keyboard, system_clock(), quiet_mode);
  console.set_interactive(full_screen);
  exits.add([&screen] { screen.terminal->shutdown(); });

  CriticalErrorBox device_box(console, exits);
  DeviceErrorFileSystem device_files(host_file_system(), device_box);
  BreakableFileSystem files(device_files);
  exits.add([] {
    // An abort in the middle of a conversion has closed what is open (see
    // the services) and removes the outputs not yet put in place: their
    // targets stay as they were.
    remove_registered_temporaries();
  });

  const bool colour = full_screen && screen.terminal->has_colour();
  return run_on_console(request, settings, console, colour, files, device_box, exits);
}
