// The man pages as man shows them: they render without warnings, their NAME
// line is what the whatis database takes (lexgrog), and they stay in step
// with what the programs themselves say: every slot, setting, option and
// exit code of "tolx --help" is in tolx(1) under its heading, and every
// setting tolxcolor's usage names is in tolxcolor(1).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace tolx {
namespace {

// What a failure asks of whoever changed --help.
constexpr const char* kMendThePage = "\n(--help says it: man/tolx.1 should say it too)";

std::string man_page(const std::string& name) { return test::source_dir() + "/man/" + name; }

// The page as man renders it to plain text, 200 columns wide so that no
// term is split across lines; warnings of the formatter go to err.
test::RunResult render(const std::string& page) {
  return test::run_shell("MANWIDTH=200 MAN_KEEP_FORMATTING= LC_ALL=C.UTF-8 man --warnings -l '" +
                         page + "' | col -bx");
}

// The lines of a rendered page between the heading and the next heading
// (a line that starts with a capital letter in the first column).
std::string section(const std::string& rendered, const std::string& heading) {
  std::string out;
  bool inside = false;
  for (const std::string& line : e2e::split_lines(rendered)) {
    if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z') {
      inside = line == heading;
      continue;
    }
    if (inside) out += line + "\n";
  }
  return out;
}

// The first words of the lines of a section that carry a term: the tagged
// paragraphs' tags, indented by seven columns.
std::set<std::string> terms(const std::string& text) {
  std::set<std::string> found;
  const std::regex tag(R"(^       ([^ ][^ ,]*))");
  for (const std::string& line : e2e::split_lines(text)) {
    std::smatch m;
    if (std::regex_search(line, m, tag)) found.insert(m[1]);
  }
  return found;
}

// Every match of pattern in text (its group-th group).
std::vector<std::string> all_matches(const std::string& text, const std::string& pattern,
                                     int group = 0) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
    found.push_back((*it)[group].str());
  return found;
}

bool have_man_tools() {
  return test::have_program("man") && test::have_program("lexgrog") && test::have_program("col");
}

