#include "driver/usage.h"

#include <string_view>

#include "driver/format_table.h"

namespace tolx {

namespace {

constexpr std::string_view kHead =
    "Usage: tolx [T] [I] [O] [F] [S] [P] [/V]\n"
    "       tolx T=type I=input O=type F=output S=source P=owner-id /V\n"
    "       tolx !            prints the banner\n"
    "       tolx --version    prints the banner\n"
    "       tolx --help       prints this text\n"
    "       tolx --info [--json] [T=type] [P=owner-id] FILE\n"
    "                         shows what FILE holds (type, records, fields, keys)\n"
    "\n"
    "Slots, given in this order or as X=value (\"/\" items such as /V or /VP set\n"
    "slots to a blank):\n";

constexpr std::string_view kAfterInputType = "  I  input file; - reads the standard input\n";

constexpr std::string_view kAfterOutputType =
    "     (TOLVANE for any other input)\n"
    "  F  output file; - writes the standard output (not for TOLVANE)\n"
    "  S  source file for the FILE definition (default: output name with .TMP)\n"
    "  P  owner ID of an encrypted TOLVANE input file (at most 42 characters);\n"
    "     the environment variable TOLX_OWNER_ID serves when P is not given\n"
    "  V  quiet mode: no screen output (a failure still writes its line on\n"
    "     standard error)\n"
    "Type keywords may be written in any case. Items are separated by blanks; a\n"
    "comma alone holds a position; double quotes keep blanks and commas in a\n"
    "value; at most 18 items; values are cut to 78 characters. An item that\n"
    "starts with \"/\" is a switch unless it is a host path such as /tmp/a.dat.\n"
    "With T, I and F given (and O for a TOLVANE input) tolx converts in batch\n"
    "mode; otherwise it opens its full-screen form (F1 there gives help).\n"
    "A foreign input with a foreign output type (T=BASIC O=DBASEIII) converts\n"
    "through a temporary data file. File names that are no DOS names\n"
    "(\"Client List.csv\", 2024.report.v2.csv) are used as written; FIFOs and\n"
    "devices such as /dev/stdout are read and written as streams.\n"
    "\n"
    "Settings: TOLX_STRICT=1 refuses any conversion that would cut data;\n"
    "TOLX_DELIMITER and TOLX_SEPARATOR set the BASIC string delimiter and\n"
    "field separator (one character each); TOLX_THREADS (1 keeps to one\n"
    "thread), TOLX_POOL_SIZE, TOLX_OWNER_KEY, TOLX_CODEPAGE and\n"
    "TOLX_CSV_SEPARATOR (CSV), TOLX_DBASE_CODEPAGE and TOLX_CPG (dBase),\n"
    "TOLX_SQLITE_TABLE and TOLX_SQLITE_QUERY (SQLite), TOLX_DATE_FIELDS and\n"
    "TOLX_TIME_FIELDS (LONG fields that hold dates or times), TOLVID (COLOR\n"
    "or MONO), NO_COLOR and NOLOCKS are described in the README.\n"
    "\n"
    "Exit codes:\n"
    "  0    success; banner printed\n"
    "  1    insufficient memory\n"
    "  2    input file not found; log file found (rollback needed); Abort chosen\n"
    "       in the device-error box\n"
    "  3    invalid file name or directory; source file cannot be created\n"
    "  4    the run needs the user (T, I or F missing; TOLVANE input without O)\n"
    "  5    a conversion failed; unknown type; input file locked (now unlocked)\n"
    "       or invalid; output file in use by another run\n"
    "  130  Ctrl-C stopped a conversion\n"
    "  255  too many arguments on the command line; not enough memory to run\n";

// The widest line of the text, and the indent of a slot's further lines.
constexpr std::size_t kWidth = 76;
constexpr std::string_view kIndent = "     ";

// Appends a slot's line, its words wrapped at blanks to lines of at most
// kWidth characters.
void append_wrapped(std::string& out, std::string_view line) {
  std::size_t start = out.size();
  while (!line.empty()) {
    const std::size_t blank = line.find(' ', 1);
    const std::string_view word = line.substr(0, blank);
    if (out.size() - start + word.size() > kWidth) {
      out += '\n';
      start = out.size();
      out += kIndent;
      out += word.substr(1);  // the blank before the word ends the line
    } else {
      out += word;
    }
    line.remove_prefix(word.size());
  }
  out += '\n';
}

}  // namespace

std::string usage_text() {
  std::string out(kHead);
  append_wrapped(out, "  T  input type: " + type_keywords(true));
  out += kAfterInputType;
  append_wrapped(out, "  O  output type: " + type_keywords(false));
  out += kAfterOutputType;
  return out;
}

}  // namespace tolx
