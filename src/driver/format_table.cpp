#include "driver/format_table.h"

#include "formats/converters.h"

namespace tolx {

namespace {

constexpr FormatEntry kFormats[] = {
    {"TOLVANE",
     "Tolvane",
     "Tolvane ",
     ".DAT",
     "Converting Tolvane file",
     nullptr,
     "",
     "",
     nullptr,
     "",
     {"Tolvane", 39},
     {}},
    {"BASIC",
     "BASIC  ",
     "BASIC   ",
     ".BAS",
     "Converting BASIC file",
     read_basic_file,
     "Unable to read BASIC file",
     "BASIC file has illegal format",
     write_basic_file,
     "Unable to create BASIC file",
     {"BASIC", 60},
     {"BASIC", 61}},
    {"DIF",
     "DIF    ",
     "DIF     ",
     ".DIF",
     "Converting DIF file",
     read_dif_file,
     "Unable to read DIF file",
     "DIF file has illegal format",
     write_dif_file,
     "Unable to create DIF file",
     {"DIF", 55},
     {"DIF", 56}},
    {"DBASE",
     "dBase  ",
     "",
     ".DBF",
     "Converting dBase file",
     read_dbase_table,
     "Unable to read dBase file",
     "dBase file has illegal format",
     nullptr,
     "",
     {"dBase", 48},
     {},
     false,
     0,
     nullptr,
     nullptr,
     "",
     dbase_unsupported_kind},
    {"DBASEII",
     "",
     "dBaseII ",
     ".DBF",
     "",
     nullptr,
     "",
     "",
     export_dbase2,
     "Unable to create dBaseII file",
     {},
     {"dBaseII", 39},
     true,
     65534},
    {"DBASEIII",
     "",
     "dBaseIII",
     ".DBF",
     "",
     nullptr,
     "",
     "",
     export_dbase3,
     "Unable to create dBaseIII file",
     {},
     {"dBaseIII", 47},
     true,
     0,
     nullptr,
     dbase_cpg_text,
     ".CPG"},
    {"CSV",
     "CSV    ",
     "CSV     ",
     ".CSV",
     "Converting CSV file",
     read_csv_file,
     "Unable to read CSV file",
     "CSV file has illegal format",
     write_csv_file,
     "Unable to create CSV file",
     {"CSV", 67},
     {"CSV", 68},
     false,
     0,
     csv_error_line},
    {"SQLITE",
     "SQLite ",
     "SQLite  ",
     ".DB",
     "Converting SQLite file",
     read_sqlite_file,
     "Unable to read SQLite file",
     "SQLite file has illegal format",
     write_sqlite_file,
     "Unable to create SQLite file",
     {"SQLite", 0},
     {"SQLite", 0},
     false,
     0,
     nullptr,
     nullptr,
     {},
     nullptr,
     true,
     sqlite_failure_reason,
     sqlite_failure_text,
     read_sqlite_file,
     sqlite_table_there},
};

}  // namespace

const FormatEntry* FormatTable::begin() const { return kFormats; }
const FormatEntry* FormatTable::end() const { return kFormats + std::size(kFormats); }
FormatTable formats() { return {}; }

const FormatEntry& tolvane_format() { return kFormats[0]; }

const FormatEntry* input_format(std::string_view name) {
  for (const FormatEntry& f : kFormats)
    if (!f.input_name.empty() && f.input_name == name) return &f;
  return nullptr;
}

const FormatEntry* output_format(std::string_view name) {
  for (const FormatEntry& f : kFormats)
    if (!f.output_name.empty() && f.output_name == name) return &f;
  return nullptr;
}

}  // namespace tolx
