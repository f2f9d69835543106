// The settings read at start: what each setting given puts into Settings,
// and the defaults of those not given. Values that cannot be used, and their
// lines on standard error, are tried through the binary (e2e/settings_test).
#include "driver/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/workers.h"

namespace tolx {
namespace {

using Given = std::map<std::string, std::string>;

// Every variable read_settings reads, set as given for the life of the
// object (the others unset), and put back after.
class Environment {
 public:
  explicit Environment(const Given& given) {
    for (const char* name : kNames) {
      if (const char* old = ::getenv(name)) saved_[name] = old;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : given) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~Environment() {
    for (const char* name : kNames) {
      const auto old = saved_.find(name);
      if (old != saved_.end())
        ::setenv(name, old->second.c_str(), 1);
      else
        ::unsetenv(name);
    }
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  static constexpr const char* kNames[] = {"TOLX_POOL_SIZE",
                                           "TOLX_THREADS",
                                           "TOLX_OWNER_KEY",
                                           "TOLX_STRICT",
                                           "TOLX_DELIMITER",
                                           "TOLX_SEPARATOR",
                                           "TOLX_CODEPAGE",
                                           "TOLX_DBASE_CODEPAGE",
                                           "TOLX_CPG",
                                           "TOLX_CSV_SEPARATOR",
                                           "TOLX_DATE_FIELDS",
                                           "TOLX_TIME_FIELDS",
                                           "TOLX_SQLITE_TABLE",
                                           "TOLX_SQLITE_QUERY",
                                           "TMPDIR",
                                           "PATH",
                                           "TOLVID",
                                           "NOLOCKS",
                                           "NO_COLOR",
                                           "TERM",
                                           "TOLX_OWNER_ID"};

 private:
  std::map<std::string, std::string> saved_;
};

TEST(ReadSettings, NothingGivenTakesTheDefaults) {
  Environment environment(Given{});
  Settings settings;
  ASSERT_TRUE(read_settings(settings));
  EXPECT_EQ(settings.pool_size, kDefaultPoolSize);
  EXPECT_EQ(settings.threads, processor_count());
  EXPECT_EQ(settings.owner_key, kDefaultDerivationConstant);
  EXPECT_FALSE(settings.run.strict);
  EXPECT_EQ(settings.run.delimiter, '"');
  EXPECT_EQ(settings.run.separator, ',');
  EXPECT_EQ(settings.run.temporary_directory, "");
  EXPECT_EQ(settings.codepage, 0);
  EXPECT_EQ(settings.dbase_codepage, 0);
  EXPECT_TRUE(settings.write_cpg);
  EXPECT_FALSE(settings.csv_separator_given);
  for (const auto* text : {&settings.date_fields, &settings.time_fields, &settings.sqlite_table,
                           &settings.sqlite_query, &settings.path, &settings.tolvid,
                           &settings.nolocks, &settings.no_color})
    EXPECT_FALSE(text->has_value());
  EXPECT_EQ(settings.term, "");
}

TEST(ReadSettings, EverySettingGivenReachesTheSettings) {
  Environment environment(Given{{"TOLX_POOL_SIZE", "512K"},
                                {"TOLX_THREADS", "3"},
                                {"TOLX_OWNER_KEY", "0x1234"},
                                {"TOLX_STRICT", "1"},
                                {"TOLX_DELIMITER", "'"},
                                {"TOLX_SEPARATOR", ";"},
                                {"TOLX_CODEPAGE", "850"},
                                {"TOLX_DBASE_CODEPAGE", "utf-8"},
                                {"TOLX_CPG", "0"},
                                {"TOLX_CSV_SEPARATOR", "tab"},
                                {"TOLX_DATE_FIELDS", "A:BORN, A:DIED"},
                                {"TOLX_TIME_FIELDS", ""},
                                {"TOLX_SQLITE_TABLE", "people"},
                                {"TOLX_SQLITE_QUERY", "SELECT 1"},
                                {"TMPDIR", "/var/tmp"},
                                {"PATH", "/a:/b"},
                                {"TOLVID", "mono"},
                                {"NOLOCKS", ""},
                                {"NO_COLOR", "1"},
                                {"TERM", "xterm"}});
  Settings settings;
  ASSERT_TRUE(read_settings(settings));
  EXPECT_EQ(settings.pool_size, 512u * 1024u);
  EXPECT_EQ(settings.threads, 3u);
  EXPECT_EQ(settings.owner_key, 0x1234);
  EXPECT_TRUE(settings.run.strict);
  EXPECT_EQ(settings.run.delimiter, '\'');
  EXPECT_EQ(settings.run.separator, ';');
  EXPECT_EQ(settings.run.temporary_directory, "/var/tmp");
  EXPECT_EQ(settings.codepage, 850);
  EXPECT_EQ(settings.dbase_codepage, 65001);
  EXPECT_FALSE(settings.write_cpg);
  EXPECT_TRUE(settings.csv_separator_given);
  EXPECT_EQ(settings.csv_separator, '\t');
  EXPECT_EQ(settings.date_fields, std::optional<std::string>("A:BORN, A:DIED"));
  EXPECT_EQ(settings.time_fields, std::optional<std::string>(""));  // given, though empty
  EXPECT_EQ(settings.sqlite_table, std::optional<std::string>("people"));
  EXPECT_EQ(settings.sqlite_query, std::optional<std::string>("SELECT 1"));
  EXPECT_EQ(settings.path, std::optional<std::string>("/a:/b"));
  EXPECT_EQ(settings.tolvid, std::optional<std::string>("mono"));
  EXPECT_EQ(settings.nolocks, std::optional<std::string>(""));
  EXPECT_EQ(settings.no_color, std::optional<std::string>("1"));
  EXPECT_EQ(settings.term, "xterm");

  const EnvironmentView view = control_environment(settings, "/a:/b:/usr/share/tolx");
  EXPECT_STREQ(view.path, "/a:/b:/usr/share/tolx");
  EXPECT_STREQ(view.tolvid, "mono");
  EXPECT_STREQ(view.nolocks, "");
  EXPECT_STREQ(view.no_color, "1");
}

TEST(ReadSettings, TheFormatsTakeTheirSettingsOrKeepTheirDefaults) {
  {
    Environment environment(Given{});
    Settings settings;
    ASSERT_TRUE(read_settings(settings));
    const FormatSettings format = format_settings(settings);
    const FormatSettings defaults;
    EXPECT_EQ(format.basic.delimiter, defaults.basic.delimiter);
    EXPECT_EQ(format.basic.separator, defaults.basic.separator);
    EXPECT_EQ(format.csv.separator, defaults.csv.separator);
    EXPECT_EQ(format.csv.codepage, defaults.csv.codepage);
    EXPECT_EQ(format.csv.dbase_codepage, defaults.csv.dbase_codepage);
    EXPECT_EQ(format.csv.write_cpg, defaults.csv.write_cpg);
    EXPECT_TRUE(format.forms.dates.empty());
    EXPECT_TRUE(format.forms.times.empty());
    EXPECT_EQ(format.sqlite.table, "");
    EXPECT_EQ(format.sqlite.query, "");
    EXPECT_FALSE(format.sqlite.strict);
  }
  Environment environment(Given{{"TOLX_DELIMITER", "'"},
                                {"TOLX_SEPARATOR", ";"},
                                {"TOLX_CSV_SEPARATOR", ";"},
                                {"TOLX_CODEPAGE", "850"},
                                {"TOLX_DBASE_CODEPAGE", "1252"},
                                {"TOLX_CPG", "0"},
                                {"TOLX_DATE_FIELDS", "a:born, died"},
                                {"TOLX_TIME_FIELDS", ""},
                                {"TOLX_SQLITE_TABLE", "people"},
                                {"TOLX_SQLITE_QUERY", "SELECT 1"},
                                {"TOLX_STRICT", "1"}});
  Settings settings;
  ASSERT_TRUE(read_settings(settings));
  const FormatSettings format = format_settings(settings);
  EXPECT_EQ(format.basic.delimiter, '\'');
  EXPECT_EQ(format.basic.separator, ';');
  EXPECT_EQ(format.csv.separator, ';');
  EXPECT_EQ(format.csv.codepage, 850);
  EXPECT_EQ(format.csv.dbase_codepage, 1252);
  EXPECT_FALSE(format.csv.write_cpg);
  EXPECT_EQ(format.forms.dates, (std::vector<std::string>{"A:BORN", "DIED"}));
  EXPECT_TRUE(format.forms.times.empty());
  EXPECT_EQ(format.sqlite.table, "people");
  EXPECT_EQ(format.sqlite.query, "SELECT 1");
  EXPECT_TRUE(format.sqlite.strict);
}

// Numbers are read in each form the settings accept; an empty setting is
// one not given.
TEST(ReadSettings, NumbersInEveryForm) {
  struct Case {
    const char* name;
    const char* value;
    std::uint32_t pool_size;
    unsigned threads;
    std::uint16_t owner_key;
  };
  const unsigned processors = processor_count();
  const Case cases[] = {
      {"TOLX_POOL_SIZE", "65536", 65536, processors, kDefaultDerivationConstant},
      {"TOLX_POOL_SIZE", "16m", 16u << 20, processors, kDefaultDerivationConstant},
      {"TOLX_POOL_SIZE", "0", 0, processors, kDefaultDerivationConstant},
      {"TOLX_POOL_SIZE", "", kDefaultPoolSize, processors, kDefaultDerivationConstant},
      {"TOLX_THREADS", "1", kDefaultPoolSize, 1, kDefaultDerivationConstant},
      {"TOLX_THREADS", "64", kDefaultPoolSize, 64, kDefaultDerivationConstant},
      {"TOLX_THREADS", "", kDefaultPoolSize, processors, kDefaultDerivationConstant},
      {"TOLX_OWNER_KEY", "0", kDefaultPoolSize, processors, 0},
      {"TOLX_OWNER_KEY", "65535", kDefaultPoolSize, processors, 0xFFFF},
      {"TOLX_OWNER_KEY", "0XBEEF", kDefaultPoolSize, processors, 0xBEEF},
      {"TOLX_OWNER_KEY", "", kDefaultPoolSize, processors, kDefaultDerivationConstant},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    Environment environment(Given{{c.name, c.value}});
    Settings settings;
    ASSERT_TRUE(read_settings(settings));
    EXPECT_EQ(settings.pool_size, c.pool_size);
    EXPECT_EQ(settings.threads, c.threads);
    EXPECT_EQ(settings.owner_key, c.owner_key);
  }
}

TEST(ReadSettings, AValueThatCannotBeUsedFailsTheReading) {
  for (const char* name : {"TOLX_THREADS", "TOLX_POOL_SIZE", "TOLX_OWNER_KEY", "TOLX_STRICT"}) {
    SCOPED_TRACE(name);
    Environment environment(Given{{name, "many"}});
    Settings settings;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(read_settings(settings));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(name), std::string::npos);
  }
}

TEST(ReadSettings, TerminalWishesFromTermTolvidAndNoColor) {
  struct Case {
    Given given;
    bool no_colour;
    bool colour_asked;
  };
  const std::vector<Case> cases = {
      {{}, false, false},
      {{{"NO_COLOR", "1"}}, true, false},
      {{{"NO_COLOR", ""}}, false, false},
      {{{"TOLVID", " mono "}}, true, false},
      {{{"TOLVID", "COLOR"}, {"NO_COLOR", "1"}}, true, true},
      {{{"TOLVID", "c80"}}, false, true},
      {{{"TOLVID", "other"}}, false, false},
  };
  for (const Case& c : cases) {
    Environment environment(c.given);
    ::setenv("TERM", "vt100", 1);
    Settings settings;
    ASSERT_TRUE(read_settings(settings));
    const TerminalWishes wishes = terminal_wishes(settings);
    EXPECT_EQ(wishes.term, "vt100");
    EXPECT_EQ(wishes.no_colour, c.no_colour);
    EXPECT_EQ(wishes.colour_asked, c.colour_asked);
  }
}

TEST(ReadSettings, TheOwnerIdIsTakenOutOfTheEnvironment) {
  Environment environment(Given{{"TOLX_OWNER_ID", "SECRET OWNER"}});
  EXPECT_EQ(take_owner_id_setting(), "SECRET OWNER");
  EXPECT_EQ(::getenv("TOLX_OWNER_ID"), nullptr);
  EXPECT_EQ(take_owner_id_setting(), "");
}

}  // namespace
}  // namespace tolx
