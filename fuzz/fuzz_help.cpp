// Help files: the text parsed into topics, every topic and a name made of
// the input looked up, and the window's keys walked over each topic.
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/help_file.h"
#include "ui/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tolx::HelpFile file = tolx::parse_help_file(text);
  (void)tolx::find_help_topic(file, text.substr(0, 12));
  static const tolx::KeyCode kKeys[] = {tolx::key::up,        tolx::key::down, tolx::key::page_up,
                                        tolx::key::page_down, tolx::key::home, tolx::key::end};
  for (const tolx::HelpTopic& topic : file.topics) {
    for (const std::string& name : topic.names) {
      if (tolx::find_help_topic(file, name) == nullptr) __builtin_trap();  // each is found
    }
    const int lines = static_cast<int>(topic.lines.size());
    int top = 0;
    for (const tolx::KeyCode k : kKeys) {
      top = tolx::help_next_top(top, k, lines);
      if (top < 0 || (lines > 0 && top >= lines)) __builtin_trap();
    }
  }
  return 0;
}
