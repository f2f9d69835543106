// The console's keys while the terminal cannot show the screen.
#include "ui/console.h"

#include <gtest/gtest.h>

#include "support/scripted_console.h"

namespace tolx {
namespace {

// A terminal too small to show the screen until it is resized.
class SmallTerminal final : public Terminal {
 public:
  bool usable() const override { return !small; }
  void resized() override { small = false; }
  void refresh(const VideoMemory&, bool) override {}
  void message(std::string_view, MessageKind) override {}
  void bell() override {}
  void shutdown() override {}
  bool small = true;
};

TEST(ConsoleKeys, KeysTypedWhileTheTerminalAsksToBeEnlargedDoNothing) {
  test::ScriptedKeyboard keyboard;
  test::SteppingClock clock;
  SmallTerminal terminal;
  Console console(terminal, keyboard, clock, false);
  console.set_interactive(true);
  // Letters, Enter and a whole escape sequence (Up) while small: all dropped.
  keyboard.type("db\r\x1b[A");
  keyboard.resize();
  keyboard.type("x");
  EXPECT_EQ(console.read_key(), KeyCode{'x'});
  EXPECT_TRUE(keyboard.empty());
  // Grown, keys come through as typed.
  keyboard.type("\r");
  EXPECT_EQ(console.read_key(), key::enter);
}

}  // namespace
}  // namespace tolx
