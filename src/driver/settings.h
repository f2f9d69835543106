// The settings of the environment, read once at start.
//
// read_settings() reads every setting TOLX has (the TOLX_* variables,
// TOLVID, NO_COLOR, NOLOCKS, TERM, PATH and TMPDIR) into one Settings and
// checks them all with one rule: a value that cannot be used stops TOLX
// before anything is touched, with one line per setting on standard error
// that says what it accepts (exit 255). A setting not given takes its
// default. main hands the parts on: nothing below it reads the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "datafile/data_file.h"
#include "driver/run.h"
#include "formats/converters.h"
#include "platform/video.h"
#include "runtime/control_files.h"
#include "runtime/pool.h"

namespace tolx {

struct Settings {
  // TOLX_STRICT, TOLX_DELIMITER and TOLX_SEPARATOR, and TMPDIR.
  RunOptions run;
  // TOLX_CODEPAGE: the code page of the texts in data files (0: the default).
  int codepage = 0;
  // TOLX_DBASE_CODEPAGE: of a dBase table that names none (0: TOLX_CODEPAGE's).
  int dbase_codepage = 0;
  // TOLX_CPG=0: no .CPG file beside an exported dBase table.
  bool write_cpg = true;
  // TOLX_CSV_SEPARATOR ('\t' for "tab"); not given: found from the header.
  char csv_separator = 0;
  bool csv_separator_given = false;
  // TOLX_POOL_SIZE: the working-memory pool.
  std::uint32_t pool_size = kDefaultPoolSize;
  // TOLX_THREADS, else the processors the program may run on.
  unsigned threads = 1;
  // TOLX_OWNER_KEY: the constant the owner-ID key is derived from.
  std::uint16_t owner_key = kDefaultDerivationConstant;
  // TOLX_DATE_FIELDS and TOLX_TIME_FIELDS: the LONG fields that hold dates
  // and times; TOLX_SQLITE_TABLE and TOLX_SQLITE_QUERY. Empty when not set
  // (a setting given empty is given).
  std::optional<std::string> date_fields;
  std::optional<std::string> time_fields;
  std::optional<std::string> sqlite_table;
  std::optional<std::string> sqlite_query;
  // PATH (where the control files are searched), TOLVID, NOLOCKS and
  // NO_COLOR, as they were set.
  std::optional<std::string> path;
  std::optional<std::string> tolvid;
  std::optional<std::string> nolocks;
  std::optional<std::string> no_color;
  // TERM: the terminal type.
  std::string term;
};

// Reads and checks the settings (above). False when one cannot be used; each
// such setting has had its line on standard error.
bool read_settings(Settings& settings);

// The owner ID given as TOLX_OWNER_ID, taken out of the environment (also as
// the process shows it to others); empty when it is not set. The caller
// wipes it once it is done with it.
std::string take_owner_id_setting();

// The settings of the formats: the BASIC delimiter and separator, the CSV
// separator and the code pages (TOLX_CODEPAGE, TOLX_DBASE_CODEPAGE,
// TOLX_CPG), the date and time fields, the SQLite table or query, and
// TOLX_STRICT for SQLite; a setting not given leaves the format's default.
FormatSettings format_settings(const Settings& settings);

// What the settings ask of the terminal: TERM; no colours with NO_COLOR set
// and not empty or a monochrome TOLVID, colours where the terminal has them
// when TOLVID asks for colour.
TerminalWishes terminal_wishes(const Settings& settings);

// The settings the control files are loaded with; the control files are
// searched in control_path (nullptr: none is searched), which start-up forms
// from PATH and the directory of the binary.
EnvironmentView control_environment(const Settings& settings, const char* control_path);

}  // namespace tolx
