// The file formats TOLX converts, one row each: how the command line and
// the form name them, their default extension, the converters and the
// texts of their messages. A new format is a converter under src/formats
// and one row here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/output_set.h"
#include "runtime/progress.h"

namespace tolx {

using ImportFunction = int (*)(std::string_view input, Progress& progress);
using ExportFunction = int (*)(std::string_view output, Progress& progress);
using KeyedImportFunction = int (*)(std::string_view input, OutputSet* keys, Progress& progress);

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
  ImportFunction import;           // into a new data file (null for TOLVANE itself)
  std::string_view read_failed;    // import result -1
  std::string_view bad_format;     // import result -4
  ExportFunction export_to;        // from the open data file (null for TOLVANE itself)
  std::string_view create_failed;  // export result -1
  ChoiceWord input_choice;         // on the input type field (row 8)
  ChoiceWord output_choice;        // on the output type field (row 12)
  bool exports_deleted = false;    // deleted records are written too (marked)
  unsigned record_limit = 0;       // at most this many records are written (0: no limit)
  // The line of the file where an import found its illegal format (0: none
  // known); null when the format cannot tell.
  std::uint32_t (*error_line)() = nullptr;
  // The text of a file an export writes beside its output, under the
  // output's name with companion_extension (empty text: none); null when it
  // writes none.
  std::string (*companion_text)() = nullptr;
  std::string_view companion_extension = {};
  // The message of an import that gave -4 on a kind of file the format knows
  // and does not read (empty: bad_format); null when the format cannot tell.
  std::string_view (*unsupported_kind)() = nullptr;
  // Written in place rather than under a temporary name: the converter's own
  // transaction keeps a failed run from changing the output, and its own
  // locking keeps two runs apart.
  bool in_place = false;
  // The words of the last failure when the converter knows them better than
  // the file system: the reason, and a text that stands for the row's own
  // message (each empty when it has none); null when it never does.
  std::string_view (*failure_reason)() = nullptr;
  std::string_view (*failure_text)() = nullptr;
  // An import that builds key files, called instead of import: they join
  // the begun set of the run's outputs (see read_sqlite_file), none are
  // built without one; null when the format's imports build none.
  KeyedImportFunction import_keyed = nullptr;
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
