/*
 * Checks the source text that write_definition builds from the headers and descriptor lists of a
 * DataFile. The fixture holds one DataFile in memory and fills it through add_ helpers, which
 * encode fields, keys, pictures and arrays into their stored byte form. run() calls
 * write_definition on it, and collect() turns the resulting list into strings that a test compares
 * line by line. Fields, keys, pictures and arrays refer to each other by position, counted from 1,
 * so the order of the add_ calls is part of each test's input. Lists live until the fixture is
 * destroyed, and write_definition empties the line list on each run.
 */
#include "datafile/definition.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datafile/layout.h"
#include "runtime/bytes.h"
#include "runtime/pool.h"

namespace tolx {
namespace {

using Lines = std::vector<std::string>;

// Short form of a FieldDesc for the tables below, turned into stored bytes by add_field. array and
// picture are positions counted from 1 in the order of the add_array and add_picture calls, and 0
// means none. before and after are digit counts, which matter for decimals.
struct Field {
  int type;
  std::string label;  // stored bytes, padded to 16 with blanks
  std::uint16_t offset;
  std::uint16_t length;
  std::uint16_t array = 0;
  std::uint16_t picture = 0;
  std::uint8_t before = 0;
  std::uint8_t after = 0;
};

// field_numbers count from 1 in the order the fields were added, and their order is the order in
// the key line: {2, 1} names the second field first.
struct Key {
  std::string label;
  std::uint8_t flags;
  std::vector<std::uint16_t> field_numbers;
};

// An in-memory DataFile: header and descriptor lists as the engine holds them.
class Definition : public ::testing::Test {
 protected:
  // The fixed-size lists must be told their entry size before anything is appended; the sizes
  // match the buffers that the encode functions fill. The var lists hold items of differing sizes
  // and need none.
  Definition() {
    list_init(file_.fields, kFieldDescSize);
    list_init(file_.keys, kKeyDescSize);
    list_init(file_.key_parts, kKeyPartSize);
    var_list_init(file_.pictures);
    var_list_init(file_.arrays);
    var_list_init(lines_);
    file_.name = "c:\\data\\cust.dat";
  }
  ~Definition() override {
    list_free_all(file_.fields);
    list_free_all(file_.keys);
    list_free_all(file_.key_parts);
    var_list_free_all(file_.pictures);
    var_list_free_all(file_.arrays);
    var_list_free_all(lines_);
  }

