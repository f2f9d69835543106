#include "ui/key_decoder.h"

#include "platform/cp437.h"

namespace tolx {

namespace {

constexpr std::uint8_t kEsc = 0x1B;

// The numeric parameters of a sequence: "1;5" is {1, 5}. An empty parameter
// is 0. Only the first number of a group counts ("5:1" is 5: the event type
// and alternate keys some terminals add after a colon mean nothing here).
// A private marker (< = > ?) or an intermediate byte makes the sequence one
// that no key of ours sends.
struct Params {
  static constexpr int kMax = 4;
  int value[kMax] = {};
  int count = 0;
  bool foreign = false;

  int at(int i) const { return i < count ? value[i] : 0; }
  // The modifier of "CSI 1;m X" and of the older "CSI m X" and "SS3 m X".
  int last() const { return count > 0 ? value[count - 1] : 0; }
};

Params parse_params(const std::uint8_t* p, std::size_t n) {
  Params params;
  if (n == 0) return params;
  params.count = 1;
  bool in_sub = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = p[i];
    if (b >= '0' && b <= '9') {
      if (in_sub || params.count > Params::kMax) continue;
      int& v = params.value[params.count - 1];
      if (v < 100000) v = v * 10 + (b - '0');
    } else if (b == ';') {
      ++params.count;
      in_sub = false;
    } else if (b == ':') {
      in_sub = true;
    } else {
      params.foreign = true;
    }
  }
  if (params.count > Params::kMax) params.count = Params::kMax;
  return params;
}

// Modifier parameters are 1 + a bit set: 1 Shift, 2 Alt, 4 Ctrl (and higher
// bits for keys no PC keyboard has). Any modifier with Ctrl counts as Ctrl;
// the others give the plain key.
bool has_ctrl(int modifier) { return modifier >= 2 && ((modifier - 1) & 4) != 0; }
bool has_shift(int modifier) { return modifier >= 2 && ((modifier - 1) & 1) != 0; }

// The keys of "CSI n ~" (and of rxvt's "CSI n ^" for the Ctrl forms).
KeyCode numbered_key(int n, bool ctrl) {
  switch (n) {
    case 1:  // Home on the Linux console and tmux/screen
    case 7:  // Home on rxvt
      return ctrl ? key::ctrl_home : key::home;
    case 4:
    case 8:
      return ctrl ? key::ctrl_end : key::end;
    case 2:
      return key::ins;
    case 3:
      return key::del;
    case 5:
      return ctrl ? key::ctrl_page_up : key::page_up;
    case 6:
      return ctrl ? key::ctrl_page_down : key::page_down;
    case 11:
      return key::f1;
    default:
      return key::none;
  }
}

// A key sent as its character code with a modifier: "CSI 27;m;c~" (xterm's
// modifyOtherKeys) and "CSI c;m u" (fixterms, kitty). This is how a terminal
// that can tell them apart sends Ctrl-Enter.
KeyCode coded_key(int code, int modifier) {
  const bool ctrl = has_ctrl(modifier);
  switch (code) {
    case 13:
      return ctrl ? key::ctrl_enter : key::enter;
    case 9:
      return has_shift(modifier) ? key::shift_tab : key::tab;
    case 8:
    case 127:
      return ctrl ? key::ctrl_backspace : key::backspace;
    case 27:
      return key::esc;
    default:
      break;
  }
  if (code >= 0x20 && code <= 0x7E) {
    const bool letter = (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
    if (ctrl) return letter ? key::ctrl(static_cast<char>(code)) : key::none;
    return static_cast<KeyCode>(code);
  }
  if (code >= 0x80 && code <= 0x10FFFF && !ctrl) {
    const std::uint8_t c = unicode_to_cp437(static_cast<char32_t>(code));
    if (c >= 0x80 && c <= 0xFE) return c;
  }
  return key::none;
}

KeyCode csi_key(std::uint8_t final_byte, const Params& p) {
  const bool ctrl = has_ctrl(p.last());
  switch (final_byte) {
    case 'A':
      return key::up;
    case 'B':
      return key::down;
    case 'C':
      return ctrl ? key::ctrl_right : key::right;
    case 'D':
      return ctrl ? key::ctrl_left : key::left;
    case 'H':
      return ctrl ? key::ctrl_home : key::home;
    case 'F':
      return ctrl ? key::ctrl_end : key::end;
    case 'Z':
      return key::shift_tab;
    case 'P':
      return key::f1;
    case 'a':  // rxvt: Shift with the arrows
      return key::up;
    case 'b':
      return key::down;
    case 'c':
      return key::right;
    case 'd':
      return key::left;
    case '~':
      if (p.at(0) == 27) return coded_key(p.at(2), p.at(1));
      return numbered_key(p.at(0), has_ctrl(p.at(1)));
    case '^':  // rxvt: Ctrl, and Ctrl-Shift
    case '@':
      return numbered_key(p.at(0), true);
    case '$':  // rxvt: Shift
      return numbered_key(p.at(0), false);
    case 'u':
      return p.count > 0 ? coded_key(p.at(0), p.at(1)) : key::none;
    default:
      return key::none;
  }
}

KeyCode ss3_key(std::uint8_t final_byte, const Params& p) {
  const bool ctrl = has_ctrl(p.last());
  switch (final_byte) {
    case 'A':
    case 'a':  // rxvt: Ctrl-Up, a key of no use here
      return key::up;
    case 'B':
    case 'b':
      return key::down;
    case 'C':
      return ctrl ? key::ctrl_right : key::right;
    case 'D':
      return ctrl ? key::ctrl_left : key::left;
    case 'c':  // rxvt
      return key::ctrl_right;
    case 'd':
      return key::ctrl_left;
    case 'H':
      return ctrl ? key::ctrl_home : key::home;
    case 'F':
      return ctrl ? key::ctrl_end : key::end;
    case 'P':
      return key::f1;
    // The keypad in application mode.
    case 'M':
      return key::enter;
    case 'j':
      return key::pad_star;
    case 'k':
      return key::pad_plus;
    case 'm':
      return key::pad_minus;
    case 'l':
      return ',';
    case 'n':
      return '.';
    case 'o':
      return '/';
    case 'X':
      return '=';
    default:
      if (final_byte >= 'p' && final_byte <= 'y')
        return static_cast<KeyCode>('0' + final_byte - 'p');
      return key::none;
  }
}

}  // namespace

void KeyDecoder::feed(std::uint8_t byte, std::uint64_t now_ms) {
  last_ms_ = now_ms;
  if (utf8_needed_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      utf8_byte(byte);
      return;
    }
    // Cut short: the partial character is dropped and the byte stands alone.
    utf8_needed_ = 0;
  }
  if (length_ > 0) {
    sequence_byte(byte);
    return;
  }
  plain_byte(byte);
}

