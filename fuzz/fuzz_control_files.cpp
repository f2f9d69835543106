// The control files found along PATH: an input is a COLORS.CTL and an
// OPTIONS.CTL, split where its first byte says, each loaded as start-up
// loads it (the colour table with its derived attributes, the options table
// with its head), with the video and NO_COLOR choices the next byte makes.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "runtime/control_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t rest = size - 2;
  const std::size_t colours = data[0] < rest ? data[0] : rest;
  tolx::fuzz::write_file(tolx::fuzz::path("COLORS.CTL"), data + 2, colours);
  tolx::fuzz::write_file(tolx::fuzz::path("OPTIONS.CTL"), data + 2 + colours, rest - colours);
  static const char* const kVideo[] = {nullptr, "COLOR", "MONO", "BW80"};
  tolx::EnvironmentView env;
  const std::string path = "/nonexistent:" + tolx::fuzz::scratch();
  env.path = path.c_str();
  env.tolvid = kVideo[data[1] & 3];
  env.no_color = (data[1] & 4) != 0 ? "1" : nullptr;
  env.nolocks = (data[1] & 8) != 0 ? "" : nullptr;
  const tolx::ControlSettings settings =
      tolx::load_control_files(tolx::host_file_system(), env, (data[1] & 16) != 0);
  // What was decoded goes back into a file's bytes as the colour tool does.
  std::uint8_t again[tolx::kColorsFileSize];
  tolx::encode_colors(settings.colours, again);
  tolx::ColourTable round;
  if (tolx::decode_colors(again, sizeof again, round) != 0) __builtin_trap();
  return 0;
}