  // Labels shorter than the stored array keep the blanks of the fill, longer ones are cut by the
  // min, and no terminator is stored. An ASSERT that fails in this helper leaves only the helper,
  // so the test itself would go on without the field.
  void add_field(const Field& f) {
    FieldDesc d;
    d.type = static_cast<std::uint8_t>(f.type);
    std::memset(d.label.data(), ' ', d.label.size());
    std::memcpy(d.label.data(), f.label.data(), std::min(f.label.size(), d.label.size()));
    d.offset = f.offset;
    d.length = f.length;
    d.digits_before = f.before;
    d.digits_after = f.after;
    d.array_number = f.array;
    d.picture_number = f.picture;
    std::uint8_t bytes[kFieldDescSize];
    encode_field(d, bytes);
    ASSERT_NE(list_append(file_.fields, bytes), nullptr);
  }
  void add_fields(const std::vector<Field>& fields) {
    for (const Field& f : fields) add_field(f);
  }
  // The descriptor gets only a part count and no start position. The parts of all keys go into one
  // shared list, so a key's parts begin after those of the keys before it; parts must be appended
  // in the same order as their keys.
  void add_key(const Key& k) {
    KeyDesc d;
    d.part_count = static_cast<std::uint8_t>(k.field_numbers.size());
    set_label(d.label, k.label);
    d.flags = k.flags;
    std::uint8_t bytes[kKeyDescSize];
    encode_key(d, bytes);
    ASSERT_NE(list_append(file_.keys, bytes), nullptr);
    for (std::uint16_t n : k.field_numbers) {
      KeyPart p;
      p.field_number = n;
      std::uint8_t part[kKeyPartSize];
      encode_key_part(p, part);
      ASSERT_NE(list_append(file_.key_parts, part), nullptr);
    }
  }
  // The stored form is a 16-bit little-endian length followed by the text without a terminator, so
  // a text may contain NUL bytes. With nullptr as position the item goes to the end, which gives
  // the first picture number 1, the next 2.
  void add_picture(const std::string& text) {
    std::vector<std::uint8_t> item(2 + text.size());
    store_le16(item.data(), static_cast<std::uint16_t>(text.size()));
    std::memcpy(item.data() + 2, text.data(), text.size());
    ASSERT_NE(var_list_insert(file_.pictures, nullptr, item.data(),
                              static_cast<std::uint32_t>(item.size())),
              nullptr);
  }
  // An ArrayDesc image: own dimension count, then the n sizes.
  void add_array(std::uint16_t own, const std::vector<std::uint16_t>& sizes) {
    // Each size takes a 4-byte entry, of which only the first two bytes are set; the rest stays
    // zero from the vector's fill. The sizes run from the outermost group inwards, and the last
    // own of them belong to the field itself: own 1 with {3, 2} gives DIM(2).
    std::vector<std::uint8_t> item(kArrayHeadSize + 4 * sizes.size(), 0);
    store_le16(item.data(), own);
    store_le16(item.data() + 2, static_cast<std::uint16_t>(sizes.size()));
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      store_le16(item.data() + kArrayHeadSize + 4 * k, sizes[k]);
    }
    ASSERT_NE(var_list_insert(file_.arrays, nullptr, item.data(),
                              static_cast<std::uint32_t>(item.size())),
              nullptr);
  }
  void set_record(const std::string& label, const std::string& prefix = "") {
    set_label(file_.header.record_label, label);
    set_label(file_.header.record_prefix, prefix);
  }

  // The definition as texts; every item must be exactly one terminated text.
  Lines run(DefinitionName name = DefinitionName::written) {
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns Lines. After a failed write the lines built so far are still collected and compared.
    EXPECT_EQ(write_definition(file_, lines_, name), 0);
    return collect();
  }
  // Separate from run() so that the lines left by a failed write can be read as well.
  Lines collect() {
    Lines out;
    for (const std::uint8_t* item = var_list_first(lines_); item != nullptr;
         item = var_list_next(lines_, item)) {
      const std::uint32_t size = var_item_size(lines_, item);
      const char* text = reinterpret_cast<const char*>(item);
      EXPECT_GT(size, 0u);
      // The size counts the terminator. A NUL inside the text would make strlen stop early, so it
      // shows up here even though the copy made below would hide the bytes behind it.
      EXPECT_EQ(std::strlen(text), size - 1) << "item is not one terminated text";
      out.emplace_back(text);
    }
    return out;
  }

  DataFile file_{host_file_system()};
  VarList lines_;
};

// Fills up to a column counted from 0, so what is appended starts at exactly that column. The max
// keeps resize from cutting a text that is already longer.
std::string pad(std::string text, std::size_t column) {
  text.resize(std::max(text.size(), column), ' ');
  return text;
}
const std::string kFile = "                 FILE";  // column 17
// The first dot ends FILE and the second ends RECORD, each under its keyword.
const std::string kClose = "                 . .";  // columns 17 and 19

// The sizes are asserted first because the loop indexes both lists by the length of got. On a
// mismatch the whole list is printed, since one missing line would shift all that follow.
void expect_lines(const Lines& got, const Lines& expected) {
  ASSERT_EQ(got.size(), expected.size()) << ::testing::PrintToString(got);
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k], expected[k]) << "line " << k;
  }
}

