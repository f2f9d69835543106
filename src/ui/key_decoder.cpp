#include "ui/key_decoder.h"

namespace tolx {

// Minimal decoder; replaced by the full table.
void KeyDecoder::feed(std::uint8_t byte, std::uint64_t now_ms) {
  last_ms_ = now_ms;
  if (length_ > 0) {
    sequence_[length_++] = byte;
    if (length_ == 2 && byte != '[' && byte != 'O') {
      length_ = 0;
      return;
    }
    if (length_ >= 3 && byte >= 0x40 && byte <= 0x7E) sequence_done();
    if (length_ >= sizeof sequence_) length_ = 0;
    return;
  }
  if (byte == 0x1B) {
    sequence_[length_++] = byte;
    return;
  }
  if (byte == '\r')
    keys_.push_back(key::enter);
  else if (byte == '\n')
    keys_.push_back(key::ctrl_enter);
  else if (byte == '\t')
    keys_.push_back(key::tab);
  else if (byte == 0x7F)
    keys_.push_back(key::backspace);
  else if (byte >= 1 && byte <= 26)
    keys_.push_back(static_cast<KeyCode>(512 + 'A' + byte - 1));
  else if (byte >= 32 && byte < 127)
    keys_.push_back(byte);
}

void KeyDecoder::sequence_done() {
  switch (sequence_[length_ - 1]) {
    case 'A':
      keys_.push_back(key::up);
      break;
    case 'B':
      keys_.push_back(key::down);
      break;
    case 'C':
      keys_.push_back(key::right);
      break;
    case 'D':
      keys_.push_back(key::left);
      break;
    default:
      break;
  }
  length_ = 0;
}

void KeyDecoder::timeout(std::uint64_t now_ms) {
  if (length_ == 0 || now_ms < deadline()) return;
  if (length_ == 1) keys_.push_back(key::esc);
  length_ = 0;
}

KeyCode KeyDecoder::pop() {
  if (keys_.empty()) return key::none;
  const KeyCode k = keys_.front();
  keys_.pop_front();
  return k;
}

}  // namespace tolx
