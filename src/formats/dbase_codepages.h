// The code pages of dBase tables: the language-driver byte at offset 29 of
// the table header, and the text of the .CPG file that may stand beside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolx {

// The number a table's texts in UTF-8 are given among the code pages.
inline constexpr int kUtf8CodePage = 65001;

// The code page a language-driver byte names; 0 for a byte that names none
// (0 itself, or one no table writer uses).
int codepage_of_language_driver(std::uint8_t byte);
// The language-driver byte written for a code page; 0 when none stands for it.
std::uint8_t language_driver_of_codepage(int codepage);

// The code page a .CPG text names: "UTF-8" (kUtf8CodePage), "CP1252",
// "1252", "ANSI 1252", "OEM 437", "IBM850", "windows-1252", and the
// ISO-8859-1 (Latin-1) names, read as code page 1252, which holds every
// character of it. Blanks and line ends around the text are ignored, case
// does not matter. 0 for a text that names no code page.
int codepage_of_cpg_text(std::string_view text);
// The .CPG text of a code page, as tools that read .CPG files expect it:
// "CP1252".
std::string cpg_text(int codepage);
// The text of the .CPG file a dBase III export writes beside its table in
// codepage: cpg_text(codepage), empty when write is false (none is written).
std::string written_cpg_text(int codepage, bool write);

}  // namespace tolx
