/*
 * Checks how raw terminal bytes become key codes, and how the console reads keys through that
 * decoder. Bytes go in through feed with a time stamp, finished keys wait in a queue for pop, and
 * an unfinished sequence stays pending until more bytes or a timeout settle it. Most decoder tests
 * are tables run through check_cases and decode, while those about timing and over-long input
 * drive the decoder step by step. The rest check the code page 437 mapping and the console's
 * read_key on a scripted keyboard.
 */
#include "ui/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"
#include "support/scripted_console.h"
#include "ui/console.h"

namespace tolx {
namespace {

using namespace std::string_literals;
using Keys = std::vector<KeyCode>;

// The bytes are a std::string so that a row can hold a NUL. An empty key list means that the input
// must vanish without a trace.
struct Case {
  const char* name;
  std::string bytes;
  Keys expected;
};

// Feeds the bytes gap_ms apart, then lets the escape timeout pass so that
// whatever still waits is resolved, and collects every key.
Keys decode(const std::string& bytes, std::uint64_t gap_ms) {
  // A new decoder for each run, so a sequence left open by one row cannot swallow the start of the
  // next.
  KeyDecoder decoder;
  std::uint64_t now = 1000;
  for (char c : bytes) {
    decoder.feed(static_cast<std::uint8_t>(c), now);
    now += gap_ms;
  }
  // The deadline itself already counts as expired. A waiting Esc becomes a key here, an unfinished
  // sequence or UTF-8 character is dropped, and with nothing pending the call does nothing.
  decoder.timeout(decoder.deadline());
  EXPECT_FALSE(decoder.pending());
  Keys keys;
  while (decoder.has_key()) keys.push_back(decoder.pop());
  return keys;
}

void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All at once, and byte by byte with gaps shorter than the timeout.
    EXPECT_EQ(decode(c.bytes, 0), c.expected);
    // The result must not depend on how the bytes arrive: feed alone never cuts a sequence because
    // of the time between two bytes.
    EXPECT_EQ(decode(c.bytes, KeyDecoder::kEscapeTimeoutMs - 1), c.expected);
  }
}

// Ctrl with a letter gives 512 plus the capital: 0x01 is Ctrl-A, 512 + 65 = 577, and 0x11 is
// Ctrl-Q, 512 + 81 = 593. The row with NUL needs the s suffix, as a plain literal would end at its
// first byte.
TEST(KeyDecoderTest, SingleBytes) {
  check_cases({
      {"printable ASCII", " az~0", {' ', 'a', 'z', '~', '0'}},
      {"CR is Enter", "\r", {key::enter}},
      {"LF is Ctrl-Enter", "\n", {key::ctrl_enter}},
      {"Tab", "\t", {key::tab}},
      {"DEL is Backspace", "\x7f", {key::backspace}},
      {"BS is Ctrl-Backspace", "\x08", {key::ctrl_backspace}},
      {"Ctrl-letters", "\x01\x03\x11\x1a", {577, 579, 593, 602}},
      {"NUL and 0x1C-0x1F are ignored", "\x00\x1c\x1d\x1e\x1fx"s, {'x'}},
      {"lone Esc after the timeout", "\x1b", {key::esc}},
  });
}