TEST_F(Definition, PlainFileGivesFileRecordFieldAndClosingLines) {
  set_record("CUSTOMER");
  // Only STRING shows its stored length here; the numeric keywords stand alone. DECIMAL shows all
  // digits and then those after the point, so 5 before and 2 after give (7,2), and the stored
  // length of 4 does not appear.
  add_fields({
      {type_string, "NAME", 0, 30},
      {type_long, "NUMBER", 30, 4},
      {type_real, "BALANCE", 34, 8},
      {type_byte, "CLASS", 42, 1},
      {type_short, "VISITS", 43, 2},
      {type_decimal, "RATE", 45, 4, 0, 0, 5, 2},
  });
  // Columns spelled out: FILE at 17, RECORD at 19, field keywords at 21.
  expect_lines(run(), {
                          "                 FILE,NAME('C:\\DATA\\CUST.DAT')",
                          "CUSTOMER           RECORD",
                          "NAME                 STRING(30)",
                          "NUMBER               LONG",
                          "BALANCE              REAL",
                          "CLASS                BYTE",
                          "VISITS               SHORT",
                          "RATE                 DECIMAL(7,2)",
                          "                 . .",
                      });
}

TEST_F(Definition, FileLineNameCutAndOptionsAndFlags) {
  struct Case {
    const char* what;
    std::string name;
    std::string file_prefix;
    std::uint16_t flags;
    DefinitionName name_given;
    std::string line;
  };
  // A path of DOS names longer than the 78 characters the name keeps.
  std::string long_name = "c:";
  while (long_name.size() < 80) long_name += "\\aaaaaaaa";
  std::string long_upper = long_name.substr(0, 78);
  // Only a and c occur as letters in this path, so mapping these two is enough to upper-case it.
  for (char& c : long_upper) c = static_cast<char>(c == 'a' ? 'A' : c == 'c' ? 'C' : c);
  // Upper-casing depends on the form of the name, the cut does not: "c:\" with 80 letters has a
  // part too long for DOS and keeps its case, yet is still cut to 3 + 75 = 78 characters.
  const Case cases[] = {
      {"name cut to 78 and upper-cased", long_name, "", 0, DefinitionName::written,
       kFile + ",NAME('" + long_upper + "')"},
      // No DOS name but a host name: its case tells it from others.
      {"host name as it is", "/data/Client List.dat", "", 0, DefinitionName::written,
       kFile + ",NAME('/data/Client List.dat')"},
      {"long host name as it is", "c:\\" + std::string(80, 'a'), "", 0, DefinitionName::written,
       kFile + ",NAME('c:\\" + std::string(75, 'a') + "')"},
      {"trailing blanks of the name", "x.dat   ", "", 0, DefinitionName::written,
       kFile + ",NAME('X.DAT')"},
      {"quote in the name written twice", "o'neil.dat", "", 0, DefinitionName::written,
       kFile + ",NAME('O''NEIL.DAT')"},
      {"a name left out", "x.dat", "", 0, DefinitionName::left_out, kFile},
      {"prefix", "x.dat", "CUS", 0, DefinitionName::left_out, kFile + ",PRE(CUS)"},
      {"prefix trailing blanks", "x.dat", "AB ", 0, DefinitionName::left_out, kFile + ",PRE(AB)"},
      {"prefix of NUL bytes is blank", "x.dat", std::string(3, '\0'), 0, DefinitionName::left_out,
       kFile},
      {"reclaim protect create", "x.dat", "", 0x20 | 0x40 | 0x80, DefinitionName::left_out,
       kFile + ",RECLAIM,PROTECT,CREATE"},
      {"flags without keyword", "x.dat", "", 0x01 | 0x10, DefinitionName::left_out, kFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    file_.name = c.name;
    // The cases share one DataFile, so the blanks remove the prefix of the case before.
    file_.header.file_prefix.fill(' ');
    // A raw copy lets the three NUL bytes of one case reach the header unchanged. It has no bound
    // of its own, so a prefix in the table must fit the header array.
    std::memcpy(file_.header.file_prefix.data(), c.file_prefix.data(), c.file_prefix.size());
    file_.header.flags = c.flags;
    const Lines got = run(c.name_given);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), c.line);
  }
}

