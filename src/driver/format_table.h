// The file formats TOLX converts, one row each: how the command line and
// the form name them, their default extension, the converters and the
// texts of their messages. A new format is a converter under src/formats
// and one row here (see README, Layout).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "datafile/conversion_result.h"
#include "runtime/output_set.h"
#include "runtime/progress.h"

namespace tolx {

struct ConversionContext;
struct FormatSettings;
class FileSystem;

// A converter: an import reads ctx.path into the data file named in
// ctx.data, an export writes the open ctx.data to ctx.path (see
// formats/converters.h).
using ConvertFunction = ConvertResult (*)(ConversionContext& ctx);

// The widths of the type names the run keeps (the form's type fields).
inline constexpr std::size_t kInputNameWidth = 7;
inline constexpr std::size_t kOutputNameWidth = 8;

// One format. A row names it for the command line (keyword), the form
// (display_name, its choice word on the type fields it has) and the
// messages, gives its converters and their failure texts, and says what
// the run must know of its files. Everything that lists formats (the usage
// text, the form's choice words, the message about an unknown type, the
// benchmarks) takes them from the rows.
struct FormatEntry {
  std::string_view keyword = {};       // T and O keyword, upper case
  std::string_view display_name = {};  // the choice word on the form's type fields
  // display_name padded to kInputNameWidth (kOutputNameWidth): the type
  // name the run holds; empty: the format is no input (output) type.
  std::string_view input_name = {};
  std::string_view output_name = {};
  // The place of its words among the choice words of a type field: lower
  // first; the columns are computed from the words (see conversion_form.h).
  int choice_order = 0;
  std::string_view extension = {};  // the default extension of its files, ".XXX"
  // The extensions of the files an input of it has beside it under its
  // name (a dBase table's memo and code page files): the run never writes
  // one of them.
  std::span<const std::string_view> input_companions = {};
  // An input of it asks the form for a string delimiter and a field
  // separator (fields 3 and 4).
  bool delimiters = false;
  std::string_view converting = {};     // the status text while a file of it is converted
  ConvertFunction import = nullptr;     // into a new data file (null for TOLVANE itself)
  std::string_view read_failed = {};    // import result read_error
  std::string_view bad_format = {};     // import result bad_format
  ConvertFunction export_to = nullptr;  // from the open data file (null for TOLVANE itself)
  std::string_view create_failed = {};  // export result write_error
  bool exports_deleted = false;         // deleted records are written too (marked)
  // At most this many records are written (0: no limit); the rest are left
  // out and reported as cut.
  unsigned record_limit = 0;
  // The extension of a file an export writes beside its output, under the
  // output's name, when it leaves its text in ConversionContext::companion.
  std::string_view companion_extension = {};
  // Written in place rather than under a temporary name: the converter's own
  // transaction keeps a failed run from changing the output, and its own
  // locking keeps two runs apart.
  bool in_place = false;
  // For a format written in place: the part of an existing output that an
  // export of the data named data_name with settings writes (its name in
  // name) and whether the output, reached through files, holds it already:
  // 1, 0, or -1 when that cannot be told.
  int (*existing_part)(FileSystem& files, const FormatSettings& settings, std::string_view output,
                       std::string_view data_name, std::string& name) = nullptr;

  bool is_input() const { return !input_name.empty(); }
  bool is_output() const { return !output_name.empty(); }
};

// Every row, TOLVANE first.
struct FormatTable {
  const FormatEntry* begin() const;
  const FormatEntry* end() const;
};
FormatTable formats();

// The row of TOLVANE data files.
const FormatEntry& tolvane_format();
// The row whose input / output type name is name; null when none is.
const FormatEntry* input_format(std::string_view name);
const FormatEntry* output_format(std::string_view name);
// The row of that keyword (upper case); null when none is.
const FormatEntry* keyword_format(std::string_view keyword);

// The keywords of the input (output) types, in the table's order: "TOLVANE,
// BASIC, ... or SQLITE".
std::string type_keywords(bool input);

}  // namespace tolx