// Terminals send different sequences for the same key, and the forms must meet in one code. For
// the keypad digits and the point the final letter is the character plus 0x40: 'p' is 0x70 and
// gives 0x30, '0'.
TEST(KeyDecoderTest, CursorAndEditingKeys) {
  check_cases({
      {"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {key::up, key::down, key::right, key::left}},
      {"SS3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {key::up, key::down, key::right, key::left}},
      {"Home", "\x1b[H\x1bOH\x1b[1~\x1b[7~", {key::home, key::home, key::home, key::home}},
      {"End", "\x1b[F\x1bOF\x1b[4~\x1b[8~", {key::end, key::end, key::end, key::end}},
      {"Ins Del PgUp PgDn",
       "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {key::ins, key::del, key::page_up, key::page_down}},
      {"Shift-Tab", "\x1b[Z", {key::shift_tab}},
      {"F1",
       "\x1bOP\x1b[11~\x1b[[A\x1b[1P\x1b[1;2P",
       {key::f1, key::f1, key::f1, key::f1, key::f1}},
      {"keypad in application mode",
       "\x1bOM\x1bOj\x1bOk\x1bOm",
       {key::enter, key::pad_star, key::pad_plus, key::pad_minus}},
      {"keypad digits in application mode", "\x1bOp\x1bOy\x1bOn", {'0', '9', '.'}},
  });
}

// The modifier is sent as 1 plus a sum of Shift 1, Alt 2 and Ctrl 4. So 5 is Ctrl and 6 is Ctrl
// with Shift, which counts as Ctrl. In the coded forms 13 is Enter: with modifier 2 it is plain
// Enter, with 5 Ctrl-Enter.
TEST(KeyDecoderTest, CtrlForms) {
  check_cases({
      {"xterm Ctrl-arrows", "\x1b[1;5C\x1b[1;5D", {key::ctrl_right, key::ctrl_left}},
      {"xterm Ctrl-Home and Ctrl-End", "\x1b[1;5H\x1b[1;5F", {key::ctrl_home, key::ctrl_end}},
      {"Ctrl-PgUp and Ctrl-PgDn", "\x1b[5;5~\x1b[6;5~", {key::ctrl_page_up, key::ctrl_page_down}},
      {"Ctrl-Home and Ctrl-End with ~",
       "\x1b[7;5~\x1b[1;5~\x1b[8;5~",
       {key::ctrl_home, key::ctrl_home, key::ctrl_end}},
      {"Ctrl-Shift counts as Ctrl",
       "\x1b[1;6C\x1b[5;6~\x1b[1;6H",
       {key::ctrl_right, key::ctrl_page_up, key::ctrl_home}},
      {"rxvt Ctrl-arrows", "\x1bOd\x1bOc", {key::ctrl_left, key::ctrl_right}},
      {"rxvt Ctrl with ^",
       "\x1b[7^\x1b[8^\x1b[5^\x1b[6^",
       {key::ctrl_home, key::ctrl_end, key::ctrl_page_up, key::ctrl_page_down}},
      {"older xterm SS3 with a modifier", "\x1bO5C", {key::ctrl_right}},
      {"Ctrl-Enter, modifyOtherKeys", "\x1b[27;5;13~", {key::ctrl_enter}},
      {"Ctrl-Enter, fixterms", "\x1b[13;5u", {key::ctrl_enter}},
      {"Ctrl-Enter, kitty with event type", "\x1b[13;5:1u", {key::ctrl_enter}},
      {"other coded keys",
       "\x1b[27;2;13~\x1b[97;5u\x1b[9;2u\x1b[127;5u",
       {key::enter, key::ctrl('A'), key::shift_tab, key::ctrl_backspace}},
  });
}

// Modifiers 2, 3 and 4 stand for sums 1 to 3, which lack the Ctrl bit, so the plain key comes out.
// Ctrl-Up does have it, but falls back to Up.
TEST(KeyDecoderTest, ModifiersWithoutCtrlGiveThePlainKey) {
  check_cases({
      {"Shift-Right", "\x1b[1;2C", {key::right}},
      {"Alt-Left", "\x1b[1;3D", {key::left}},
      {"Alt-Shift-Home", "\x1b[1;4H", {key::home}},
      {"Alt-PgUp", "\x1b[5;3~", {key::page_up}},
      {"Shift-F1", "\x1b[1;2P", {key::f1}},
      {"rxvt Shift forms", "\x1b[a\x1b[d\x1b[7$", {key::up, key::left, key::home}},
      {"Ctrl-Up has no code of its own", "\x1b[1;5A\x1bOa", {key::up, key::up}},
  });
}

// Alt arrives as an Esc before the character and is dropped, leaving the character. A second Esc
// settles the first as a key at once. The literals are split because a hex escape takes in as many
// hex digits as follow: "\x1ba" would be one escape.
TEST(KeyDecoderTest, EscapeAndAlt) {
  check_cases({
      {"Esc Esc", "\x1b\x1b", {key::esc, key::esc}},
      {"Esc then a sequence", "\x1b\x1b[A", {key::esc, key::up}},
      {"Alt+letter",
       "\x1b"
       "a\x1b"
       "Z",
       {'a', 'Z'}},
      {"Alt+Enter", "\x1b\r", {key::enter}},
      {"Alt+UTF-8 character", "\x1b\xc3\xa9", {0x82}},
      {"unfinished sequence cut by a new one", "\x1b[1;\x1b[B", {key::down}},
      {"control byte inside a sequence", "\x1b[1\r", {key::enter}},
      {"unfinished sequences at the timeout", "\x1b[1;5", {}},
      {"unfinished SS3 at the timeout", "\x1bO", {}},
  });
}

// The x after each sequence shows where it ended: a sequence cut too early would leak its tail as
// typed text, one cut too late would eat the x.
TEST(KeyDecoderTest, UnknownSequencesAreSwallowedWhole) {
  check_cases({
      {"F5", "\x1b[15~x", {'x'}},
      {"F4 by SS3", "\x1bOSx", {'x'}},
      {"Linux console F2", "\x1b[[Bx", {'x'}},
      {"modified F2", "\x1b[1;5Qx", {'x'}},
      {"private marker", "\x1b[?1;2cx", {'x'}},
      {"private cursor form", "\x1b[>1;5Cx", {'x'}},
      {"intermediate byte", "\x1b[ qx", {'x'}},
      {"unknown final", "\x1b[12;34;56;78;90zx", {'x'}},
      {"pasted text between paste marks", "\x1b[200~hi\x1b[201~", {'h', 'i'}},
      {"over-long", "\x1b[" + std::string(100, '1') + "Ax", {'x'}},
  });
}

// Characters come out as their code page 437 byte. One without such a byte, or whose byte is a
// control code, gives no key, and its bytes are swallowed together. Where a character is cut
// short, the byte that cuts it must still count.
TEST(KeyDecoderTest, Utf8) {
  check_cases({
      {"e acute", "\xc3\xa9", {0x82}},
      {"box corner", "\xe2\x95\x94", {0xC9}},
      {"mixed with ASCII",
       "a\xc3\xbc"
       "b\xe2\x96\x88",
       {'a', 0x81, 'b', 0xDB}},
      {"CJK character is dropped",
       "\xe4\xb8\xad"
       "x",
       {'x'}},
      {"emoji is dropped",
       "\xf0\x9f\x98\x80"
       "x",
       {'x'}},
      {"graphic form of a control byte is no key",
       "\xe2\x98\xba"
       "x",
       {'x'}},
      {"no-break space is no key",
       "\xc2\xa0"
       "x",
       {'x'}},
      {"overlong forms", "\xc0\xaf\xe0\x83\xa9x", {'x'}},  // "/" and e acute
      {"surrogate", "\xed\xa0\x80x", {'x'}},
      {"stray continuation", "\xa9x", {'x'}},
      {"cut short by ASCII", "\xc3x", {'x'}},
      {"cut short by Esc", "\xe2\x95\x1b[A", {key::up}},
      {"cut short at the timeout", "\xe2\x95", {}},
  });
}

TEST(KeyDecoderTest, TimeoutCountsFromTheLastByte) {
  KeyDecoder decoder;
  decoder.feed(0x1B, 1000);
  EXPECT_TRUE(decoder.pending());
  EXPECT_EQ(decoder.deadline(), 1000 + KeyDecoder::kEscapeTimeoutMs);
  decoder.timeout(decoder.deadline() - 1);
  EXPECT_FALSE(decoder.has_key());

  // The next bytes come late but before any timeout: still one sequence.
  decoder.feed('[', 1040);
  decoder.feed('1', 1080);
  EXPECT_EQ(decoder.deadline(), 1080 + KeyDecoder::kEscapeTimeoutMs);
  // This is 100 ms after the Esc but 20 ms after the last byte, and the deadline moves on with
  // each byte.
  decoder.timeout(1100);
  EXPECT_TRUE(decoder.pending());
  decoder.feed('~', 5000);
  ASSERT_TRUE(decoder.has_key());
  EXPECT_EQ(decoder.pop(), key::home);
  EXPECT_FALSE(decoder.pending());
  // Popping from an empty queue is allowed and gives key::none.
  EXPECT_EQ(decoder.pop(), key::none);

  // Nothing pending: a timeout gives nothing.
  decoder.timeout(99999);
  EXPECT_FALSE(decoder.has_key());

  // A sequence dropped at the timeout leaves the next byte alone.
  decoder.feed(0x1B, 6000);
  decoder.feed('[', 6001);
  decoder.timeout(decoder.deadline());
  // With the old sequence gone this is a typed letter; were it still open, ESC [ A would give the
  // Up key.
  decoder.feed('A', 7000);
  EXPECT_EQ(decoder.pop(), 'A');
  EXPECT_FALSE(decoder.has_key());
}

// Past its length limit a sequence is no longer usable, but its bytes must still be eaten up to
// the final one, or they would turn up as typed digits. 'C' would otherwise mean the Right key;
// here it just ends the sequence.
TEST(KeyDecoderTest, OverLongSequenceStaysPendingUpToItsFinalByte) {
  KeyDecoder decoder;
  decoder.feed(0x1B, 0);
  decoder.feed('[', 0);
  for (int i = 0; i < 200; ++i) decoder.feed(i % 2 ? ';' : '5', 0);
  EXPECT_TRUE(decoder.pending());
  EXPECT_FALSE(decoder.has_key());
  decoder.feed('C', 0);
  EXPECT_FALSE(decoder.pending());
  EXPECT_FALSE(decoder.has_key());
}

TEST(Cp437Test, UnicodeToCp437IsTheInverse) {
  // Starts at 1 because 0 is the answer for a character the code page does not have.
  for (int c = 1; c < 256; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<std::uint8_t>(c))), c);
  }
  EXPECT_EQ(unicode_to_cp437(U' '), 0x20);
  EXPECT_EQ(unicode_to_cp437(U'\u00E9'), 0x82);
  EXPECT_EQ(unicode_to_cp437(U'\u2554'), 0xC9);
  EXPECT_EQ(unicode_to_cp437(U'\u4E2D'), 0);
  EXPECT_EQ(unicode_to_cp437(U'\u20AC'), 0);  // the euro sign came later
  EXPECT_EQ(unicode_to_cp437(0), 0);
  EXPECT_EQ(unicode_to_cp437(0x10FFFF), 0);
}