TEST_F(Definition, OwnerLine) {
  struct Case {
    std::string owner;
    std::uint16_t flags;
    std::string line;
  };
  const std::string k19(19, ' ');
  // Up to 20 characters of the ID are shown whole; a 21st makes the text end after 20 with three
  // dots. Trailing blanks are dropped and a quote is doubled, as in the file name. Flag 0x02
  // brings the line and 0x04 adds ENCRYPT to it.
  const Case cases[] = {
      {"SECRET", 0x02, k19 + "OWNER('SECRET')"},
      {"SECRET   ", 0x02 | 0x04, k19 + "OWNER('SECRET'),ENCRYPT"},
      {"ABCDEFGHIJKLMNOPQRST", 0x02, k19 + "OWNER('ABCDEFGHIJKLMNOPQRST')"},
      {"ABCDEFGHIJKLMNOPQRSTU", 0x02, k19 + "OWNER('ABCDEFGHIJKLMNOPQRST...')"},
      {"IT'S", 0x02, k19 + "OWNER('IT''S')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    file_.owner_id = c.owner;
    file_.header.flags = c.flags;
    const Lines got = run(DefinitionName::left_out);
    // FILE, OWNER, RECORD and the closing line. No fields are added, so the count shows directly
    // whether the OWNER line is there.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1], c.line);
  }
  // Without the owner flag no OWNER line, even with an ID and ENCRYPT.
  file_.header.flags = 0x04;
  EXPECT_EQ(run(DefinitionName::left_out).size(), 3u);
}

TEST_F(Definition, KeyLinesUseTheStoredLabelsOfTheirFields) {
  set_record("REC", "CUS");
  add_fields({
      {type_string, "CUS:NAME", 0, 20},
      {type_string, "CUS:CITY", 20, 10},
      {type_long, "NUMBER", 30, 4},
  });
  // Flag 0x40 suppresses OPT, which is why the keys without it end in OPT. 0x10 gives DUP and 0x20
  // gives NOCASE, while the low bits choose the kind: 0 is KEY and 1 is INDEX. For 0x11 that makes
  // INDEX with DUP and OPT.
  add_key({"bycity", 0x00, {2, 1}});
  add_key({"BYNUMBER", 0x40, {3}});
  add_key({"IDX", 0x11, {1}});
  add_key({"NC", 0x20 | 0x40, {2}});
  add_key({"ODD", 0x42, {3}});     // kind 2: no keyword
  add_key({"BAD", 0x40, {9, 3}});  // a part naming no field adds no label
  const std::string k19(19, ' ');
  // The opening bracket belongs to the keyword, so kind 2 leaves just "NUMBER)" behind the label.
  // Key lines keep the CUS: prefix of their fields while the field lines drop it. Key labels are
  // upper-cased.
  expect_lines(run(DefinitionName::left_out), {
                                                  kFile,
                                                  pad("BYCITY", 19) + "KEY(CUS:CITY,CUS:NAME),OPT",
                                                  pad("BYNUMBER", 19) + "KEY(NUMBER)",
                                                  pad("IDX", 19) + "INDEX(CUS:NAME),DUP,OPT",
                                                  pad("NC", 19) + "KEY(CUS:CITY),NOCASE",
                                                  pad("ODD", 19) + "NUMBER)",
                                                  pad("BAD", 19) + "KEY(NUMBER)",
                                                  pad("REC", 19) + "RECORD,PRE(CUS)",
                                                  pad("NAME", 21) + "STRING(20)",
                                                  pad("CITY", 21) + "STRING(10)",
                                                  pad("NUMBER", 21) + "LONG",
                                                  kClose,
                                              });
}

TEST_F(Definition, MemoAndRecordLabelLines) {
  // Flag 0x08 is what brings the MEMO line; its label and length come from the header. The prefix
  // in the record label is dropped and, unlike a field's prefix, is not declared with PRE.
  file_.header.flags = 0x08;
  set_label(file_.header.memo_label, "NOTES");
  file_.header.memo_length = 2000;
  set_record("CUS:CUSTOMER");
  add_field({type_string, "NAME", 0, 5});
  expect_lines(run(DefinitionName::left_out), {
                                                  kFile,
                                                  pad("NOTES", 19) + "MEMO(2000)",
                                                  pad("CUSTOMER", 19) + "RECORD",
                                                  pad("NAME", 21) + "STRING(5)",
                                                  kClose,
                                              });
}

TEST_F(Definition, ClearedHeaderWritesNoNulBytes) {
  // Importers clear the header to zero bytes: labels and prefixes of NUL bytes
  // are blank, and a NUL inside a label is no part of a label.
  file_.header.record_label.fill('\0');
  file_.header.record_prefix.fill('\0');
  file_.header.file_prefix.fill('\0');
  file_.header.memo_label.fill('\0');
  file_.header.flags = 0x08;
  // Built by hand because add_field pads with blanks, and this label needs NUL bytes behind its
  // text. Those at the end are trimmed, while the one between A and B becomes an underscore,
  // giving A_B.
  FieldDesc d;
  d.type = type_string;
  d.label.fill('\0');
  std::memcpy(d.label.data(), "A\0B", 3);
  d.length = 3;
  std::uint8_t bytes[kFieldDescSize];
  encode_field(d, bytes);
  ASSERT_NE(list_append(file_.fields, bytes), nullptr);
  expect_lines(run(DefinitionName::left_out), {
                                                  kFile,
                                                  std::string(19, ' ') + "MEMO(0)",
                                                  std::string(19, ' ') + "RECORD",
                                                  pad("A_B", 21) + "STRING(3)",
                                                  kClose,
                                              });
}

// Stored texts from foreign files: a dBase field name with a line break and
// quotes, labels that start with a digit or hold blanks and comment marks,
// an owner ID and a path with control characters and quotes, a picture with
// a line break. No line may break, no literal end early, and the key line
// names the fields as their own lines do.
TEST_F(Definition, StoredTextsCannotBreakOutOfTheirPlaceInTheSource) {
  // Inside quoted literals each control character becomes one blank and a quote is doubled, so CR
  // and LF leave two blanks in the name. The owner ID keeps its lower case, while the name is
  // upper-cased as a DOS name.
  file_.name = "c:\\it's\r\nA.DAT";
  file_.owner_id = "o'k\x01\x7f";
  file_.header.flags = 0x02 | 0x08;
  // In labels and prefixes a character that cannot stand there becomes an underscore, and a
  // leading digit gets an L in front: 1F turns into L1F. A prefix and the label after its colon
  // are treated separately, so 9X:2ND FIELD gives L9X and L2ND_FIELD.
  set_label(file_.header.file_prefix, "1F");
  set_label(file_.header.memo_label, "M\nEMO");
  set_record("R:RE'C\r", "P!");
  // A picture stands unquoted inside STRING(...), so a stray bracket or comma would end it early.
  // The balanced (1,2) at the end survives with its comma; the unmatched brackets, the commas
  // outside, the quote, the exclamation mark and both line break characters each become an
  // underscore.
  add_picture("P#\r\n#'!),(9,(1,2)");
  add_fields({
      {type_string, "NA\r\nME'X", 0, 4},
      {type_string, "9X:2ND FIELD", 4, 4},
      {type_picture, "PH!ONE", 8, 6, 0, 1},
      {type_string, "CUST\"NO", 14, 2},
  });
  // The key must name its fields with the same replacements as their own lines, or the names would
  // no longer match. The prefix L9X used here is declared on the line of the first field, just
  // before the field that needs it.
  add_key({"by name\n", 0x40, {1, 2}});
  expect_lines(run(), {
                          kFile + ",NAME('C:\\IT''S  A.DAT'),PRE(L1F)",
                          std::string(19, ' ') + "OWNER('o''k  ')",
                          pad("BY_NAME_", 19) + "KEY(NA__ME_X,L9X:L2ND_FIELD)",
                          pad("M_EMO", 19) + "MEMO(0)",
                          pad("RE_C_", 19) + "RECORD,PRE(P_)",
                          pad("NA__ME_X", 21) + "STRING(4),PRE(L9X)",
                          pad("L2ND_FIELD", 21) + "STRING(4)",
                          pad("PH_ONE", 21) + "STRING(@P#__#_____9_(1,2))",
                          pad("CUST_NO", 21) + "STRING(2)",
                          kClose,
                      });
}

TEST_F(Definition, PrefixesAreDeclaredOnceOnTheLineBefore) {
  set_record("REC", "REC");
  // ORD:TOTAL follows a field without prefix, so remembering only the last prefix would declare
  // ORD twice; all prefixes declared so far count. A new one is added to a line that is already
  // written, such as LIN on the line of FLAG.
  add_fields({
      {type_string, "ORD:NUMBER", 0, 5},  // new: declared on the RECORD line
      {type_string, "ORD:DATE", 5, 5},    // same prefix: nothing
      {type_string, "PLAIN", 10, 5},      // no colon: empty prefix
      {type_string, "ORD:TOTAL", 15, 5},  // declared already
      {type_string, "REC:FLAG", 20, 5},   // the RECORD prefix is declared
      {type_string, "LIN:ITEM", 25, 5},   // new: declared on the line before
      {type_string, "LIN:QTY", 30, 5},
      {type_string, " :ODD", 35, 5},  // a blank prefix is no prefix
  });
  expect_lines(run(DefinitionName::left_out), {
                                                  kFile,
                                                  pad("REC", 19) + "RECORD,PRE(REC),PRE(ORD)",
                                                  pad("NUMBER", 21) + "STRING(5)",
                                                  pad("DATE", 21) + "STRING(5)",
                                                  pad("PLAIN", 21) + "STRING(5)",
                                                  pad("TOTAL", 21) + "STRING(5)",
                                                  pad("FLAG", 21) + "STRING(5),PRE(LIN)",
                                                  pad("ITEM", 21) + "STRING(5)",
                                                  pad("QTY", 21) + "STRING(5)",
                                                  pad("ODD", 21) + "STRING(5)",
                                                  kClose,
                                              });
}

TEST_F(Definition, FilePrefixCountsAsDeclared) {
  set_label(file_.header.file_prefix, "CUS");
  set_record("REC");
  add_field({type_string, "CUS:NAME", 0, 5});
  // NAME would put its prefix on the RECORD line, but PRE(CUS) on the FILE line has already
  // declared it.
  expect_lines(run(DefinitionName::left_out), {
                                                  kFile + ",PRE(CUS)",
                                                  pad("REC", 19) + "RECORD",
                                                  pad("NAME", 21) + "STRING(5)",
                                                  kClose,
                                              });
}

TEST_F(Definition, GroupsNestAndCloseTogether) {
  set_record("REC");
  // A group covers the bytes from its offset to offset plus length, and a field starting at that
  // end is outside. INNER spans 0 to 6, so B at 6 closes it but stays in OUTER, which ends at 10.
  // LAST and DEEP both end at 30, so D at 30 closes both. Each open group indents its members by
  // two columns.
  add_fields({
      {type_group, "OUTER", 0, 10},
      {type_group, "INNER", 0, 6},
      {type_string, "A", 0, 6},
      {type_string, "B", 6, 4},
      {type_group, "LAST", 10, 20},
      {type_group, "DEEP", 10, 20},
      {type_string, "C", 10, 20},
      {type_string, "D", 30, 2},
      {type_group, "TAIL", 32, 3},
      {type_string, "E", 32, 3},
  });
  expect_lines(
      run(DefinitionName::left_out),
      {
          kFile, pad("REC", 19) + "RECORD", pad("OUTER", 21) + "GROUP", pad("INNER", 23) + "GROUP",
          pad("A", 25) + "STRING(6)",
          "                       .",  // INNER closes at 23
          pad("B", 23) + "STRING(4)",
          "                     .",  // OUTER closes at 21
          pad("LAST", 21) + "GROUP", pad("DEEP", 23) + "GROUP", pad("C", 25) + "STRING(20)",
          "                     . .",  // both close on one line
          pad("D", 21) + "STRING(2)", pad("TAIL", 21) + "GROUP", pad("E", 23) + "STRING(3)",
          "                 . . .",  // TAIL closed on the closing line
      });
}

TEST_F(Definition, NestedGroupsLastInTheRecordCloseOnTheClosingLine) {
  set_record("REC");
  // Both groups cover the same bytes, so only their order in the list makes G1 the outer one.
  add_fields({
      {type_group, "G1", 0, 4},
      {type_group, "G2", 0, 4},
      {type_long, "N", 0, 4},
  });
  const Lines got = run(DefinitionName::left_out);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "                 . . . .");  // 17, 19, then G2 at 23 and G1 at 21
  // FILE, RECORD, G1, G2, N and a single closing line; no separate line ends the groups.
  EXPECT_EQ(got.size(), 6u);
}

