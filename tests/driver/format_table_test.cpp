// The format table's rows and what follows from them: the names the run and
// the form use, the messages of each converter, the choice words laid out
// on the form's type fields, and the help and usage texts that list the
// formats.
#include "driver/format_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "driver/conversion_form.h"
#include "driver/cut_notices.h"
#include "driver/usage.h"
#include "support/test_support.h"

namespace tolx {
namespace {

// The frame's inside ends at column 71; the words begin no further left
// than one blank after their field (input type 28..34, output 28..35).
constexpr int kLastColumn = 71;
constexpr int kInputNearest = 36;
constexpr int kOutputNearest = 37;

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  out.resize(std::max(width, out.size()), ' ');
  return out;
}

TEST(FormatTable, KeywordsAndTypeNamesAreUniqueAndOfTheirWidth) {
  std::set<std::string_view> keywords, inputs, outputs, displays;
  std::set<int> orders;
  for (const FormatEntry& f : formats()) {
    SCOPED_TRACE(f.keyword);
    EXPECT_TRUE(keywords.insert(f.keyword).second) << "keyword twice";
    EXPECT_TRUE(orders.insert(f.choice_order).second) << "choice order twice";
    EXPECT_TRUE(displays.insert(f.display_name).second) << "display name twice";
    ASSERT_FALSE(f.keyword.empty());
    for (char c : f.keyword) EXPECT_TRUE(std::isupper(static_cast<unsigned char>(c))) << c;
    EXPECT_TRUE(f.is_input() || f.is_output()) << "neither an input nor an output type";
    ASSERT_FALSE(f.display_name.empty());
    EXPECT_EQ(f.display_name.find(' '), std::string_view::npos);
    // The type names are the display name padded to the field's width; a
    // keyword is the display name in upper case.
    std::string upper(f.display_name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(upper, f.keyword);
    if (f.is_input()) {
      EXPECT_EQ(f.input_name, padded(f.display_name, kInputNameWidth));
      EXPECT_EQ(f.input_name.size(), kInputNameWidth);
      EXPECT_TRUE(inputs.insert(f.input_name).second);
      EXPECT_EQ(input_format(f.input_name), &f);
    }
    if (f.is_output()) {
      EXPECT_EQ(f.output_name, padded(f.display_name, kOutputNameWidth));
      EXPECT_EQ(f.output_name.size(), kOutputNameWidth);
      EXPECT_TRUE(outputs.insert(f.output_name).second);
      EXPECT_EQ(output_format(f.output_name), &f);
    }
    EXPECT_EQ(keyword_format(f.keyword), &f);
  }
  EXPECT_EQ(formats().begin(), &tolvane_format());
  EXPECT_EQ(tolvane_format().keyword, "TOLVANE");
  EXPECT_EQ(keyword_format("NONE"), nullptr);
}

// Every row that imports has its converter and the texts of its messages,
// every row that exports too; TOLVANE itself converts nothing.
TEST(FormatTable, EveryConverterHasItsMessages) {
  for (const FormatEntry& f : formats()) {
    SCOPED_TRACE(f.keyword);
    const bool tolvane = &f == &tolvane_format();
    if (f.is_input() && !tolvane) {
      EXPECT_NE(f.import, nullptr);
      EXPECT_FALSE(f.read_failed.empty());
      EXPECT_FALSE(f.bad_format.empty());
    }
    if (f.is_input()) {
      EXPECT_FALSE(f.converting.empty());
    }
    if (f.is_output() && !tolvane) {
      EXPECT_NE(f.export_to, nullptr);
      EXPECT_FALSE(f.create_failed.empty());
    }
    if (!f.is_input()) {
      EXPECT_EQ(f.import, nullptr);
      EXPECT_TRUE(f.read_failed.empty() && f.bad_format.empty() && f.converting.empty());
      EXPECT_FALSE(f.delimiters);
    }
    if (!f.is_output() || tolvane) {
      EXPECT_EQ(f.export_to, nullptr);
      EXPECT_TRUE(f.create_failed.empty());
      EXPECT_EQ(f.record_limit, 0u);
      EXPECT_TRUE(f.companion_extension.empty());
    }
    if (f.existing_part != nullptr) {
      EXPECT_TRUE(f.in_place);
    }
  }
  EXPECT_EQ(tolvane_format().import, nullptr);
  EXPECT_EQ(tolvane_format().export_to, nullptr);
}

// The texts of a row name its own format, in the words every row uses (a
// row copied for a new format and not mended shows here).
TEST(FormatTable, MessagesNameTheirOwnFormat) {
  for (const FormatEntry& f : formats()) {
    SCOPED_TRACE(f.keyword);
    const std::string name(f.display_name);
    const bool tolvane = &f == &tolvane_format();
    if (f.is_input()) {
      EXPECT_EQ(f.converting, "Converting " + name + " file");
    }
    if (f.is_input() && !tolvane) {
      EXPECT_EQ(f.read_failed, "Unable to read " + name + " file");
      EXPECT_EQ(f.bad_format, name + " file has illegal format");
    }
    if (f.is_output() && !tolvane) {
      EXPECT_EQ(f.create_failed, "Unable to create " + name + " file");
    }
  }
}

// A dot and one to three upper-case letters or digits, as a DOS name's.
bool well_formed_extension(std::string_view ext) {
  if (ext.size() < 2 || ext.size() > 4 || ext[0] != '.') return false;
  for (char c : ext.substr(1))
    if (!std::isupper(static_cast<unsigned char>(c)) &&
        !std::isdigit(static_cast<unsigned char>(c)))
      return false;
  return true;
}

TEST(FormatTable, ExtensionsAreWellFormed) {
  for (const FormatEntry& f : formats()) {
    SCOPED_TRACE(f.keyword);
    EXPECT_TRUE(well_formed_extension(f.extension)) << f.extension;
    for (std::string_view side : f.input_companions) {
      EXPECT_TRUE(f.is_input());
      EXPECT_TRUE(well_formed_extension(side)) << side;
      EXPECT_NE(side, f.extension);
    }
    if (!f.companion_extension.empty()) {
      EXPECT_TRUE(well_formed_extension(f.companion_extension)) << f.companion_extension;
      EXPECT_NE(f.companion_extension, f.extension);
    }
  }
  for (std::string_view bad : {"", ".", "DAT", ".dat", ".ABCD", ".A B"})
    EXPECT_FALSE(well_formed_extension(bad)) << bad;
}

// The record limit is stated in the row alone: the cut notice of records
// left out names it as the row has it.
TEST(FormatTable, TheRecordLimitIsTheOneTheCutNoticeNames) {
  int limited = 0;
  for (const FormatEntry& f : formats()) {
    if (f.record_limit == 0) continue;
    ++limited;
    std::string digits = std::to_string(f.record_limit);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    const std::string notice = cut_notice(CutKind::records_beyond_limit, 2, "");
    EXPECT_NE(notice.find(" " + digits + " "), std::string::npos) << notice;
  }
  EXPECT_EQ(limited, 1);  // dBase II alone
}

// Words laid out on a type row: each shown word inside the row's window,
// in order, at least one blank between neighbours; words left out only at
// the end, and then the last column free for the mark.
void expect_laid_out(const std::vector<PlacedWord>& words, int nearest) {
  int end = 0;
  bool left_out = false;
  for (const PlacedWord& w : words) {
    SCOPED_TRACE(w.word);
    EXPECT_FALSE(w.word.empty());
    if (w.column == 0) {
      left_out = true;
      continue;
    }
    EXPECT_FALSE(left_out) << "shown after a word left out";
    EXPECT_GE(w.column, nearest);
    EXPECT_GT(w.column, end + 1) << "touches or overlaps the word before";
    end = w.column + static_cast<int>(w.word.size()) - 1;
    EXPECT_LE(end, kLastColumn);
  }
  if (left_out) {
    EXPECT_LT(end, kLastColumn - 1) << "no room for the mark";
  }
}

// The words of both type fields, for every input the form can hold: the
// input row has every input type; the output row every output type whose
// files are not the input's kind, in the table's choice order.
TEST(FormatTable, ChoiceWordsFitTheirRowWithoutOverlap) {
  const std::vector<PlacedWord> input_words = input_type_choices();
  expect_laid_out(input_words, kInputNearest);
  std::vector<std::string_view> expected;
  for (const FormatEntry& f : formats())
    if (f.is_input()) expected.push_back(f.display_name);
  ASSERT_EQ(input_words.size(), expected.size());
  for (const PlacedWord& w : input_words) {
    const FormatEntry* f = input_format(padded(w.word, kInputNameWidth));
    ASSERT_NE(f, nullptr) << w.word;
  }

  std::vector<const FormatEntry*> inputs = {nullptr};
  for (const FormatEntry& f : formats())
    if (f.is_input()) inputs.push_back(&f);
  for (const FormatEntry* in : inputs) {
    SCOPED_TRACE(in == nullptr ? "no input" : in->keyword);
    const std::vector<PlacedWord> words = output_type_choices(in);
    expect_laid_out(words, kOutputNearest);
    std::size_t count = 0;
    int order = 0;
    for (const PlacedWord& w : words) {
      const FormatEntry* out = output_format(padded(w.word, kOutputNameWidth));
      ASSERT_NE(out, nullptr) << w.word;
      EXPECT_GT(out->choice_order, order) << "out of the table's order";
      order = out->choice_order;
      if (in != nullptr) {
        EXPECT_NE(out->extension, in->extension);
      }
    }
    for (const FormatEntry& f : formats())
      if (f.is_output() && (in == nullptr || f.extension != in->extension)) ++count;
    EXPECT_EQ(words.size(), count);
  }
  // A TOLVANE input is offered no TOLVANE output, a foreign one TOLVANE first.
  const std::vector<PlacedWord> from_tolvane = output_type_choices(&tolvane_format());
  for (const PlacedWord& w : from_tolvane) EXPECT_NE(w.word, "Tolvane");
  ASSERT_FALSE(output_type_choices(keyword_format("CSV")).empty());
  EXPECT_EQ(output_type_choices(keyword_format("CSV"))[0].word, "Tolvane");
}

// More words than a row holds, as a further format would bring: they are
// laid out by the same rule, the ones without room behind the mark.
TEST(FormatTable, MoreWordsThanARowHoldsAreLaidOutTheSameWay) {
  std::vector<std::string_view> words;
  for (const PlacedWord& w : output_type_choices(nullptr)) words.push_back(w.word);
  for (std::string_view more : {"Paradox", "XBase", "Lotus123", "JSON"}) {
    words.push_back(more);
    SCOPED_TRACE(words.size());
    const std::vector<int> columns = place_choice_words(words, 39, kOutputNearest, kLastColumn);
    ASSERT_EQ(columns.size(), words.size());
    std::vector<PlacedWord> placed;
    for (std::size_t i = 0; i < words.size(); ++i) placed.push_back({words[i], columns[i]});
    expect_laid_out(placed, kOutputNearest);
    EXPECT_EQ(columns.back(), 0);
  }
}

// Runs of blanks and line ends as one blank, so that wrapped lines read as
// one text.
std::string joined(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// The text between the line that starts with from and the next line that
// starts with to, of the help file's text lines.
std::string section(const std::string& text, std::string_view from, std::string_view to) {
  const std::size_t start = text.find("\n" + std::string(from));
  if (start == std::string::npos) return {};
  const std::size_t end = text.find("\n" + std::string(to), start + 1);
  return joined(std::string_view(text).substr(start, end == std::string::npos ? end : end - start));
}

// The help file is written by hand: every format of the table must be named
// where the help lists them, on the form's fields and on the command line.
TEST(FormatTable, TheHelpFileNamesEveryFormat) {
  const std::string help = test::read_text(std::string(TOLX_SOURCE_DIR) + "/help/TOLX.HLP");
  ASSERT_FALSE(help.empty());
  const std::string input_type = section(help, "Input Type\n", "#2 ");
  const std::string input_file = section(help, "Input File\n", "#3 ");
  const std::string output_type = section(help, "Output Type\n", "#6 ");
  const std::string output_file = section(help, "Output File\n", "#7 ");
  const std::string t_slot = section(help, "    T   input type", "    I ");
  const std::string o_slot = section(help, "    O   output type", "    F ");
  for (const std::string* s :
       {&input_type, &input_file, &output_type, &output_file, &t_slot, &o_slot})
    ASSERT_FALSE(s->empty());
  // The messages the help explains: "Unable to create dBaseII file
  // (dBaseIII, DIF, ...)" and the like name every format that has them.
  const std::string converting = section(help, "  Converting Tolvane file", "  n records");
  const std::string create = section(help, "  Unable to create ", "  Unable to write");
  const std::string read = section(help, "  Unable to read ", "  Unable build");
  for (const std::string* s : {&converting, &create, &read}) ASSERT_FALSE(s->empty());
  for (const FormatEntry& f : formats()) {
    SCOPED_TRACE(f.keyword);
    const std::string name(f.display_name);
    const std::string ext(f.extension);
    if (f.is_input()) {
      EXPECT_NE(converting.find(name), std::string::npos) << converting;
      EXPECT_NE(read.find(name), std::string::npos) << read;
    }
    if (f.is_output() && &f != &tolvane_format()) {
      EXPECT_NE(create.find(name), std::string::npos) << create;
    }
    if (f.is_input()) {
      EXPECT_NE(input_type.find(name), std::string::npos) << input_type;
      EXPECT_NE(input_file.find(ext + " for " + name), std::string::npos) << input_file;
      EXPECT_NE(t_slot.find(std::string(f.keyword)), std::string::npos) << t_slot;
    }
    if (f.is_output()) {
      EXPECT_NE(output_type.find(name), std::string::npos) << output_type;
      EXPECT_NE(output_file.find(name), std::string::npos) << output_file;
      EXPECT_NE(output_file.find(ext + " for "), std::string::npos) << output_file;
      EXPECT_NE(o_slot.find(std::string(f.keyword)), std::string::npos) << o_slot;
    }
  }
}

// So does the man page, on its T and O slots.
TEST(FormatTable, TheManPageNamesEveryKeyword) {
  const std::string page = test::read_text(std::string(TOLX_SOURCE_DIR) + "/man/tolx.1");
  const std::string t_slot = section(page, "input type:", ".TP");
  const std::string o_slot = section(page, "output type:", ".TP");
  ASSERT_FALSE(t_slot.empty());
  ASSERT_FALSE(o_slot.empty());
  for (const FormatEntry& f : formats()) {
    SCOPED_TRACE(f.keyword);
    if (f.is_input()) {
      EXPECT_NE(t_slot.find(std::string(f.keyword)), std::string::npos) << t_slot;
    }
    if (f.is_output()) {
      EXPECT_NE(o_slot.find(std::string(f.keyword)), std::string::npos) << o_slot;
    }
  }
}

// The usage text lists the keywords of the table on the T and O slots,
// within the width of the rest of the text.
TEST(FormatTable, TheUsageTextListsEveryKeyword) {
  const std::string usage = usage_text();
  std::size_t from = 0;
  while (from < usage.size()) {
    const std::size_t end = usage.find('\n', from);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - from, 76u) << usage.substr(from, end - from);
    from = end + 1;
  }
  const std::string t_slot = section(usage, "  T  input type", "  I ");
  const std::string o_slot = section(usage, "  O  output type", "  F ");
  EXPECT_EQ(t_slot, "T input type: " + type_keywords(true));
  EXPECT_EQ(o_slot, "O output type: " + type_keywords(false) + " (TOLVANE for any other input)");
  for (const FormatEntry& f : formats()) {
    if (f.is_input()) {
      EXPECT_NE(t_slot.find(std::string(f.keyword)), std::string::npos);
    }
    if (f.is_output()) {
      EXPECT_NE(o_slot.find(std::string(f.keyword)), std::string::npos);
    }
  }
  EXPECT_EQ(type_keywords(true), "TOLVANE, BASIC, DIF, DBASE, CSV or SQLITE");
  EXPECT_EQ(type_keywords(false), "TOLVANE, BASIC, DIF, DBASEII, DBASEIII, CSV or SQLITE");
}

}  // namespace
}  // namespace tolx
