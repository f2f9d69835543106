// tolx: The TOLVANE Converter.
#include <cstdlib>
#include <memory>
#include <string_view>

#include "driver/command_line.h"
#include "driver/run.h"
#include "driver/services.h"
#include "driver/usage.h"
#include "platform/standard_output.h"
#include "platform/video.h"
#include "runtime/pool.h"
#include "runtime/screen.h"

int main(int argc, char** argv) {
  using namespace tolx;
  if (argc == 2) {
    const std::string_view only = argv[1];
    if (only == "--help") return write_standard_output(kUsageText) ? 0 : 1;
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

  RealServices services;
  if (is_banner_request(request)) return run_conversion(request, services);

  const bool quiet_mode = !request[slot_quiet].empty();
  set_quiet(quiet_mode);
  std::unique_ptr<Terminal> screen = make_terminal(quiet_mode);
  if (screen) set_terminal(screen.get());
  (void)pool();

  const int code = run_conversion(request, services);

  screen_changed(true);
  terminal().shutdown();
  set_terminal(nullptr);
  return code;
}