// Console::read_key with the scripted keyboard: the decoder's timeout comes
// from the keyboard, resizes reach the terminal, and input that ends gives Esc.
TEST(ConsoleReadKeyTest, DecodesScriptedInput) {
  test::ScriptedConsole sc;
  sc.keyboard.type(test::keys::up);
  sc.keyboard.type("\xc3\xa9");
  sc.keyboard.type(test::keys::esc);
  sc.keyboard.pause();
  sc.keyboard.type("\x1b\x1b");
  sc.keyboard.pause();
  sc.keyboard.type("\x1b[");  // cut off by a pause: dropped
  sc.keyboard.pause();
  sc.keyboard.type("A");
  sc.keyboard.type(test::keys::ctrl_right);
  sc.keyboard.type(test::keys::ctrl_q);

  const Keys expected = {key::up,  0x82, key::esc,        key::esc,
                         key::esc, 'A',  key::ctrl_right, key::ctrl_q};
  Keys got;
  // The number of reads is fixed, since read_key goes on giving Esc after the script ends and a
  // loop would find no natural stop.
  for (std::size_t i = 0; i < expected.size(); ++i) got.push_back(sc.console.read_key());
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(sc.keyboard.empty());
  EXPECT_TRUE(sc.console.interactive());

  // The script is exhausted: Esc, and no user any more.
  EXPECT_EQ(sc.console.read_key(), key::esc);
  EXPECT_FALSE(sc.console.interactive());
  const int reads = sc.keyboard.reads;
  EXPECT_EQ(sc.console.read_key(), key::esc);
  // Once the input has ended, Esc comes back without the keyboard being asked again.
  EXPECT_EQ(sc.keyboard.reads, reads);
}

