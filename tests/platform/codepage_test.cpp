// The code-page translation: every byte of the supported code pages to UTF-8
// and back, characters a code page lacks, malformed UTF-8, and the code
// pages that cannot be used.
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tolx {
namespace {

// to_utf8 is given no limit, so the buffer must hold the longest result, kMaxUtf8PerByte for each
// input byte. It is then cut to the length returned.
std::string utf8(const CodePage& page, const std::string& bytes, std::size_t& replaced) {
  std::string out(bytes.size() * CodePage::kMaxUtf8PerByte, '\0');
  out.resize(page.to_utf8(bytes.data(), bytes.size(), out.data(), replaced));
  return out;
}

// from_utf8 returns the length of the whole translation, which can be more than it stored. The
// smaller of that and limit is kept: a length of 5 with limit 4 leaves 4 bytes.
std::string bytes_of(const CodePage& page, const std::string& text, std::size_t& replaced,
                     std::size_t limit = 1000) {
  std::string out(limit, '\0');
  const std::size_t n = page.from_utf8(text.data(), text.size(), out.data(), limit, replaced);
  out.resize(n < limit ? n : limit);
  return out;
}

// Every byte goes to UTF-8 and comes back as itself; only the bytes the
// code page leaves undefined become "?".
TEST(CodePageTest, EveryByteComesBackAsItself) {
  struct Case {
    int number;
    std::vector<int> undefined;
  };
  // The listed bytes are those with no character in the page; for 437 and 850 all 256 must
  // translate.
  const Case cases[] = {
      {437, {}},
      {850, {}},
      {1252, {0x81, 0x8D, 0x8F, 0x90, 0x9D}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    CodePage page;
    ASSERT_EQ(CodePage::open(c.number, page), 0);
    EXPECT_EQ(page.number(), c.number);
    std::vector<std::string> seen;
    for (int b = 0; b < 256; ++b) {
      SCOPED_TRACE(b);
      const std::string byte(1, static_cast<char>(b));
      std::size_t replaced = 0;
      const std::string text = utf8(page, byte, replaced);
      const bool undefined =
          std::find(c.undefined.begin(), c.undefined.end(), b) != c.undefined.end();
      // These bytes skip the remaining checks: "?" leads back to 0x3F, not to the byte itself, and
      // would count as a duplicate of the real question mark.
      if (undefined) {
        EXPECT_EQ(text, "?");
        EXPECT_EQ(replaced, 1u);
        continue;
      }
      EXPECT_EQ(replaced, 0u);
      ASSERT_FALSE(text.empty());
      if (b < 0x80) {
        EXPECT_EQ(text, byte) << "ASCII stays ASCII";
      }
      // If two bytes gave the same text, the way back could restore only one of them.
      EXPECT_EQ(std::find(seen.begin(), seen.end(), text), seen.end()) << "one byte per character";
      seen.push_back(text);
      std::size_t back_replaced = 0;
      EXPECT_EQ(bytes_of(page, text, back_replaced), byte);
      EXPECT_EQ(back_replaced, 0u);
    }
  }
}

// A table that is wrong in the same way in both directions would still pass the round trip above;
// these fixed pairs catch it.
TEST(CodePageTest, KnownCharacters) {
  struct Case {
    int number;
    std::string bytes;
    std::string text;
  };
  // The page number matters as well as the byte: 0x9B is a cent sign in 437 and an o with stroke
  // in 850.
  const Case cases[] = {
      {437, "\x82", "\u00E9"},                      // é
      {437, "\x9B", "\u00A2"},                      // ¢
      {437, "\x01\x1F\x7F", "\x01\x1F\x7F"},        // controls are controls in data
      {437, "\xC9\xCD\xBB", "\u2554\u2550\u2557"},  // box drawing
      {437, "\xE1", "\u00DF"},                      // ß
      {850, "\x9B", "\u00F8"},                      // ø
      {850, "\xD5", "\u0131"},                      // dotless i
      {1252, "\x80", "\u20AC"},                     // €
      {1252, "\xE9", "\u00E9"},
      {437, "Caf\x82 \x9B", "Caf\u00E9 \u00A2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CodePage page;
    ASSERT_EQ(CodePage::open(c.number, page), 0);
    std::size_t replaced = 0;
    EXPECT_EQ(utf8(page, c.bytes, replaced), c.text);
    EXPECT_EQ(bytes_of(page, c.text, replaced), c.bytes);
    EXPECT_EQ(replaced, 0u);
  }
}

// Characters the code page lacks, and bytes that are no well-formed UTF-8,
// each become one "?".
TEST(CodePageTest, WhatTheCodePageCannotHoldBecomesAQuestionMark) {
  struct Case {
    const char* name;
    std::string text;
    std::string bytes;
    std::size_t replaced;
  };
  // A well-formed character the page lacks costs one "?" whatever its length, so the four bytes of
  // U+1F600 give one. In malformed input each rejected byte costs one: the surrogate gives three.
  // Decoding goes on with the next byte, which is why the z after a lone lead byte is kept.
  const Case cases[] = {
      {"euro sign", "1\u20AC", "1?", 1},
      {"outside the first plane", "a\U0001F600b", "a?b", 1},
      {"lone lead byte at the end", "ab\xC3", "ab?", 1},
      {"lead byte before ASCII", "\xC3z", "?z", 1},
      {"stray continuation bytes", "\x80\xBF", "??", 2},
      {"overlong form", "\xC0\x80", "??", 2},
      {"overlong three bytes", "\xE0\x80\x80", "???", 3},
      {"surrogate", "\xED\xA0\x80", "???", 3},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????", 4},
      {"invalid lead byte", "\xF8x", "?x", 1},
      {"C1 control", "\u0085", "?", 1},
  };
  CodePage page;
  ASSERT_EQ(CodePage::open(437, page), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t replaced = 0;
    EXPECT_EQ(bytes_of(page, c.text, replaced), c.bytes);
    EXPECT_EQ(replaced, c.replaced);
  }
}

// The whole text is counted; only the stored part counts replacements.
TEST(CodePageTest, LimitStoresThePrefixAndCountsTheWhole) {
  CodePage page;
  ASSERT_EQ(CodePage::open(437, page), 0);
  // Five characters become five bytes, the last two of them "?".
  const std::string text = "\u00E9t\u00E9\u20AC\u20AC";  // été€€
  char out[8] = {};
  std::size_t replaced = 0;
  // With room for 4, only the first euro sign is stored, so replaced is 1 while the length
  // returned is still 5.
  EXPECT_EQ(page.from_utf8(text.data(), text.size(), out, 4, replaced), 5u);
  EXPECT_EQ(std::string(out, 4), "\x82t\x82?");
  EXPECT_EQ(replaced, 1u);
  replaced = 0;
  // A limit of 0 asks for the length alone; nothing is stored, so no replacement is counted.
  EXPECT_EQ(page.from_utf8(text.data(), text.size(), out, 0, replaced), 5u);
  EXPECT_EQ(replaced, 0u);
}

TEST(CodePageTest, CodePagesThatCannotBeUsedAreRefused) {
  struct Case {
    const char* name;
    int number;
  };
  const Case cases[] = {
      {"unknown", 12345},
      {"zero", 0},
      {"negative", -437},
      {"not ASCII below 0x80", 37},
      {"several bytes a character", 932},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodePage page;
    // A page that is already open is passed in, so that the check on number() can show that a
    // refused open does not disturb it.
    ASSERT_EQ(CodePage::open(437, page), 0);
    EXPECT_EQ(CodePage::open(c.number, page), -1);
    EXPECT_EQ(page.number(), 437) << "left as it was";
  }
  // 866 is not among the pages tested byte by byte; it shows that open is not held to a fixed list
  // of those three.
  CodePage other;
  EXPECT_EQ(CodePage::open(866, other), 0) << "any single-byte code page the library knows";
}

}  // namespace
}  // namespace tolx
