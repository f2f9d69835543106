#include "driver/format_table.h"

#include "formats/converters.h"

namespace tolx {

namespace {

// Converters that still take their old entry points: what they need of the
// context is where they read it (the program's data file and settings), and
// what they know of a failure is gathered from where they leave it.
template <int (*Import)(std::string_view, Progress&)>
ConvertResult import_from(ConversionContext& ctx) {
  return static_cast<ConvertResult>(Import(ctx.path, ctx.progress));
}

template <int (*Export)(std::string_view, Progress&)>
ConvertResult export_by(ConversionContext& ctx) {
  if (Export(ctx.path, ctx.progress) == 0) return ConvertResult::ok;
  const int cause = last_export_failure();
  return cause == import_ok ? ConvertResult::write_error : static_cast<ConvertResult>(cause);
}

ConvertResult read_csv(ConversionContext& ctx) {
  const ConvertResult result = import_from<read_csv_file>(ctx);
  if (result == ConvertResult::bad_format) {
    ctx.failure.line = csv_error_line();
    ctx.failure.limit = csv_error_limit();
  }
  return result;
}

ConvertResult read_dbase(ConversionContext& ctx) {
  const ConvertResult result = import_from<read_dbase_table>(ctx);
  if (result == ConvertResult::bad_format) ctx.failure.kind = dbase_unsupported_kind();
  return result;
}

ConvertResult write_dbase3(ConversionContext& ctx) {
  const ConvertResult result = export_by<export_dbase3>(ctx);
  if (result == ConvertResult::ok) ctx.companion = dbase_cpg_text();
  return result;
}

void sqlite_failure(ConversionContext& ctx, ConvertResult result) {
  if (result == ConvertResult::ok) return;
  ctx.failure.reason = sqlite_failure_reason();
  ctx.failure.text = sqlite_failure_text();
}

ConvertResult read_sqlite(ConversionContext& ctx) {
  const auto result =
      static_cast<ConvertResult>(read_sqlite_file(ctx.path, ctx.keys, ctx.progress));
  sqlite_failure(ctx, result);
  return result;
}

ConvertResult write_sqlite(ConversionContext& ctx) {
  const ConvertResult result = export_by<write_sqlite_file>(ctx);
  sqlite_failure(ctx, result);
  return result;
}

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
     import_from<read_basic_file>,
     "Unable to read BASIC file",
     "BASIC file has illegal format",
     export_by<write_basic_file>,
     "Unable to create BASIC file",
     {"BASIC", 60},
     {"BASIC", 61}},
    {"DIF",
     "DIF    ",
     "DIF     ",
     ".DIF",
     "Converting DIF file",
     import_from<read_dif_file>,
     "Unable to read DIF file",
     "DIF file has illegal format",
     export_by<write_dif_file>,
     "Unable to create DIF file",
     {"DIF", 55},
     {"DIF", 56}},
    {"DBASE",
     "dBase  ",
     "",
     ".DBF",
     "Converting dBase file",
     read_dbase,
     "Unable to read dBase file",
     "dBase file has illegal format",
     nullptr,
     "",
     {"dBase", 48},
     {}},
    {"DBASEII",
     "",
     "dBaseII ",
     ".DBF",
     "",
     nullptr,
     "",
     "",
     export_by<export_dbase2>,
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
     write_dbase3,
     "Unable to create dBaseIII file",
     {},
     {"dBaseIII", 47},
     true,
     0,
     ".CPG"},
    {"CSV",
     "CSV    ",
     "CSV     ",
     ".CSV",
     "Converting CSV file",
     read_csv,
     "Unable to read CSV file",
     "CSV file has illegal format",
     export_by<write_csv_file>,
     "Unable to create CSV file",
     {"CSV", 67},
     {"CSV", 68}},
    {"SQLITE",
     "SQLite ",
     "SQLite  ",
     ".DB",
     "Converting SQLite file",
     read_sqlite,
     "Unable to read SQLite file",
     "SQLite file has illegal format",
     write_sqlite,
     "Unable to create SQLite file",
     {"SQLite", 0},
     {"SQLite", 0},
     false,
     0,
     {},
     true,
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
