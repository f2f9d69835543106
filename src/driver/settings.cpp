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

bool read_settings(Settings& settings) {
  bool good = true;
  auto refuse = [&good](const char* name, std::string_view value, std::string_view accepted) {
    write_standard_error(std::string("tolx: ") + name + ": \"" + std::string(value) +
                         "\" cannot be used (" + std::string(accepted) + ")\n");
    good = false;
  };
  auto given = [](const char* name) -> const char* {
    const char* value = environment_value(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
  };

  if (const char* v = given("TOLX_POOL_SIZE")) {
    std::string_view text = v;
    std::uint64_t unit = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) unit = 1024;
    if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) unit = 1024 * 1024;
    if (unit != 1) text.remove_suffix(1);
    const bool number = digits_only(text) && text.size() <= 10;
    if (!number || std::stoull(std::string(text)) * unit > kMaxPoolSize)
      refuse("TOLX_POOL_SIZE", v, "bytes, or a number with K or M, up to 4095M");
    settings.pool_size = pool_size_from_text(v);
  }
  settings.threads = processor_count();
  if (const char* v = given("TOLX_THREADS")) {
    const std::string_view text = v;
    if (!digits_only(text) || text.size() > 2 || std::stoi(std::string(text)) < 1 ||
        std::stoi(std::string(text)) > static_cast<int>(kMaxWorkerThreads))
      refuse("TOLX_THREADS", v, "1 to 64");
    else
      settings.threads = worker_threads_from_text(v);
  }
  if (const char* v = given("TOLX_OWNER_KEY")) {
    std::string_view text = v;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      text.remove_prefix(2);
      base = 16;
    }
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 0xFFFF)
      refuse("TOLX_OWNER_KEY", v, "0 to 65535, decimal or 0x hex");
    else
      settings.owner_key = static_cast<std::uint16_t>(value);
  }
  if (const char* v = environment_value("TOLX_STRICT")) {
    const std::string_view text = v;
    if (!text.empty() && text != "0" && text != "1") refuse("TOLX_STRICT", v, "1 or 0");
    settings.run.strict = text == "1";
  }
  // The BASIC delimiter and separator: one character each, not a line end,
  // and not the same.
  auto character = [&](const char* name, char& into) {
    const char* v = environment_value(name);
    if (v == nullptr) return;
    const std::string_view text = v;
    if (text.size() != 1 || text[0] == '\r' || text[0] == '\n') {
      refuse(name, v, "one character, not a line end");
      return;
    }
    into = text[0];
  };
  character("TOLX_DELIMITER", settings.run.delimiter);
  character("TOLX_SEPARATOR", settings.run.separator);
  if (good && settings.run.delimiter == settings.run.separator)
    refuse("TOLX_SEPARATOR", std::string(1, settings.run.separator),
           "a character other than the delimiter");

  if (const char* v = given("TOLX_CODEPAGE")) {
    char* end = nullptr;
    const long number = std::strtol(v, &end, 10);
    CodePage probe;
    if (*end != '\0' || number <= 0 || number > 65535 ||
        CodePage::open(static_cast<int>(number), probe) != 0) {
      write_standard_error(std::string("tolx: TOLX_CODEPAGE: code page ") + v +
                           " cannot be used\n");
      good = false;
    } else {
      settings.codepage = static_cast<int>(number);
    }
  }
  if (const char* v = given("TOLX_DBASE_CODEPAGE")) {
    char* end = nullptr;
    const long number = std::strtol(v, &end, 10);
    const bool utf8 = std::string_view(v) == "UTF-8" || std::string_view(v) == "utf-8" ||
                      (*end == '\0' && number == 65001);
    CodePage probe;
    if (!utf8 && (*end != '\0' || number <= 0 || number > 65535 ||
                  CodePage::open(static_cast<int>(number), probe) != 0)) {
      write_standard_error(std::string("tolx: TOLX_DBASE_CODEPAGE: code page ") + v +
                           " cannot be used\n");
      good = false;
    } else {
      settings.dbase_codepage = utf8 ? 65001 : static_cast<int>(number);
    }
  }
  if (const char* v = environment_value("TOLX_CPG")) {
    const std::string_view text = v;
    if (!text.empty() && text != "0" && text != "1") refuse("TOLX_CPG", v, "0 or 1");
    settings.write_cpg = text != "0";
  }
  if (const char* v = environment_value("TOLX_CSV_SEPARATOR")) {
    const std::string_view text = v;
    settings.csv_separator_given = true;
    if (text == "tab" || text == "TAB") {
      settings.csv_separator = '\t';
    } else if (text.size() != 1 || text[0] == '"' || text[0] == '\r' || text[0] == '\n') {
      refuse("TOLX_CSV_SEPARATOR", v,
             "one character other than a double quote or a line end, or tab");
    } else {
      settings.csv_separator = text[0];
    }
  }

  // Settings taken as they are given.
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
  return good;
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