TEST_F(Definition, DimensionsOfFieldsAndGroups) {
  set_record("REC");
  add_array(1, {3});        // 1: GROUP G1 DIM(3)
  add_array(0, {3});        // 2: member of G1 without dimensions of its own
  add_array(1, {3, 2});     // 3: member of G1 with DIM(2)
  add_array(1, {3, 4});     // 4: GROUP G2 DIM(4) inside G1
  add_array(1, {3, 4, 5});  // 5: field inside G2 with DIM(5)
  add_array(0, {3, 4});     // 6: field inside G2, no own dimension
  add_array(1, {7});        // 7: top-level field after the groups
  add_array(2, {2, 3});     // 8: two dimensions of its own
  add_array(1, {6});        // 9: GROUP G3 DIM(6)
  // A member's array also lists the sizes of the groups around it, but only its own are printed: C
  // has {3, 4, 5} and shows DIM(5). E starts at 100, where G1 ends, so the sizes of G1 no longer
  // apply and its {7} is printed. H shares array 9 with its group G3; the single size belongs to
  // the group, and H shows no DIM.
  add_fields({
      {type_group, "G1", 0, 100, 1},
      {type_long, "A", 0, 4, 2},
      {type_short, "B", 4, 2, 3},
      {type_group, "G2", 8, 50, 4},
      {type_real, "C", 8, 8, 5},
      {type_byte, "D", 16, 1, 6},
      {type_string, "E", 100, 3, 7},
      {type_decimal, "F", 103, 2, 8, 0, 2, 1},
      {type_group, "G3", 110, 5, 9},
      {type_string, "H", 110, 5, 9},
      {type_picture, "P", 115, 4, 7, 1},
  });
  // Added after the field that refers to it as number 1, which works because the number is looked
  // up only when the definition is written.
  add_picture("9999");
  expect_lines(run(DefinitionName::left_out),
               {
                   kFile,
                   pad("REC", 19) + "RECORD",
                   pad("G1", 21) + "GROUP,DIM(3)",
                   pad("A", 23) + "LONG",
                   pad("B", 23) + "SHORT,DIM(2)",
                   pad("G2", 23) + "GROUP,DIM(4)",
                   pad("C", 25) + "REAL,DIM(5)",
                   pad("D", 25) + "BYTE",
                   "                     . .",
                   pad("E", 21) + "STRING(3),DIM(7)",  // after a dimensioned group
                   pad("F", 21) + "DECIMAL(3,1),DIM(2,3)",
                   pad("G3", 21) + "GROUP,DIM(6)",
                   pad("H", 23) + "STRING(5)",
                   "                     .",
                   pad("P", 21) + "STRING(@9999),DIM(7)",
                   kClose,
               });
}

