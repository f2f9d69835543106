// Owner ID key derivation, the derivation setting and word-wise scrambling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "support/tolvane_builder.h"

namespace tolx {
namespace {

// Sets (or unsets) TOLX_OWNER_KEY for one scope and restores it after.
class OwnerKeySetting {
 public:
  explicit OwnerKeySetting(const char* value) {
    if (const char* old = std::getenv("TOLX_OWNER_KEY")) saved_ = old;
    if (value)
      setenv("TOLX_OWNER_KEY", value, 1);
    else
      unsetenv("TOLX_OWNER_KEY");
  }
  ~OwnerKeySetting() {
    if (saved_)
      setenv("TOLX_OWNER_KEY", saved_->c_str(), 1);
    else
      unsetenv("TOLX_OWNER_KEY");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(DerivationConstant, BuiltInValueIsTheOneTheFixturesUse) {
  EXPECT_EQ(kDefaultDerivationConstant, test::kTolvaneDerivationConstant);
  OwnerKeySetting unset(nullptr);
  EXPECT_EQ(derivation_constant(), kDefaultDerivationConstant);
}

TEST(DerivationConstant, SettingIsReadAsDecimalOrHexAndInvalidTextFallsBack) {
  struct Case {
    const char* text;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"23100", 23100},
      {"65535", 65535},
      {"0x1F", 0x1F},
      {"0XBEEF", 0xBEEF},
      {"0xffff", 0xFFFF},
      {"65536", kDefaultDerivationConstant},
      {"0x10000", kDefaultDerivationConstant},
      {"-1", kDefaultDerivationConstant},
      {"12ab", kDefaultDerivationConstant},
      {"0x", kDefaultDerivationConstant},
      {"", kDefaultDerivationConstant},
      {" 5", kDefaultDerivationConstant},
      {"99999999999999999999", kDefaultDerivationConstant},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    OwnerKeySetting setting(c.text);
    EXPECT_EQ(derivation_constant(), c.expected);
    EXPECT_EQ(derive_key_word(""), c.expected);  // the sum starts from the setting
  }
}

TEST(DeriveKeyWord, SumsWholeLittleEndianWordsFromTheConstant) {
  OwnerKeySetting unset(nullptr);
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
    EXPECT_EQ(derive_key_word(k.owner), k.expected);
    EXPECT_EQ(derive_key_word(k.owner), test::tolvane_key_word(k.owner));
  }
  EXPECT_EQ(derive_key_word("SECRET1"), derive_key_word("SECRET2"));
  EXPECT_NE(derive_key_word("SECRET12"), derive_key_word("SECRET21"));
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
