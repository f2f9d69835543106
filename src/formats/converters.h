// Entry points of the foreign-format converters.
//
// Every converter is handed a ConversionContext: the data file it reads or
// builds, the file system it reaches files through, the progress sink, the
// format settings, the thread count and the path of the foreign file. It
// returns a ConvertResult and leaves what it knows of a failure in the
// context.
//
// Exporters read the open input data file (ctx.data) and write the foreign
// file: ok on success, else the cause (a partly written output stays on
// disk). They close the input data file when done.
//
// Importers build a new data file named in ctx.data.name from the foreign
// file: ok with the data file left open, else the cause. On failure the
// partly written data file stays on disk, closed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "datafile/conversion_result.h"
#include "datafile/data_file.h"
#include "formats/field_forms.h"
#include "platform/file_system.h"
#include "runtime/output_set.h"
#include "runtime/progress.h"

namespace tolx {

enum ImportResult : int {
  import_ok = 0,
  import_read_error = -1,
  import_write_error = -2,
  import_no_memory = -3,
  import_bad_format = -4,
  import_in_use = -5,  // another run holds the output (a database being written)
};

struct ConversionContext;

// dBase II and dBase III tables of the open data file ctx.data at ctx.path,
// the LONG fields that ctx.settings.forms names as dates as dates, a dBase
// III header naming the code page of ctx.settings.csv. A dBase III export
// leaves the text of the .CPG file beside the table in ctx.companion (empty
// when ctx.settings.csv.write_cpg is false).
ConvertResult export_dbase2(ConversionContext& ctx);
ConvertResult export_dbase3(ConversionContext& ctx);

// The text formats: every one takes what it works on from ctx (see
// ConversionContext below) and returns its result.
//
// Writes the live records as a DIF table titled after ctx.data_name (the
// data file's name when that is empty).
ConvertResult write_dif_file(ConversionContext& ctx);
// Writes the live records as a BASIC sequential file.
ConvertResult write_basic_file(ConversionContext& ctx);
// Writes the live records as CSV in UTF-8 with the separator and code page of
// ctx.settings.csv (separator 0: the comma), the LONG fields that
// ctx.settings.forms names as dates or times. write_error also when the code
// page is not one the C library can translate.
ConvertResult write_csv_file(ConversionContext& ctx);
// Reads a DIF table.
ConvertResult read_dif_file(ConversionContext& ctx);
// Reads a BASIC sequential file with the string delimiter and field
// separator of ctx.settings.basic.
ConvertResult read_basic_file(ConversionContext& ctx);
// Reads a CSV file in UTF-8 with the separator and code page of
// ctx.settings.csv; the separator 0 is found from the header line; the
// columns that ctx.settings.forms names are read as dates or times.
// read_error also when the code page is not one the C library can
// translate. For bad_format, ctx.failure.line is the line of the CSV file
// (1-based; the header begins on line 1 unless empty lines or a byte-order
// mark come first: a byte-order mark is not a line) on which the row that
// made it fail begins: a row with more values than the header, or the row
// whose quoted value the file ends in, or the header when it has more
// columns than a record holds; 0 when the fault lies on no line (a file
// without a header, columns too wide for a record). ctx.failure.limit names
// the limit of a record or a table the file passed (a row with too many
// values, too many columns, a record too long), empty when the failure was
// no limit.
ConvertResult read_csv_file(ConversionContext& ctx);

struct FormatSettings;
struct SqliteSettings;

// Writes the live records of ctx.data as a table of the SQLite database at
// ctx.path, in one transaction: the table (and its indexes) replaced, every
// other table kept. The path is the database itself, not a temporary:
// SQLite's own locking and journal keep a failed or interrupted run from
// changing it. The table is named after ctx.data_name (the data file's
// name when that is empty), see sqlite_table_name. A failure the database
// tells of leaves its words in ctx.failure.reason ("not a database" for a
// file that is none).
ConvertResult write_sqlite_file(ConversionContext& ctx);
// The table an SQLite export writes for the data named data_name: the one
// settings names, else the base name of data_name ("CUST" for
// "C:\DATA\CUST.DAT"), "DATA" when that is empty.
std::string sqlite_table_name(const SqliteSettings& settings, std::string_view data_name);
// Whether the database path (reached through files) already holds the table
// an export of the data named data_name with settings would write (table
// receives its name): 1 when it does, 0 when it does not (an empty file
// holds none), -1 when the file cannot be looked at (no database, or
// another program writing it). Only reads.
int sqlite_table_there(FileSystem& files, const FormatSettings& settings, std::string_view path,
                       std::string_view data_name, std::string& table);

// Reads dBase II, III and IV, FoxBase/FoxPro and Visual FoxPro tables at
// ctx.path, with the texts of their memo fields, into ctx.data in the code
// page of ctx.settings.csv (see CsvSettings for the code page of the
// table). A bad_format on a kind of table it knows and does not read leaves
// the text that names it in ctx.failure.kind ("dBase 7 table: not
// supported").
ConvertResult read_dbase_table(ConversionContext& ctx);
// Reads a table of the SQLite database at ctx.path (or the result of a
// query, see SqliteSettings) into the new data file ctx.data, its indexes
// as key files built on ctx.threads: these join the begun set ctx.keys
// (whose name is the one the data file will have) under temporaries of the
// set, with the run file of the builds as a scratch file; nothing is put in
// place (the caller commits or aborts the set). Without a set (null) no key
// file is built: a data file for another converter to read. A failure
// leaves in ctx.failure the database's words (reason) or the text that
// stands for the format's own message ("Name the table:
// TOLX_SQLITE_TABLE").
ConvertResult read_sqlite_file(ConversionContext& ctx);
// The same with the key files built beside the data file under their own
// names (ctx.keys is not used).
ConvertResult read_sqlite_with_own_keys(ConversionContext& ctx);

// The two one-character settings of BASIC input, from the form or the command line.
struct BasicSettings {
  char delimiter = '"';
  char separator = ',';
};

// The settings of CSV input and output. separator: the character between
// values, or 0 (the comma on output; on input the one of comma, semicolon and
// tab that the header line holds most often outside quotes). codepage: the
// DOS code page of the data file's texts.
//
// The code page also stands for the texts of data files in the other
// converters, and the settings of dBase tables' code pages sit beside it:
// dbase_codepage is the code page of a table that names none (neither by a
// .CPG file nor by its language-driver byte), 0 for the code page of the
// data file's texts; write_cpg tells whether a dBase III export writes a
// .CPG file beside the table.
struct CsvSettings {
  char separator = 0;
  int codepage = 437;
  int dbase_codepage = 0;
  bool write_cpg = true;
};

// The settings of SQLite input and output. table: the table written or read
// (empty: the data file's base name on output, the only table on input).
// query: a SELECT whose result is imported instead of a table.
// strict: a table that would cut data is not committed (the database stays
// as it was; the run then refuses the conversion).
struct SqliteSettings {
  std::string table;
  std::string query;
  bool strict = false;
};

// The settings of every format, read once at start and handed to each
// conversion.
struct FormatSettings {
  BasicSettings basic;
  CsvSettings csv;
  SqliteSettings sqlite;
  FieldForms forms;  // the LONG fields written and read as dates or times (TOLX_DATE_FIELDS,
                     // TOLX_TIME_FIELDS)
};

// What a converter works on, and what it leaves of its work.
struct ConversionContext {
  DataFile& data;      // an export's open input, an import's new data file (named)
  FileSystem& files;   // every file of the conversion is reached through it
  Progress& progress;  // record numbers and status texts
  const FormatSettings& settings;
  unsigned threads = 1;     // worker threads the converter may use (at least 1)
  std::string_view path{};  // the foreign file read or written
  // The name the data goes by (the run's input; for a foreign or version 1
  // input not the data file's, which is a temporary): what an export names
  // after the data (an SQLite table) comes from it.
  std::string_view data_name{};
  // The begun set of the run's outputs whose first file is the data file an
  // import builds: the key files an import builds join it. Null: none built.
  OutputSet* keys = nullptr;
  // The most records the output format holds (its row's limit; 0: no
  // limit): an export writes the first ones and reports each record past
  // it as cut.
  std::uint32_t record_limit = 0;

  // Left by the converter:
  ConvertFailure failure{};  // of a failed conversion
  // The text of a file an export writes beside its output under the
  // format's companion extension (a dBase III table's .CPG); empty: none.
  std::string companion{};
};

using ConvertFunction = ConvertResult (*)(ConversionContext& ctx);

}  // namespace tolx