void KeyDecoder::plain_byte(std::uint8_t byte) {
  if (byte >= 0x20 && byte <= 0x7E) {
    keys_.push_back(byte);
    return;
  }
  switch (byte) {
    case kEsc:
      sequence_[0] = byte;
      length_ = 1;
      return;
    case '\r':
      keys_.push_back(key::enter);
      return;
    // Most terminals cannot send Ctrl-Enter; Ctrl-J always reaches us.
    case '\n':
      keys_.push_back(key::ctrl_enter);
      return;
    case '\t':
      keys_.push_back(key::tab);
      return;
    case 0x7F:
      keys_.push_back(key::backspace);
      return;
    // Where Backspace sends DEL, Ctrl-Backspace sends BS.
    case 0x08:
      keys_.push_back(key::ctrl_backspace);
      return;
    default:
      break;
  }
  if (byte >= 0x01 && byte <= 0x1A) {
    keys_.push_back(static_cast<KeyCode>(512 + 'A' + byte - 1));
    return;
  }
  // A UTF-8 lead byte; stray continuation bytes and bytes that lead nothing
  // valid (0xC0, 0xC1, 0xF5-0xFF) are dropped, as are 0x00 and 0x1C-0x1F.
  if (byte >= 0xC2 && byte <= 0xDF) {
    utf8_value_ = byte & 0x1Fu;
    utf8_needed_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    utf8_value_ = byte & 0x0Fu;
    utf8_needed_ = 2;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    utf8_value_ = byte & 0x07u;
    utf8_needed_ = 3;
  } else {
    return;
  }
  utf8_length_ = utf8_needed_ + 1;
}

