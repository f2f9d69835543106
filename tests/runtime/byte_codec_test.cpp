// One layout description run both ways over explicit bytes.
#include "runtime/byte_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tolx {
namespace {

struct Sample {
  std::uint32_t count = 0;  // stored in one byte
  std::uint16_t word = 0;
  std::uint32_t number = 0;
  std::array<char, 3> text{};
};

template <class Codec, class S>
void sample_fields(const Codec& c, S& s) {
  c.u8(0, s.count);
  c.u16(1, s.word);
  c.u32(3, s.number);
  c.raw(8, s.text);  // byte 7 belongs to no field
}

TEST(ByteCodec, OneDescriptionDecodesAndEncodesTheSameBytes) {
  const std::vector<std::uint8_t> bytes = {0xFE, 0x34, 0x12, 0x78, 0x56, 0x34,
                                           0x12, 0x99, 'a',  'b',  'c'};
  Sample s;
  sample_fields(ByteReader{bytes.data()}, s);
  EXPECT_EQ(s.count, 0xFEu);
  EXPECT_EQ(s.word, 0x1234u);
  EXPECT_EQ(s.number, 0x12345678u);
  EXPECT_EQ(s.text, (std::array<char, 3>{'a', 'b', 'c'}));

  std::vector<std::uint8_t> out(bytes.size(), 0x99);
  const Sample& plain = s;
  sample_fields(ByteWriter{out.data()}, plain);
  EXPECT_EQ(out, bytes) << "byte 7 is left as it was";

  // A value too wide for its byte keeps its low byte.
  s.count = 0x1AB;
  sample_fields(ByteWriter{out.data()}, plain);
  EXPECT_EQ(out[0], 0xAB);
}

}  // namespace
}  // namespace tolx