TEST(ManPages, RenderWithoutWarningsAndCarryTheirNameLine) {
  TOLX_REQUIRE_TOOL(have_man_tools(), "man, lexgrog and col (man-db, bsdextrautils)");
  struct Case {
    const char* page;
    const char* whatis;
    std::vector<std::string> headings;
  };
  const std::vector<Case> cases = {
      {"tolx.1",
       "tolx - convert TOLVANE data files to and from dBase, DIF, BASIC, CSV and SQLite files",
       {"NAME", "SYNOPSIS", "DESCRIPTION", "SLOTS", "OPTIONS", "JSON KEYS", "ENVIRONMENT",
        "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"}},
      {"tolxcolor.1",
       "tolxcolor - show and make the COLORS.CTL files of tolx",
       {"NAME", "SYNOPSIS", "DESCRIPTION", "SETTINGS", "EXIT STATUS", "FILES", "EXAMPLES",
        "SEE ALSO"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const test::RunResult shown = render(man_page(c.page));
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_EQ(shown.err, "") << "the formatter warned";
    std::set<std::string> headings;
    for (const std::string& line : e2e::split_lines(shown.out))
      if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z') headings.insert(line);
    for (const std::string& h : c.headings) EXPECT_TRUE(headings.count(h)) << h;

    const test::RunResult lex = test::run_shell("lexgrog '" + man_page(c.page) + "'");
    EXPECT_EQ(lex.exit_code, 0) << lex.err;
    EXPECT_EQ(lex.out, man_page(c.page) + ": \"" + c.whatis + "\"\n");
  }
}

TEST(ManPages, TolxPageHoldsEverySlotSettingOptionAndExitCodeOfHelp) {
  TOLX_REQUIRE_TOOL(have_man_tools(), "man, lexgrog and col (man-db, bsdextrautils)");
  const test::RunResult help = test::run_tolx({"--help"}, ".");
  ASSERT_EQ(help.exit_code, 0);
  const test::RunResult shown = render(man_page("tolx.1"));
  ASSERT_EQ(shown.exit_code, 0);

  // What --help lists: the slot letters ("  T  input type"), the exit codes
  // ("  0    success"), the settings (TOLX_... and the other names in capitals
  // named anywhere in it) and the options (--help, --info ...).
  std::set<std::string> slots, codes, settings, options;
  for (const std::string& line : e2e::split_lines(help.out)) {
    std::smatch m;
    if (std::regex_match(line, m, std::regex(R"(  ([A-Z])  .*)"))) slots.insert(m[1]);
    if (std::regex_match(line, m, std::regex(R"(  ([0-9]+) +.*)"))) codes.insert(m[1]);
    for (const std::string& o : all_matches(line, R"((^|[ \[])(--?[a-z]+))", 2)) options.insert(o);
    for (const std::string& s : all_matches(line, R"(\b(TOLX_[A-Z_]+|TOLVID|NO_COLOR|NOLOCKS)\b)"))
      settings.insert(s);
  }
  ASSERT_EQ(slots, (std::set<std::string>{"T", "I", "O", "F", "S", "P", "V"})) << help.out;
  ASSERT_GE(codes.size(), 8u) << help.out;
  ASSERT_GE(settings.size(), 10u) << help.out;
  ASSERT_TRUE(options.count("--info") && options.count("--json")) << help.out;

  const std::set<std::string> man_slots = terms(section(shown.out, "SLOTS"));
  const std::set<std::string> man_codes = terms(section(shown.out, "EXIT STATUS"));
  const std::string environment = section(shown.out, "ENVIRONMENT");
  const std::string synopsis_and_options =
      section(shown.out, "SYNOPSIS") + section(shown.out, "OPTIONS");
  for (const std::string& s : slots)
    EXPECT_TRUE(man_slots.count(s)) << "slot " << s << kMendThePage;
  for (const std::string& c : codes)
    EXPECT_TRUE(man_codes.count(c)) << "exit code " << c << kMendThePage;
  for (const std::string& s : settings)
    EXPECT_NE(environment.find(s), std::string::npos) << "setting " << s << kMendThePage;
  for (const std::string& o : options)
    EXPECT_NE(synopsis_and_options.find(o), std::string::npos) << "option " << o << kMendThePage;
  // And the other way: no exit code or TOLX_ setting in the page that --help
  // does not know.
  for (const std::string& c : man_codes) EXPECT_TRUE(codes.count(c)) << "exit code " << c;
  for (const std::string& s : all_matches(environment, R"(\bTOLX_[A-Z_]+\b)"))
    EXPECT_TRUE(settings.count(s)) << "setting " << s;
}

// The paragraphs of a list, by their first word: in --help the lines
// "  KEY  text" with their continuation lines (indented further, no key), in
// a rendered page the tagged paragraphs of a section. Whitespace collapsed,
// the hyphens man may render as U+2010 made plain.
std::map<std::string, std::string> paragraphs(const std::string& text, const std::regex& head,
                                              std::size_t continuation_indent) {
  std::map<std::string, std::string> out;
  std::string key;
  for (std::string line : e2e::split_lines(text)) {
    for (std::size_t at; (at = line.find("\u2010")) != std::string::npos;) line.replace(at, 3, "-");
    std::smatch m;
    if (std::regex_match(line, m, head)) {
      key = m[1];
      out[key] = m[2];
    } else if (!key.empty() && line.size() > continuation_indent &&
               line.find_first_not_of(' ') >= continuation_indent) {
      out[key] += " " + line.substr(line.find_first_not_of(' '));
    } else {
      key.clear();
    }
  }
  for (auto& [k, v] : out) v = std::regex_replace(v, std::regex(" +"), " ");
  return out;
}

// Each slot's and each exit code's words in --help, clause by clause (split at
// ";" and parentheses), are in the man page's paragraph for it: the page may
// say more, but not something else.
TEST(ManPages, TolxPageSaysWhatHelpSaysOfEachSlotAndExitCode) {
  TOLX_REQUIRE_TOOL(have_man_tools(), "man, lexgrog and col (man-db, bsdextrautils)");
  const test::RunResult help = test::run_tolx({"--help"}, ".");
  ASSERT_EQ(help.exit_code, 0);
  const test::RunResult shown = render(man_page("tolx.1"));
  ASSERT_EQ(shown.exit_code, 0);
  struct List {
    const char* heading;
    std::regex help_head;
    std::size_t help_indent;
  };
  const std::vector<List> lists = {
      {"SLOTS", std::regex(R"(  ([A-Z])  (.*))"), 5},
      {"EXIT STATUS", std::regex(R"(  ([0-9]+) +(.*))"), 7},
  };
  for (const List& list : lists) {
    SCOPED_TRACE(list.heading);
    const auto in_help = paragraphs(help.out, list.help_head, list.help_indent);
    const auto in_page =
        paragraphs(section(shown.out, list.heading), std::regex(R"(       ([^ ]+) +(.*))"), 14);
    ASSERT_GE(in_help.size(), 7u);
    for (const auto& [key, text] : in_help) {
      SCOPED_TRACE(key);
      ASSERT_TRUE(in_page.count(key));
      for (const std::string& clause : all_matches(text, R"([^;()]+)")) {
        const std::string trimmed =
            std::regex_replace(clause, std::regex(R"(^[ .,:]+|[ .,:]+$)"), "");
        if (trimmed.empty()) continue;
        EXPECT_NE(in_page.at(key).find(trimmed), std::string::npos)
            << "\"" << trimmed << "\" not in: " << in_page.at(key) << kMendThePage;
      }
    }
  }
}

TEST(ManPages, TolxcolorPageHoldsEverySettingOfItsUsage) {
  TOLX_REQUIRE_TOOL(have_man_tools(), "man, lexgrog and col (man-db, bsdextrautils)");
  const std::string tolxcolor =
      std::filesystem::path(test::tolx_binary()).parent_path().string() + "/tolxcolor";
  const test::RunResult usage = test::run_shell("'" + tolxcolor + "'");
  ASSERT_EQ(usage.exit_code, 1);
  const std::size_t at = usage.err.find("attributes:");
  ASSERT_NE(at, std::string::npos) << usage.err;
  std::set<std::string> names = {"show", "make", "edit", "sound", "insert"};
  for (const std::string& n : all_matches(usage.err.substr(at + 11), R"([a-z_]+)")) names.insert(n);
  ASSERT_GE(names.size(), 14u + 5u);

  const test::RunResult shown = render(man_page("tolxcolor.1"));
  ASSERT_EQ(shown.exit_code, 0);
  const std::set<std::string> settings = terms(section(shown.out, "SETTINGS"));
  const std::string synopsis = section(shown.out, "SYNOPSIS");
  for (const std::string& n : names) {
    if (n == "show" || n == "make" || n == "edit")
      EXPECT_NE(synopsis.find("tolxcolor " + n), std::string::npos) << n;
    else
      EXPECT_TRUE(settings.count(n)) << "setting " << n;
  }
  EXPECT_TRUE(settings.count("further0")) << "the further bytes";
}

}  // namespace
}  // namespace tolx

