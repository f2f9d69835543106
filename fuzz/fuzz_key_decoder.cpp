// The key decoder over any bytes from a terminal. Each input byte is fed
// with a time that the byte before it (its low bits) moves on, so that the
// Esc timeout falls anywhere in sequences; every key is taken.
#include <cstdint>

#include "ui/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolx::KeyDecoder decoder;
  std::uint64_t now = 1000;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    now += data[i] & 0x3F;  // up to 63 ms: either side of the timeout
    if (decoder.pending() && now >= decoder.deadline()) decoder.timeout(now);
    decoder.feed(data[i + 1], now);
    while (decoder.has_key()) (void)decoder.pop();
  }
  decoder.timeout(now + tolx::KeyDecoder::kEscapeTimeoutMs);
  while (decoder.has_key()) (void)decoder.pop();
  if (decoder.pending()) __builtin_trap();  // the timeout resolves everything
  return 0;
}