TEST_F(Definition, TypesWithoutKeywordAndPictures) {
  set_record("REC");
  add_picture("N$9.2  ");
  // The explicit length is needed, as a string built from the literal alone would end at the NUL.
  // In a picture the NUL becomes a blank, not an underscore as in a label, and the trailing blanks
  // of the picture before it are dropped.
  add_picture(std::string("X\0Y", 3));
  add_fields({
      {0, "GONE", 0, 0},     // no type, no length: no line
      {0, "COLUMN", 0, 12},  // no type, a length: text of that length
      {12, "ODD", 12, 3},    // an unknown type code likewise
      {type_picture, "AMOUNT", 15, 9, 0, 1},
      {type_picture, "CODE", 24, 3, 0, 2},
      {type_picture, "LOST", 27, 6, 0, 3},  // no such picture: its stored length
      {type_string, "X", 33, 1, 40},        // no such array: no dimension
  });
  // GONE leaves no trace at all, while a type without keyword but with a length still appears as
  // STRING, so that its bytes stay accounted for in the record.
  expect_lines(run(DefinitionName::left_out), {
                                                  kFile,
                                                  pad("REC", 19) + "RECORD",
                                                  pad("COLUMN", 21) + "STRING(12)",
                                                  pad("ODD", 21) + "STRING(3)",
                                                  pad("AMOUNT", 21) + "STRING(@N$9.2)",
                                                  pad("CODE", 21) + "STRING(@X Y)",
                                                  pad("LOST", 21) + "STRING(6)",
                                                  pad("X", 21) + "STRING(1)",
                                                  kClose,
                                              });
}

