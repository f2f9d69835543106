/*
 * Translates between the code page numbers the converters work with and the two marks a dBase
 * table carries: a header byte and the text of a .CPG file. Byte lookups in both directions scan
 * one constant table, so its order decides which byte is written. Text is trimmed, then tried as
 * UTF-8, as a Latin-1 name and last as a number with an optional prefix. Nothing here keeps state,
 * and 0 is the answer for no match.
 */
#include "formats/dbase_codepages.h"

#include <cstddef>

namespace tolx {
namespace {

struct Driver {
  std::uint8_t byte;
  int codepage;
};

// The language drivers of dBase, FoxPro and Visual FoxPro tables. Where
// several bytes name one code page, the first listed is the one written.
constexpr Driver kDrivers[] = {
    {0x01, 437},  {0x02, 850},  {0x03, 1252},  {0x64, 852},   {0x65, 866},   {0x66, 865},
    {0x67, 861},  {0x6A, 737},  {0x6B, 857},   {0x6C, 863},   {0x24, 860},   {0x04, 10000},
    {0xC8, 1250}, {0xC9, 1251}, {0xCB, 1253},  {0xCA, 1254},  {0xCC, 1257},  {0x7D, 1255},
    {0x7E, 1256}, {0x7C, 874},  {0x96, 10007}, {0x97, 10029}, {0x98, 10006}, {0x68, 895},
    {0x69, 620},  {0x13, 932},  {0x7B, 932},   {0x4D, 936},   {0x7A, 936},   {0x4E, 949},
    {0x79, 949},  {0x4F, 950},  {0x78, 950},   {0x50, 874},   {0x08, 865},   {0x09, 437},
    {0x0A, 850},  {0x0B, 437},  {0x0D, 437},   {0x0E, 850},   {0x0F, 437},   {0x10, 850},
    {0x11, 437},  {0x12, 850},  {0x14, 850},   {0x15, 437},   {0x16, 850},   {0x17, 865},
    {0x18, 437},  {0x19, 437},  {0x1A, 850},   {0x1B, 437},   {0x1C, 863},   {0x1D, 850},
    {0x1F, 852},  {0x22, 852},  {0x23, 852},   {0x25, 850},   {0x26, 866},   {0x37, 850},
    {0x40, 852},  {0x57, 1252}, {0x58, 1252},  {0x59, 1252},  {0x86, 737},   {0x87, 852},
    {0x88, 857},
};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// text starts with word (any case); the rest is left in text.
bool take_prefix(std::string_view& text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (upper(text[i]) != word[i]) return false;
  text.remove_prefix(word.size());
  return true;
}

// The whole text as a number of 1 to 5 digits; 0 otherwise.
int number_of(std::string_view text) {
  // Five digits keep n at 99999 or less, so the sum below cannot overflow.
  if (text.empty() || text.size() > 5) return 0;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

int codepage_of_language_driver(std::uint8_t byte) {
  if (byte == 0) return 0;
  for (const Driver& d : kDrivers)
    if (d.byte == byte) return d.codepage;
  return 0;
}

std::uint8_t language_driver_of_codepage(int codepage) {
  // The scan stops at the first match: 865 gives 0x66, not the later 0x08.
  for (const Driver& d : kDrivers)
    if (d.codepage == codepage) return d.byte;
  return 0;
}

int codepage_of_cpg_text(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string_view rest = text;
  if (take_prefix(rest, "UTF-8") || take_prefix(rest, "UTF8"))
    return rest.empty() ? kUtf8CodePage : 0;
  rest = text;
  // The rest must be empty: ISO-8859-15 matches the first name but leaves "5", and so gives 0
  // instead of 1252.
  if (take_prefix(rest, "ISO-8859-1") || take_prefix(rest, "ISO8859-1") ||
      take_prefix(rest, "ISO_8859-1") || take_prefix(rest, "ISO8859_1") ||
      take_prefix(rest, "8859-1") || take_prefix(rest, "8859_1") || take_prefix(rest, "LATIN1"))
    return rest.empty() ? 1252 : 0;
  rest = text;
  if (!take_prefix(rest, "CP") && !take_prefix(rest, "ANSI ") && !take_prefix(rest, "OEM ") &&
      !take_prefix(rest, "IBM") && !take_prefix(rest, "WINDOWS-"))
    rest = text;
  // The number is not looked up in kDrivers, so "CP65001" gives kUtf8CodePage although no driver
  // byte stands for it.
  return number_of(rest);
}

std::string cpg_text(int codepage) { return "CP" + std::to_string(codepage); }

std::string written_cpg_text(int codepage, bool write) {
  return write ? cpg_text(codepage) : std::string();
}

}  // namespace tolx
