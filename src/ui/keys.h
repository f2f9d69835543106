// The program's key codes.
//
// Printable characters keep their code page 437 code (32..254); special keys
// have the codes below (512 + letter for the Ctrl-letter keys). Terminals
// cannot send some of them: Ctrl-Enter also comes from Ctrl-J (the line
// feed), which every terminal sends.
#pragma once

#include <cstdint>

namespace tolx {

using KeyCode = std::uint16_t;

namespace key {
inline constexpr KeyCode none = 0;
inline constexpr KeyCode esc = 256;
inline constexpr KeyCode enter = 257;  // also keypad Enter
inline constexpr KeyCode backspace = 258;
inline constexpr KeyCode tab = 259;
inline constexpr KeyCode pad_star = 260;
inline constexpr KeyCode home = 261;
inline constexpr KeyCode up = 262;
inline constexpr KeyCode page_up = 263;
inline constexpr KeyCode pad_minus = 264;
inline constexpr KeyCode left = 265;
inline constexpr KeyCode right = 266;
inline constexpr KeyCode pad_plus = 267;
inline constexpr KeyCode end = 268;
inline constexpr KeyCode down = 269;
inline constexpr KeyCode page_down = 270;
inline constexpr KeyCode ins = 271;
inline constexpr KeyCode del = 272;
inline constexpr KeyCode shift_tab = 276;
inline constexpr KeyCode ctrl_enter = 280;
inline constexpr KeyCode ctrl_backspace = 281;
inline constexpr KeyCode ctrl_prtsc = 282;
inline constexpr KeyCode ctrl_home = 283;
inline constexpr KeyCode ctrl_page_up = 284;
inline constexpr KeyCode ctrl_left = 285;
inline constexpr KeyCode ctrl_right = 286;
inline constexpr KeyCode ctrl_end = 287;
inline constexpr KeyCode ctrl_page_down = 288;
inline constexpr KeyCode f1 = 315;  // help
// Ctrl-A .. Ctrl-Z: 577 .. 602.
constexpr KeyCode ctrl(char letter) { return static_cast<KeyCode>(512 + (letter & ~0x20)); }
inline constexpr KeyCode ctrl_c = 512 + 'C';
inline constexpr KeyCode ctrl_q = 512 + 'Q';

// True for a character code (32..254) rather than a special key.
constexpr bool is_character(KeyCode k) { return k >= 32 && k <= 254 && k != 127; }
}  // namespace key

}  // namespace tolx
