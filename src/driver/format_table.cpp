/*
 * Holds the constant table of formats and the lookups over it. Each lookup scans the rows in order
 * and returns a pointer into the table, so results stay valid for the whole run and two of them
 * can be compared by address to tell whether they are the same format. The dBase family is split
 * over three rows, one that is only read and two that are only written, all sharing one extension;
 * the extension therefore does not identify a row. The TOLVANE row has no converters, so its
 * import and export pointers must be checked before a call.
 */
#include "driver/format_table.h"

#include "formats/converters.h"

namespace tolx {

namespace {

// The dBase row keeps only a span over this array, so the array needs static storage that lasts as
// long as the table.
constexpr std::string_view kDbaseCompanions[] = {".DBT", ".FPT", ".CPG"};

// The rows in the order of the keywords in the usage text and the messages;
// choice_order gives the order of the words on the form.
constexpr FormatEntry kFormats[] = {
    {
        .keyword = "TOLVANE",
        .display_name = "Tolvane",
        .input_name = "Tolvane",
        .output_name = "Tolvane ",
        .choice_order = 1,
        .extension = ".DAT",
        .converting = "Converting Tolvane file",
    },
    {
        .keyword = "BASIC",
        .display_name = "BASIC",
        .input_name = "BASIC  ",
        .output_name = "BASIC   ",
        .choice_order = 6,
        .extension = ".BAS",
        .delimiters = true,
        .converting = "Converting BASIC file",
        .import = read_basic_file,
        .read_failed = "Unable to read BASIC file",
        .bad_format = "BASIC file has illegal format",
        .export_to = write_basic_file,
        .create_failed = "Unable to create BASIC file",
    },
    {
        .keyword = "DIF",
        .display_name = "DIF",
        .input_name = "DIF    ",
        .output_name = "DIF     ",
        .choice_order = 5,
        .extension = ".DIF",
        .converting = "Converting DIF file",
        .import = read_dif_file,
        .read_failed = "Unable to read DIF file",
        .bad_format = "DIF file has illegal format",
        .export_to = write_dif_file,
        .create_failed = "Unable to create DIF file",
    },
    {
        .keyword = "DBASE",
        .display_name = "dBase",
        .input_name = "dBase  ",
        .choice_order = 2,
        .extension = ".DBF",
        .input_companions = kDbaseCompanions,
        .converting = "Converting dBase file",
        .import = read_dbase_table,
        .read_failed = "Unable to read dBase file",
        .bad_format = "dBase file has illegal format",
    },
    {
        .keyword = "DBASEII",
        .display_name = "dBaseII",
        .output_name = "dBaseII ",
        .choice_order = 3,
        .extension = ".DBF",
        .export_to = export_dbase2,
        .create_failed = "Unable to create dBaseII file",
        .exports_deleted = true,
        .record_limit = 65534,
    },
    {
        .keyword = "DBASEIII",
        .display_name = "dBaseIII",
        .output_name = "dBaseIII",
        .choice_order = 4,
        .extension = ".DBF",
        .export_to = export_dbase3,
        .create_failed = "Unable to create dBaseIII file",
        .exports_deleted = true,
        .companion_extension = ".CPG",
    },
    {
        .keyword = "CSV",
        .display_name = "CSV",
        .input_name = "CSV    ",
        .output_name = "CSV     ",
        .choice_order = 7,
        .extension = ".CSV",
        .converting = "Converting CSV file",
        .import = read_csv_file,
        .read_failed = "Unable to read CSV file",
        .bad_format = "CSV file has illegal format",
        .export_to = write_csv_file,
        .create_failed = "Unable to create CSV file",
    },
    {
        .keyword = "SQLITE",
        .display_name = "SQLite",
        .input_name = "SQLite ",
        .output_name = "SQLite  ",
        .choice_order = 8,
        .extension = ".DB",
        .converting = "Converting SQLite file",
        .import = read_sqlite_file,
        .read_failed = "Unable to read SQLite file",
        .bad_format = "SQLite file has illegal format",
        .export_to = write_sqlite_file,
        .create_failed = "Unable to create SQLite file",
        .in_place = true,
        .existing_part = sqlite_table_there,
    },
};

}  // namespace

// Together with end() this lets a range-based for run over formats() while the array itself stays
// private to this file.
const FormatEntry* FormatTable::begin() const { return kFormats; }
const FormatEntry* FormatTable::end() const { return kFormats + std::size(kFormats); }
// The returned object is empty and costs nothing to copy; its iterators point into the static
// table, so they outlive it.
FormatTable formats() { return {}; }

// Relies on TOLVANE being the first row. Moving another row ahead of it would make every
// comparison with this address pick the wrong format.
const FormatEntry& tolvane_format() { return kFormats[0]; }

// The match is exact, padding and case included: "DIF    " with four blanks finds its row, "DIF"
// does not. The test for an empty input_name matters for an empty name, which would otherwise
// match the DBASEII row, since that format cannot be read.
const FormatEntry* input_format(std::string_view name) {
  for (const FormatEntry& f : kFormats)
    if (!f.input_name.empty() && f.input_name == name) return &f;
  return nullptr;
}

// Output names are padded one column wider than input names, so the two kinds cannot be exchanged:
// "Tolvane" finds the input row but needs a trailing blank here. An empty name would match the
// DBASE row without the first test.
const FormatEntry* output_format(std::string_view name) {
  for (const FormatEntry& f : kFormats)
    if (!f.output_name.empty() && f.output_name == name) return &f;
  return nullptr;
}

// Unlike the two lookups above, this one ignores direction: DBASE is found although it is no
// output type, so the caller has to check is_input or is_output.
const FormatEntry* keyword_format(std::string_view keyword) {
  for (const FormatEntry& f : kFormats)
    if (f.keyword == keyword) return &f;
  return nullptr;
}

// Two passes are needed, because the word before the last keyword differs and the last one is
// known only once the matching rows are counted.
std::string type_keywords(bool input) {
  std::size_t count = 0;
  for (const FormatEntry& f : kFormats)
    if (input ? f.is_input() : f.is_output()) ++count;
  std::string out;
  std::size_t i = 0;
  for (const FormatEntry& f : kFormats) {
    if (!(input ? f.is_input() : f.is_output())) continue;
    // Here i is the number of keywords already written. With six input types, i is 5 at SQLITE and
    // gives " or "; at 1 to 4 it gives a comma, and at 0 nothing.
    if (i > 0) out += i + 1 == count ? " or " : ", ";
    out += f.keyword;
    ++i;
  }
  return out;
}

}  // namespace tolx