TEST_F(Definition, ShortArrayImagesAreReadWithinTheirBytes) {
  set_record("REC");
  // Claims 5 entries but holds one; and one shorter than its head.
  std::vector<std::uint8_t> item(kArrayHeadSize + 4, 0);
  store_le16(item.data(), 5);
  store_le16(item.data() + 2, 5);
  store_le16(item.data() + kArrayHeadSize, 8);
  // The size passed here, not the count in the image, limits what may be read: 10 bytes leave room
  // for the one entry, so five claimed sizes come out as DIM(8). The second image has 3 bytes,
  // which cuts through the count at offset 2, and its field gets no dimension.
  ASSERT_NE(var_list_insert(file_.arrays, nullptr, item.data(), 10), nullptr);
  ASSERT_NE(var_list_insert(file_.arrays, nullptr, item.data(), 3), nullptr);
  add_fields({{type_string, "A", 0, 1, 1}, {type_string, "B", 1, 1, 2}});
  expect_lines(run(DefinitionName::left_out), {
                                                  kFile,
                                                  pad("REC", 19) + "RECORD",
                                                  pad("A", 21) + "STRING(1),DIM(8)",
                                                  pad("B", 21) + "STRING(1)",
                                                  kClose,
                                              });
}

TEST_F(Definition, ListIsEmptiedFirst) {
  // The 4 bytes include the terminator, so a leftover item would pass the checks in collect() and
  // be caught by the comparison as an extra first line.
  var_list_insert(lines_, nullptr, "old", 4);
  set_record("REC");
  EXPECT_EQ(run(DefinitionName::left_out), (Lines{kFile, pad("REC", 19) + "RECORD", kClose}));
}

