// Conversions that fail on the form of the real binary in a real terminal:
// a strict-mode cut or an export that cannot write its output ends that
// conversion. Nothing is put in place, nothing is left beside the files,
// the message stays on the screen and the form is back at its fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/form_screen.h"
#include "support/test_support.h"
#include "support/tmux_session.h"
#include "support/tolvane_builder.h"

namespace tolx {
namespace {

using e2e::directory_checksums;
using e2e::field_value;
using e2e::message_line;
using e2e::Rows;
using test::TempDir;
using test::TmuxOptions;
using test::TmuxSession;

// A version 1 file whose header counts three records and that holds two:
// its upgrade cuts the third.
std::vector<std::uint8_t> short_version1_file() {
  test::Version1File f;
  f.record_length = 1 + 4;
  f.record_label = "NUM:RECORD";
  f.file_prefix = "NUM";
  f.fields = {{1, "NUM:VALUE", 0, 4}};
  for (int n = 1; n <= 3; ++n) {
    test::Version1Record r{0x00, {}};
    test::put_long(r.data, 0, n * 11);
    f.records.push_back(r);
  }
  std::vector<std::uint8_t> bytes = test::build_version1(f);
  bytes.resize(bytes.size() - f.record_length);
  return bytes;
}

int cursor_row(TmuxSession& s) {
  const std::optional<test::CursorPosition> c = s.cursor();
  return c ? c->row : 0;
}

// A field typed and completed with Enter.
struct Typed {
  const char* text;
};

struct FailureCase {
  const char* what;
  std::function<void(const TempDir&)> prepare;
  std::vector<std::string> env;
  std::vector<Typed> fields;  // typed in order; then Enter on the button
  const char* input;          // the name the input file field keeps
  const char* message;        // the failure's message, as batch mode words it
};

// Each failure on the form: its message, the form back at its fields, and
// the directory as it was, during the run and after it.
TEST(TmuxFormFailures, AFailureShownEndsTheConversionAndTheFormComesBack) {
  REQUIRE_TMUX();
  const std::string csv_with_quote = "ID,NOTE\r\n1,\"say \"\"hi\"\"\"\r\n2,plain\r\n";
  const std::vector<FailureCase> cases = {
      {"direct export refused in strict mode",
       [](const TempDir& dir) { e2e::copy_sample("SAMPLE.DAT", dir.file("SAMPLE.DAT")); },
       {"TOLX_STRICT=1"},
       {{"tolvane"}, {"SAMPLE.DAT"}, {"basic"}, {"X.BAS"}},
       "SAMPLE.DAT",
       "Conversion refused: it would cut data"},
      {"version 1 upgrade refused in strict mode",
       [](const TempDir& dir) { test::write_bytes(dir.file("SHORT.DAT"), short_version1_file()); },
       {"TOLX_STRICT=1"},
       {{"tolvane"}, {"SHORT.DAT"}, {"NEW.DAT"}},
       "SHORT.DAT",
       "Conversion refused: it would cut data"},
      {"export between two converters refused in strict mode",
       [&](const TempDir& dir) { test::write_text(dir.file("IN.CSV"), csv_with_quote); },
       {"TOLX_STRICT=1"},
       {{"csv"}, {"IN.CSV"}, {"basic"}, {"OUT.BAS"}},
       "IN.CSV",
       "Conversion refused: it would cut data"},
      {"export between two converters that cannot write its output",
       [&](const TempDir& dir) {
         test::write_text(dir.file("IN.CSV"), csv_with_quote);
         test::write_text(dir.file("OUT.DIF"), "kept as it is\r\n");
         std::filesystem::permissions(dir.file("OUT.DIF"), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::group_read |
                                                               std::filesystem::perms::others_read);
       },
       {},
       {{"csv"}, {"IN.CSV"}, {"dif"}, {"OUT.DIF"}},
       "IN.CSV",
       "Unable to create DIF file"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.prepare(dir);
    const auto before = directory_checksums(dir.path());

    TmuxOptions options;
    options.env = c.env;
    TmuxSession s({test::tolx_binary()}, dir.path(), options);
    ASSERT_TRUE(s.started()) << s.error();
    ASSERT_TRUE(s.wait_for("Press Enter to Begin")) << s.dump();
    for (const Typed& field : c.fields) {
      s.type(field.text);
      s.key("Enter");
    }
    s.key("Enter");  // Press Enter to Begin
    // The form comes back to its first field with the names kept, and the
    // message stays: no notice of records converted takes its place.
    if (!s.wait_for([&](const Rows& r) {
          return message_line(r) == c.message && cursor_row(s) == e2e::kInputTypeRow &&
                 field_value(r, e2e::kInputFileRow) == c.input;
        })) {
      ADD_FAILURE() << s.dump();
      continue;
    }
    // A second look, once whatever could follow the failure had its time.
    EXPECT_FALSE(s.wait_for(
        [](const Rows& r) { return message_line(r).find("converted") != std::string::npos; },
        std::chrono::milliseconds(700)))
        << s.dump();
    EXPECT_EQ(message_line(s.capture()), c.message) << s.dump();
    EXPECT_EQ(directory_checksums(dir.path()), before);

    s.key("Escape");
    EXPECT_EQ(s.wait_until_exit(), 0) << s.dump();
    EXPECT_TRUE(s.terminal_restored()) << s.terminal_change();
    EXPECT_EQ(directory_checksums(dir.path()), before);
  }
}

}  // namespace
}  // namespace tolx