void KeyDecoder::utf8_byte(std::uint8_t byte) {
  utf8_value_ = (utf8_value_ << 6) | (byte & 0x3Fu);
  if (--utf8_needed_ > 0) return;
  const std::uint32_t u = utf8_value_;
  // Overlong forms, surrogates and values beyond Unicode are not characters.
  const std::uint32_t least = utf8_length_ == 2 ? 0x80 : utf8_length_ == 3 ? 0x800 : 0x10000;
  if (u < least || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) return;
  // Only character codes come out: the graphic forms of the control bytes,
  // the house (0x7F) and the blank 0xFF are no keys.
  const std::uint8_t c = unicode_to_cp437(static_cast<char32_t>(u));
  if (c >= 0x80 && c <= 0xFE) keys_.push_back(c);
}

void KeyDecoder::sequence_byte(std::uint8_t byte) {
  if (byte == kEsc) {
    // Esc Esc: the first one was the Esc key. An unfinished sequence is
    // dropped; either way the new ESC may start a sequence of its own.
    if (length_ == 1) keys_.push_back(key::esc);
    reset_sequence();
    sequence_[0] = byte;
    length_ = 1;
    return;
  }
  if (length_ == 1) {
    if (byte == '[' || byte == 'O') {
      sequence_[length_++] = byte;
      return;
    }
    // Alt+key: the key without the Alt.
    reset_sequence();
    plain_byte(byte);
    return;
  }
  if (byte < 0x20 || byte > 0x7E) {
    // No sequence holds control or high bytes: what came so far is dropped
    // and the byte decodes on its own.
    reset_sequence();
    plain_byte(byte);
    return;
  }
  const bool csi = sequence_[1] == '[';
  // The Linux console's function keys: ESC [ [ and one letter.
  const bool linux_key = csi && length_ >= 3 && sequence_[2] == '[';
  bool final_byte = byte >= 0x40 && byte <= 0x7E;
  if (csi && length_ == 2 && byte == '[') final_byte = false;
  // rxvt ends its Shift forms with '$', which is otherwise an intermediate.
  if (csi && byte == '$') final_byte = true;
  if (linux_key) final_byte = true;
  if (final_byte) {
    sequence_done(byte);
    return;
  }
  if (length_ < kMaxSequence)
    sequence_[length_++] = byte;
  else
    overflow_ = true;
}

void KeyDecoder::sequence_done(std::uint8_t final_byte) {
  if (!overflow_) {
    if (sequence_[1] == 'O') {
      const Params p = parse_params(sequence_ + 2, length_ - 2);
      if (!p.foreign) push(ss3_key(final_byte, p));
    } else if (length_ >= 3 && sequence_[2] == '[') {
      if (final_byte == 'A') push(key::f1);
    } else {
      const Params p = parse_params(sequence_ + 2, length_ - 2);
      if (!p.foreign) push(csi_key(final_byte, p));
    }
  }
  reset_sequence();
}

void KeyDecoder::timeout(std::uint64_t now_ms) {
  if (!pending() || now_ms < deadline()) return;
  if (length_ == 1) keys_.push_back(key::esc);
  reset_sequence();
  utf8_needed_ = 0;
}

KeyCode KeyDecoder::pop() {
  if (keys_.empty()) return key::none;
  const KeyCode k = keys_.front();
  keys_.pop_front();
  return k;
}

}  // namespace tolx
