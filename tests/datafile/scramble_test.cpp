// Owner ID key derivation from the constant given, and word-wise scrambling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "support/tolvane_builder.h"

namespace tolx {
namespace {

TEST(DerivationConstant, BuiltInValueIsTheOneTheFixturesUse) {
  EXPECT_EQ(kDefaultDerivationConstant, test::kTolvaneDerivationConstant);
  EXPECT_EQ(DataFile(host_file_system()).owner_key, kDefaultDerivationConstant);
}

TEST(DerivationConstant, TheSumStartsFromTheConstantGiven) {
  for (const std::uint16_t constant : {0, 0x1F, 23100, 0xBEEF, 0xFFFF}) {
    SCOPED_TRACE(constant);
    EXPECT_EQ(derive_key_word("", constant), constant);
    EXPECT_EQ(derive_key_word("A", constant), constant);
    EXPECT_EQ(derive_key_word("AB", constant), static_cast<std::uint16_t>(constant + 0x4241));
    EXPECT_EQ(derive_key_word("OWNER-ID", constant), test::tolvane_key_word("OWNER-ID", constant));
  }
}

TEST(DeriveKeyWord, SumsWholeLittleEndianWordsFromTheConstant) {
  const std::uint16_t c = kDefaultDerivationConstant;
  struct Case {
    std::string owner;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {"", c},
      {"A", c},  // a one-character ID gives the constant itself
      {"AB", static_cast<std::uint16_t>(c + 0x4241)},
      {"ABC", static_cast<std::uint16_t>(c + 0x4241)},  // the last odd character is not used
      {"ABCD", static_cast<std::uint16_t>(c + 0x4241 + 0x4443)},
      // Wraps modulo 65536.
      {"\xFF\xFF\xFF\xFF", static_cast<std::uint16_t>(c + 0xFFFF + 0xFFFF)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.owner);
    EXPECT_EQ(derive_key_word(k.owner, c), k.expected);
    EXPECT_EQ(derive_key_word(k.owner, c), test::tolvane_key_word(k.owner));
  }
  EXPECT_EQ(derive_key_word("SECRET1", c), derive_key_word("SECRET2", c));
  EXPECT_NE(derive_key_word("SECRET12", c), derive_key_word("SECRET21", c));
}

TEST(Scramble, XorsEachWordAndLeavesALastOddBytePlain) {
  std::vector<std::uint8_t> bytes{0x00, 0x00, 0xFF, 0xFF, 0x11};
  scramble(0x1234, bytes.data(), bytes.size());
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x34, 0x12, 0xCB, 0xED, 0x11}));
  scramble(0x1234, bytes.data(), bytes.size());
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0x00, 0xFF, 0xFF, 0x11}));
}

TEST(Scramble, ShortLengthsChangeNothingAndEveryLengthMatchesTheFixtureWriter) {
  std::uint8_t one = 0x5A;
  scramble(0xFFFF, &one, 1);
  EXPECT_EQ(one, 0x5A);
  scramble(0xFFFF, nullptr, 0);

  for (std::size_t length = 0; length < 40; ++length) {
    SCOPED_TRACE(length);
    std::vector<std::uint8_t> a(length);
    for (std::size_t i = 0; i < length; ++i) a[i] = static_cast<std::uint8_t>(i * 37 + 5);
    std::vector<std::uint8_t> b = a;
    const std::vector<std::uint8_t> plain = a;
    scramble(0xA55A, a.data(), a.size());
    test::tolvane_scramble(0xA55A, b.data(), b.size());
    EXPECT_EQ(a, b);
    if (length % 2 == 1) {
      EXPECT_EQ(a.back(), plain.back());
    }
    scramble(0xA55A, a.data(), a.size());
    EXPECT_EQ(a, plain);
  }
}

}  // namespace
}  // namespace tolx
