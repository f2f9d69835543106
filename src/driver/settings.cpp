#include "driver/settings.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/field_forms.h"
#include "platform/codepage.h"
#include "platform/environment.h"
#include "platform/secrets.h"
#include "platform/standard_output.h"
#include "platform/workers.h"

namespace tolx {

namespace {

bool digits_only(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::string> optional_setting(const char* name) {
  if (const char* value = environment_value(name)) return std::string(value);
  return std::nullopt;
}

}  // namespace

namespace {

// What read_settings found unusable: each such setting has had its line on
// standard error.
struct Refusals {
  bool any = false;
  // The line of a setting whose value is not one of those accepted.
  void refuse(const char* name, std::string_view value, std::string_view accepted) {
    write_standard_error(std::string("tolx: ") + name + ": \"" + std::string(value) +
                         "\" cannot be used (" + std::string(accepted) + ")\n");
    any = true;
  }
  // A code page that cannot be used.
  void refuse_code_page(const char* name, const char* value) {
    write_standard_error(std::string("tolx: ") + name + ": code page " + value +
                         " cannot be used\n");
    any = true;
  }
};

// The value of a setting that is set and not empty, else nullptr.
const char* given(const char* name) {
  const char* value = environment_value(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// TOLX_POOL_SIZE: bytes, or a number with K or M, up to 4095M.
void read_pool_size(Settings& settings, Refusals& refusals) {
  const char* v = given("TOLX_POOL_SIZE");
  if (v == nullptr) return;
  std::string_view text = v;
  std::uint64_t unit = 1;
  if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) unit = 1024;
  if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) unit = 1024 * 1024;
  if (unit != 1) text.remove_suffix(1);
  const bool number = digits_only(text) && text.size() <= 10;
  if (!number || std::stoull(std::string(text)) * unit > kMaxPoolSize)
    refusals.refuse("TOLX_POOL_SIZE", v, "bytes, or a number with K or M, up to 4095M");
  settings.pool_size = pool_size_from_text(v);
}

// TOLX_THREADS: 1 to 64, else the processors the program may run on.
void read_thread_count(Settings& settings, Refusals& refusals) {
  settings.threads = processor_count();
  const char* v = given("TOLX_THREADS");
  if (v == nullptr) return;
  const std::string_view text = v;
  if (!digits_only(text) || text.size() > 2 || std::stoi(std::string(text)) < 1 ||
      std::stoi(std::string(text)) > static_cast<int>(kMaxWorkerThreads))
    refusals.refuse("TOLX_THREADS", v, "1 to 64");
  else
    settings.threads = worker_threads_from_text(v);
}

// TOLX_OWNER_KEY: 0 to 65535, decimal or 0x hex.
void read_owner_key(Settings& settings, Refusals& refusals) {
  const char* v = given("TOLX_OWNER_KEY");
  if (v == nullptr) return;
  std::string_view text = v;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 0xFFFF)
    refusals.refuse("TOLX_OWNER_KEY", v, "0 to 65535, decimal or 0x hex");
  else
    settings.owner_key = static_cast<std::uint16_t>(value);
}

// TOLX_STRICT: 1 or 0 (or empty).
void read_strict(Settings& settings, Refusals& refusals) {
  const char* v = environment_value("TOLX_STRICT");
  if (v == nullptr) return;
  const std::string_view text = v;
  if (!text.empty() && text != "0" && text != "1") refusals.refuse("TOLX_STRICT", v, "1 or 0");
  settings.run.strict = text == "1";
}

// The BASIC delimiter and separator (TOLX_DELIMITER, TOLX_SEPARATOR): one
// character each, not a line end, and not the same. Their sameness is
// checked only when every setting before has been good.
void read_basic_characters(Settings& settings, Refusals& refusals) {
  auto character = [&refusals](const char* name, char& into) {
    const char* v = environment_value(name);
    if (v == nullptr) return;
    const std::string_view text = v;
    if (text.size() != 1 || text[0] == '\r' || text[0] == '\n') {
      refusals.refuse(name, v, "one character, not a line end");
      return;
    }
    into = text[0];
  };
  character("TOLX_DELIMITER", settings.run.delimiter);
  character("TOLX_SEPARATOR", settings.run.separator);
  if (!refusals.any && settings.run.delimiter == settings.run.separator)
    refusals.refuse("TOLX_SEPARATOR", std::string(1, settings.run.separator),
                    "a character other than the delimiter");
}

// TOLX_CODEPAGE (the texts of data files) and TOLX_DBASE_CODEPAGE (a dBase
// table that names none; UTF-8 too): code pages the program has.
void read_code_pages(Settings& settings, Refusals& refusals) {
  if (const char* v = given("TOLX_CODEPAGE")) {
    char* end = nullptr;
    const long number = std::strtol(v, &end, 10);
    CodePage probe;
    if (*end != '\0' || number <= 0 || number > 65535 ||
        CodePage::open(static_cast<int>(number), probe) != 0)
      refusals.refuse_code_page("TOLX_CODEPAGE", v);
    else
      settings.codepage = static_cast<int>(number);
  }
  if (const char* v = given("TOLX_DBASE_CODEPAGE")) {
    char* end = nullptr;
    const long number = std::strtol(v, &end, 10);
    const bool utf8 = std::string_view(v) == "UTF-8" || std::string_view(v) == "utf-8" ||
                      (*end == '\0' && number == 65001);
    CodePage probe;
    if (!utf8 && (*end != '\0' || number <= 0 || number > 65535 ||
                  CodePage::open(static_cast<int>(number), probe) != 0))
      refusals.refuse_code_page("TOLX_DBASE_CODEPAGE", v);
    else
      settings.dbase_codepage = utf8 ? 65001 : static_cast<int>(number);
  }
}

// TOLX_CPG (0 or 1) and TOLX_CSV_SEPARATOR (one character other than a
// double quote or a line end, or tab).
void read_table_settings(Settings& settings, Refusals& refusals) {
  if (const char* v = environment_value("TOLX_CPG")) {
    const std::string_view text = v;
    if (!text.empty() && text != "0" && text != "1") refusals.refuse("TOLX_CPG", v, "0 or 1");
    settings.write_cpg = text != "0";
  }
  if (const char* v = environment_value("TOLX_CSV_SEPARATOR")) {
    const std::string_view text = v;
    settings.csv_separator_given = true;
    if (text == "tab" || text == "TAB") {
      settings.csv_separator = '\t';
    } else if (text.size() != 1 || text[0] == '"' || text[0] == '\r' || text[0] == '\n') {
      refusals.refuse("TOLX_CSV_SEPARATOR", v,
                      "one character other than a double quote or a line end, or tab");
    } else {
      settings.csv_separator = text[0];
    }
  }
}

// The settings taken as they are given: never refused.
void read_plain_settings(Settings& settings) {
  settings.date_fields = optional_setting("TOLX_DATE_FIELDS");
  settings.time_fields = optional_setting("TOLX_TIME_FIELDS");
  settings.sqlite_table = optional_setting("TOLX_SQLITE_TABLE");
  settings.sqlite_query = optional_setting("TOLX_SQLITE_QUERY");
  if (const char* tmpdir = environment_value("TMPDIR")) settings.run.temporary_directory = tmpdir;
  settings.path = optional_setting("PATH");
  settings.tolvid = optional_setting("TOLVID");
  settings.nolocks = optional_setting("NOLOCKS");
  settings.no_color = optional_setting("NO_COLOR");
  if (const char* term = environment_value("TERM")) settings.term = term;
}

}  // namespace

// In this order, which is the order of the refusals' lines.
bool read_settings(Settings& settings) {
  Refusals refusals;
  read_pool_size(settings, refusals);
  read_thread_count(settings, refusals);
  read_owner_key(settings, refusals);
  read_strict(settings, refusals);
  read_basic_characters(settings, refusals);
  read_code_pages(settings, refusals);
  read_table_settings(settings, refusals);
  read_plain_settings(settings);
  return !refusals.any;
}

std::string take_owner_id_setting() { return take_environment_secret("TOLX_OWNER_ID"); }

FormatSettings format_settings(const Settings& settings) {
  FormatSettings format;
  format.basic.delimiter = settings.run.delimiter;
  format.basic.separator = settings.run.separator;
  if (settings.csv_separator_given) format.csv.separator = settings.csv_separator;
  if (settings.codepage != 0) format.csv.codepage = settings.codepage;
  if (settings.dbase_codepage != 0) format.csv.dbase_codepage = settings.dbase_codepage;
  format.csv.write_cpg = settings.write_cpg;
  if (settings.date_fields) format.forms.dates = field_list(*settings.date_fields);
  if (settings.time_fields) format.forms.times = field_list(*settings.time_fields);
  if (settings.sqlite_table) format.sqlite.table = *settings.sqlite_table;
  if (settings.sqlite_query) format.sqlite.query = *settings.sqlite_query;
  format.sqlite.strict = settings.run.strict;
  return format;
}

TerminalWishes terminal_wishes(const Settings& settings) {
  TerminalWishes wishes;
  wishes.term = settings.term;
  const VideoMode video = video_mode(settings.tolvid ? settings.tolvid->c_str() : nullptr);
  if (settings.no_color) wishes.no_colour = !settings.no_color->empty();
  if (video == VideoMode::monochrome) wishes.no_colour = true;
  wishes.colour_asked = video == VideoMode::colour;
  return wishes;
}

EnvironmentView control_environment(const Settings& settings, const char* control_path) {
  auto text = [](const std::optional<std::string>& value) {
    return value ? value->c_str() : nullptr;
  };
  EnvironmentView environment;
  environment.path = control_path;
  environment.tolvid = text(settings.tolvid);
  environment.nolocks = text(settings.nolocks);
  environment.no_color = text(settings.no_color);
  return environment;
}

}  // namespace tolx