// The resize falls in the middle of ESC [ B. It is no key and must not disturb the pending
// sequence, which still gives Down.
TEST(ConsoleReadKeyTest, ResizeRedrawsAndWaitsOn) {
  test::ScriptedConsole sc;
  sc.keyboard.type("\x1b[");
  sc.keyboard.resize();
  sc.keyboard.type("B");
  EXPECT_EQ(sc.console.read_key(), key::down);
  EXPECT_EQ(sc.terminal.resizes, 1);
  EXPECT_EQ(sc.terminal.forced, 2);  // on entry and after the resize
}

// No pause follows the Esc, so it is the end of the script that settles it, and that same read
// marks the user as gone.
TEST(ConsoleReadKeyTest, LoneEscAtTheEndOfInput) {
  test::ScriptedConsole sc;
  sc.keyboard.type("x\x1b");
  EXPECT_EQ(sc.console.read_key(), 'x');
  EXPECT_EQ(sc.console.read_key(), key::esc);
  EXPECT_FALSE(sc.console.interactive());
}

// A quiet console answers Esc at once: the typed letter stays unread and nothing is drawn.
TEST(ConsoleReadKeyTest, QuietConsoleReadsNothing) {
  test::ScriptedConsole sc;
  sc.keyboard.type("a");
  sc.console.set_quiet(true);
  EXPECT_EQ(sc.console.read_key(), key::esc);
  EXPECT_EQ(sc.keyboard.reads, 0);
  EXPECT_EQ(sc.terminal.refreshes, 0);
}

}  // namespace
}  // namespace tolx
