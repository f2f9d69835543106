// The program in a real terminal: what stays true of it whatever the form
// shows.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "support/tmux_session.h"

namespace tolx {
namespace {

TEST(TmuxForm, BannerRequestPrintsTheVersionAndRestoresTheTerminal) {
  TOLX_REQUIRE_TOOL(test::tmux_available(), "tmux 3.3 or later");
  test::TempDir dir;
  test::TmuxSession s({test::tolx_binary(), "!"}, dir.path());
  ASSERT_TRUE(s.started()) << s.error();
  EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
  EXPECT_TRUE(s.wait_for("The TOLVANE Converter - Version 2.1 Release 2107")) << s.dump();
  EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
}

}  // namespace
}  // namespace tolx