namespace tolx {
namespace {

// The top-level keys of "tolx --info --json", as Python's json module reads
// them, are the ones the page documents under JSON KEYS and the README's
// table lists.
TEST(ManPages, InfoJsonKeysAreTheDocumentedOnes) {
  TOLX_REQUIRE_TOOL(have_man_tools(), "man, lexgrog and col (man-db, bsdextrautils)");
  test::TempDir dir;
  const test::RunResult info =
      test::run_tolx({"--info", "--json", test::source_dir() + "/samples/SAMPLE.DAT"}, dir.path());
  ASSERT_EQ(info.exit_code, 0) << info.err;
  test::write_text(dir.file("info.json"), info.out);
  const test::RunResult keys = test::run_shell(
      test::python_command() +
          " -c 'import json; print(\" \".join(sorted(json.load(open(\"info.json\")))))'",
      dir.path());
  ASSERT_EQ(keys.exit_code, 0) << keys.err;

  const test::RunResult shown = render(man_page("tolx.1"));
  ASSERT_EQ(shown.exit_code, 0);
  std::set<std::string> documented;
  for (const std::string& line : e2e::split_lines(section(shown.out, "JSON KEYS"))) {
    // The tags of the tagged paragraphs, in columns 8 to 14 before their text
    // (which starts in column 15), or alone on their line when longer.
    if (line.size() <= 7 || line.compare(0, 7, "       ") != 0 || line[7] == ' ') continue;
    const std::string tag =
        line.size() > 14 && line[13] == ' ' && line[14] != ' ' ? line.substr(7, 6) : line;
    for (const std::string& k : all_matches(tag, R"([a-z_]+)")) documented.insert(k);
  }
  std::string joined;
  for (const std::string& k : documented) joined += (joined.empty() ? "" : " ") + k;
  EXPECT_EQ(keys.out, joined + "\n") << "the man page";

  // The README's table of them: the keys in backticks in its first column.
  const std::string readme = test::read_text(test::source_dir() + "/README.md");
  const std::size_t table = readme.find("| Key | Value |");
  ASSERT_NE(table, std::string::npos);
  std::set<std::string> in_readme;
  for (const std::string& row : e2e::split_lines(readme.substr(table))) {
    if (row.rfind("|", 0) != 0) break;
    if (row.rfind("| ", 0) != 0) continue;  // the line under the heading
    const std::string first = row.substr(2, row.find(" |", 2) - 2);
    for (const std::string& k : all_matches(first, R"(`([a-z_]+)`)", 1)) in_readme.insert(k);
  }
  joined.clear();
  for (const std::string& k : in_readme) joined += (joined.empty() ? "" : " ") + k;
  EXPECT_EQ(keys.out, joined + "\n") << "the README";
}

}  // namespace
}  // namespace tolx
