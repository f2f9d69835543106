/*
 * Table-driven checks of three functions that work on names as text: dos_name_matches holds a name
 * against a wildcard pattern, parse_dos_path splits a path into the fields of a DosPath, and
 * host_name_fault returns a message that is empty when the name is acceptable. Each row runs under
 * a SCOPED_TRACE, so a failure shows which row it came from. The rows share no state and need no
 * files, so they can be added or moved freely.
 */
#include "platform/dos_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolx {
namespace {

// The extension starts at the last dot of the name: long.name.text has the extension text, so
// "*.TEXT" takes it and "*.NAME" does not.
TEST(DosNameTest, WildcardsMatchNameAndExtensionSeparately) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // The 8 + 3 cut applies to the pattern and not to the name. CUSTOMERS.DBF is cut to CUSTOMER.DBF
  // and takes that name, but LONGFILE.DAT does not take longfilename.dat. The uncut pattern counts
  // as well, which is why CUSTOMERS.DBF still takes customers.dbf.
  const Case cases[] = {
      {"*.*", "CUST.DBF", true},
      {"*.*", "NOEXT", true},  // "*.*" also takes names without extension
      {"*.*", "long.name.text", true},
      {"*", "NOEXT", true},
      {"*", "CUST.DBF", false},     // "*" alone is not "*.*"
      {"*.DAT", "cust.dat", true},  // case does not matter
      {"*.dat", "CUST.DAT", true},
      {"*.DAT", "CUST.DBF", false},
      {"*.DAT", "DAT", false},
      {"*.D?T", "x.dit", true},
      {"*.D?T", "x.dt", false},  // "?" is nothing only at the end of a part
      {"A?", "A", true},
      {"A?", "AB", true},
      {"A?", "ABC", false},
      {"A?C", "AC", false},
      {"????????.???", "ABCDEFGH.IJK", true},
      {"????????.???", "A.B", true},
      {"X*Y.DAT", "XABC.DAT", true},  // "*" takes the rest of the name part
      {"CUST", "CUST", true},
      {"CUST", "CUSTOMER", false},
      {"CUST.", "CUST", true},  // a trailing "." asks for no extension
      {"*.", "A.B", false},
      {"NAME.DB*", "name.dbf", true},
      {"NAME.DB*", "name.db", true},
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"*.DAT", "..", false},
      {"..", "..", true},
      {".", "..", false},
      // DOS reads 8 + 3 characters of a pattern; a long host name matches in full.
      {"CUSTOMERS.DBF", "CUSTOMER.DBF", true},
      {"CUST.DBFX", "CUST.DBF", true},
      {"CUSTOMERS.DBF", "customers.dbf", true},
      {"LongFileName.Data", "longfilename.data", true},
      {"LONGFILE.DAT", "longfilename.dat", false},
      {"*.TEXT", "long.name.text", true},
      {"*.NAME", "long.name.text", false},
      {"", "A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(dos_name_matches(c.pattern, c.name), c.matches);
  }
}

TEST(DosNameTest, PathsSplitIntoComponents) {
  struct Case {
    const char* name;
    bool drive;
    bool absolute;
    // Also true for a lone root: "\" is absolute and trailing with no components, while "C:" sets
    // neither flag.
    bool trailing;
    std::vector<std::string> components;
  };
  // Runs of separators count as one, and "." and ".." stay in the list as ordinary components; the
  // parser does not resolve them.
  const Case cases[] = {
      {"CUST.DBF", false, false, false, {"CUST.DBF"}},
      {"C:CUST.DBF", true, false, false, {"CUST.DBF"}},
      {"c:\\DATA\\CUST.DBF", true, true, false, {"DATA", "CUST.DBF"}},
      {"\\", false, true, true, {}},
      {"/data/x", false, true, false, {"data", "x"}},
      {"A\\\\B//C", false, false, false, {"A", "B", "C"}},
      {"DATA\\", false, false, true, {"DATA"}},
      {".\\..\\X", false, false, false, {".", "..", "X"}},
      {"C:", true, false, false, {}},
      {"1:X", false, false, false, {"1:X"}},  // only a letter makes a drive
      {"", false, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DosPath p;
    ASSERT_TRUE(parse_dos_path(c.name, p));
    EXPECT_EQ(p.has_drive, c.drive);
    EXPECT_EQ(p.absolute, c.absolute);
    EXPECT_EQ(p.trailing_separator, c.trailing);
    // Copying through iterators gives both sides of the comparison the same type, whatever the
    // element type of p.components is.
    std::vector<std::string> got(p.components.begin(), p.components.end());
    EXPECT_EQ(got, c.components);
  }
  DosPath p;
  // The explicit length of 3 keeps the NUL inside the name. Without it the view would end at the
  // NUL and hold just "A", which is a valid name.
  EXPECT_FALSE(parse_dos_path(std::string_view("A\0B", 3), p));
}

}  // namespace
}  // namespace tolx

namespace tolx {
namespace {

TEST(DosNameTest, HostNamesHoldAnythingButControlsAndBlanksAtTheEdgesOfAPart) {
  struct Case {
    std::string name;
    // Compared as exact text, so rewording a message in host_name_fault breaks these rows.
    std::string fault;
  };
  // The length limit holds for one part and not for the whole path. Bytes from 0x80 up pass, as
  // the UTF-8 name shows, while 0x7F counts as a control character.
  const std::vector<Case> cases = {
      {"Client List.csv", ""},
      {"M\xC3\xBCller.csv", ""},
      {"2024.report.v2.csv", ""},
      {".hidden", ""},
      {"C:\\My Data\\A+B;C.dat", ""},
      {"a  b.dat", ""},  // blanks inside, however many
      {" a.dat", "blank at the start or end of a name"},
      {"dir /a.dat", "blank at the start or end of a name"},
      {"dir\\ a.dat", "blank at the start or end of a name"},
      {std::string("a\tb.dat"), "control character in name"},
      {std::string("a\x7F.dat"), "control character in name"},
      {std::string("a\nb"), "control character in name"},
      {std::string(255, 'n'), ""},
      {"d/" + std::string(256, 'n'), "name part longer than 255 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_name_fault(c.name), c.fault);
  }
}

}  // namespace
}  // namespace tolx