TEST_F(Definition, PoolExhaustionReturnsMinusOneAndKeepsWhatWasBuilt) {
  set_record("REC");
  // The prefixes make lines grow in place of being appended.
  add_fields({{type_string, "P:A", 0, 1}, {type_string, "Q:B", 1, 1}, {type_string, "C", 2, 1}});
  const Lines full = run(DefinitionName::left_out);
  // The reference lines must be freed before the free space is measured, or their blocks would be
  // missing from the baseline and every later comparison would differ.
  var_list_free_all(lines_);
  const std::uint64_t free_before = pool_total_free();
  // Moves the failing allocation one step further each round. With the six lines of this file the
  // countdown runs from 1 to 9, going past the line count because lengthening a line may allocate
  // too. Either result is accepted, so the test does not depend on the exact number of
  // allocations.
  for (int countdown = 1; countdown <= static_cast<int>(full.size()) + 3; ++countdown) {
    SCOPED_TRACE(countdown);
    pool().fail_allocation_after(countdown);
    const int result = write_definition(file_, lines_, DefinitionName::left_out);
    // Reset before anything else runs, so that a countdown not used up by the write cannot make a
    // later allocation fail.
    pool().fail_allocation_after(0);
    const Lines got = collect();
    if (result == 0) {
      EXPECT_EQ(got, full);
    } else {
      EXPECT_EQ(result, -1);
      // After a failure the lines already built stay in the list and remain whole texts, which
      // collect() checks, but the list must be shorter than the full one.
      EXPECT_LT(got.size(), full.size());
    }
    // Freeing the list must bring the pool back to its baseline after success and failure alike. A
    // block dropped while a line was being replaced by a longer one would show as missing space.
    var_list_free_all(lines_);
    EXPECT_EQ(pool_total_free(), free_before) << "a line block was lost";
  }
}

}  // namespace
}  // namespace tolx
