// The file formats TOLX converts, one row each: how the command line and
// the form name them, their default extension, the converters and the
// texts of their messages. A new format is a converter under src/formats
// and one row here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "datafile/conversion_result.h"
#include "runtime/output_set.h"
#include "runtime/progress.h"

namespace tolx {

struct ConversionContext;

// A converter: an import reads ctx.path into the data file named in
// ctx.data, an export writes the open ctx.data to ctx.path (see
// formats/converters.h).
using ConvertFunction = ConvertResult (*)(ConversionContext& ctx);

// A choice word of a type field on the form, at its column (0: none).
struct ChoiceWord {
  std::string_view word;
  int column = 0;
};

struct FormatEntry {
  std::string_view keyword;        // T and O keyword, upper case
  std::string_view input_name;     // the 7-character input type name; empty: no input type
  std::string_view output_name;    // the 8-character output type name; empty: no output type
  std::string_view extension;      // the default extension of its files
  std::string_view converting;     // the status text while a file of it is converted
  ConvertFunction import;          // into a new data file (null for TOLVANE itself)
  std::string_view read_failed;    // import result -1
  std::string_view bad_format;     // import result -4
  ConvertFunction export_to;       // from the open data file (null for TOLVANE itself)
  std::string_view create_failed;  // export result -1
  ChoiceWord input_choice;         // on the input type field (row 8)
  ChoiceWord output_choice;        // on the output type field (row 12)
  bool exports_deleted = false;    // deleted records are written too (marked)
  unsigned record_limit = 0;       // at most this many records are written (0: no limit)
  // The extension of a file an export writes beside its output, under the
  // output's name, when it leaves its text in ConversionContext::companion.
  std::string_view companion_extension = {};
  // Written in place rather than under a temporary name: the converter's own
  // transaction keeps a failed run from changing the output, and its own
  // locking keeps two runs apart.
  bool in_place = false;
  // For a format written in place: the part of an existing output that an
  // export of the data named data_name writes (its name in name) and whether
  // the output holds it already: 1, 0, or -1 when that cannot be told.
  int (*existing_part)(std::string_view output, std::string_view data_name,
                       std::string& name) = nullptr;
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

}  // namespace tolx
