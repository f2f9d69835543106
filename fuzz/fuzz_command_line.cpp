// The command-line parser over arbitrary command tails, and over tails
// rebuilt from arbitrary argument lists (the input split at NUL bytes), as
// main forms them from argv.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tolx::ConversionRequest request;
  if (tolx::parse_command_line(text, request) == 0) {
    for (const std::string& slot : request.slots)
      if (slot.size() > tolx::kSlotLength) std::abort();
  }

  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      args.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  std::vector<const char*> argv = {"tolx"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  const std::string tail = tolx::build_command_tail(static_cast<int>(argv.size()), argv.data());
  tolx::ConversionRequest rebuilt;
  (void)tolx::parse_command_line(tail, rebuilt);
  return 0;
}
