// Writes the seed corpora of the fuzzing harnesses, one folder per harness
// under the folder given on the command line, from fixtures laid out by the
// tests' own writer of data files (and, for key files, built by the engine).
// Run: make_corpus fuzz/corpus
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "datafile/data_file.h"
#include "datafile/keys.h"
#include "driver/format_table.h"
#include "platform/file_system.h"
#include "platform/workers.h"
#include "runtime/bytes.h"
#include "runtime/pool.h"
#include "support/tolvane_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace tolx::test;

std::string g_root;

void put(const std::string& harness, const std::string& name, const Bytes& bytes) {
  const std::string dir = g_root + "/" + harness;
  ::mkdir(dir.c_str(), 0777);
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) std::exit(1);
}

Bytes read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes behind(const Bytes& head, const Bytes& file) {
  Bytes out = head;
  out.insert(out.end(), file.begin(), file.end());
  return out;
}

// A customer file: NUMBER LONG, NAME STRING(10), PHONE picture, a group of
// two SHORTs dimensioned 2, a REAL and a DECIMAL; two keys.
TolvaneFile customers() {
  TolvaneFile f;
  f.record_label = "CUS:RECORD";
  f.file_prefix = "CUS";
  f.record_prefix = "CU";
  f.record_length = 5 + 4 + 10 + 6 + 4 + 8 + 3;
  f.fields = {{1, "CUS:NUMBER", 0, 4},
              {3, "CUS:NAME", 4, 10},
              {4, "CUS:PHONE", 14, 6, 0, 0, 0, 1},
              {7, "CUS:PAIR", 20, 4, 0, 0, 1, 0},
              {6, "CUS:LOW", 20, 2},
              {6, "CUS:HIGH", 22, 2},
              {2, "CUS:RATE", 24, 8},
              {8, "CUS:AMOUNT", 32, 3, 3, 2}};
  f.keys = {{"CUS:BYNAME", 0x20, 0, {{3, 2, 4, 10}}, std::nullopt},
            {"CUS:BYNUMBER", 0x50, 0, {{1, 1, 0, 4}}, std::nullopt}};
  f.pictures = {{"P###-###P", std::nullopt}};
  TolvaneArray a;
  a.own_dimensions = 1;
  a.sizes = {2};
  f.arrays = {a};
  const char* names[] = {"Carol", "Alice", "Bob", "Alice", "Dave"};
  for (int i = 0; i < 5; ++i) {
    TolvaneRecord r;
    r.status = i == 3 ? 0x12 : 0x02;
    put_long(r.data, 0, 10 * (i + 1));
    put_string(r.data, 4, 10, names[i]);
    put_string(r.data, 14, 6, "555123");
    put_short(r.data, 20, static_cast<std::int16_t>(i));
    put_short(r.data, 22, static_cast<std::int16_t>(-i));
    put_real(r.data, 24, 1.5 * i);
    put_decimal(r.data, 32, 3, 2, i % 2 ? "-12.34" : "7.5");
    f.records.push_back(r);
  }
  f.deleted_count = 1;
  return f;
}

Version1File version1() {
  Version1File v;
  v.record_length = 1 + 28;
  v.record_label = "CUS:RECORD";
  v.file_prefix = "CUS";
  v.record_prefix = "CU";
  v.fields = {{1, "CUS:NUMBER", 0, 4},
              {3, "CUS:NAME", 4, 10},
              {4, "CUS:PHONE", 14, 6, 0, 1},
              {1, "CUS:MONTHS", 20, 8, 1, 0}};
  v.keys = {{"CUS:BYNAME", 0x20, 0x11, {{3, 2, 4, 10}}},
            {"CUS:BYNUMBER", 0x80, 0x22, {{1, 1, 0, 4}}},
            {"CUS:BOTH", 0x00, 0x33, {{3, 2, 4, 10}, {1, 1, 0, 4}}}};
  v.pictures = {"###-###"};
  Bytes array(10, 0);
  tolx::store_le16(&array[0], 1);
  tolx::store_le16(&array[2], 1);
  tolx::store_le16(&array[6], 2);
  v.arrays = {array};
  const char* names[] = {"Carol", "Gone", "", "Alice", "Alice", "Dave"};
  for (int i = 0; i < 6; ++i) {
    Version1Record r;
    r.status = i == 1 ? 0x13 : 0x01;
    put_long(r.data, 0, 10 * (6 - i));
    put_string(r.data, 4, 10, names[i]);
    put_string(r.data, 14, 6, "555123");
    put_long(r.data, 20, i);
    put_long(r.data, 24, 2 * i);
    v.records.push_back(r);
  }
  v.deleted_count = 1;
  return v;
}

// Key files built by the engine from a data file with one key of entry
// size 20 (24 entries a page) over n records, so that 25 records give two
// leaves under one index page.
Bytes key_file(int records, std::uint8_t flags) {
  TolvaneFile f;
  f.record_length = 5 + 16;
  f.fields = {{3, "NAME", 0, 16}};
  f.keys = {{"BYNAME", flags, 0, {{3, 1, 0, 16}}, std::nullopt}};
  for (int i = 0; i < records; ++i) {
    TolvaneRecord r;
    r.status = 0x02;
    put_string(r.data, 0, 16, "NAME" + std::to_string((i * 7) % 31));
    f.records.push_back(r);
  }
  write_tolvane("KEYS.DAT", f);
  tolx::DataFile file(tolx::host_file_system());
  file.name = "KEYS.DAT";
  file.owner_id.clear();
  if (tolx::open_data_file(file, tolx::OpenKeys::skip) != tolx::status_ok) std::exit(1);
  if (tolx::build_key_files(file, tolx::no_progress(), tolx::processor_count()) != 0) std::exit(1);
  tolx::close_data_file(file, tolx::CloseKeys::keep);
  const Bytes bytes = read_all("KEYS.K01");
  std::remove("KEYS.DAT");
  std::remove("KEYS.K01");
  std::remove("KEYS.BLD");
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus FOLDER\n");
    return 2;
  }
  g_root = argv[1];
  ::mkdir(g_root.c_str(), 0777);
  char scratch[] = "/tmp/tolx-corpus-XXXXXX";
  if (mkdtemp(scratch) == nullptr || chdir(scratch) != 0) return 1;
  if (g_root.front() != '/') return 2;  // the scratch folder is the working one
  tolx::reset_pool(4u * 1024u * 1024u);

  const TolvaneFile plain = customers();
  const Bytes plain_bytes = build_tolvane(plain);

  // The upgrade: a version 1 file with three keys, and one without records.
  const Version1File v1 = version1();
  put("upgrade", "v1_keys", build_version1(v1));
  Version1File empty = v1;
  empty.records.clear();
  empty.deleted_count = 0;
  put("upgrade", "v1_empty", build_version1(empty));

  // The key-file reader: an empty key, one leaf, two leaves and an index.
  put("key_reader", "empty", key_file(0, 0x10));
  put("key_reader", "one_leaf", key_file(5, 0x10));
  put("key_reader", "two_levels", key_file(25, 0x30));

  // The command line: slots by place, by letter, quoted, switches, commas.
  put("command_line", "batch",
      Bytes{'T', '=', 'D', 'B', 'A', 'S', 'E', ' ', 'I', '=', 'C', 'U', 'S', 'T', '.',
            'D', 'B', 'F', ' ', 'F', '=', 'C', '.', 'D', 'A', 'T', ' ', '/', 'V'});
  const std::string quoted = "tolvane,\"MY FILE.DAT\",,OUT.DIF S=DEF.TMP P=\"owner id\" /V";
  put("command_line", "quoted", Bytes(quoted.begin(), quoted.end()));
  const std::string args = std::string("T=DIF") + '\0' + "I=A B.DIF" + '\0' + '\0' + "F=\"X\"";
  put("command_line", "arguments", Bytes(args.begin(), args.end()));

  // The definition writer: the customer file, and one with hostile labels.
  put("definition", "customers", behind({0}, plain_bytes));
  TolvaneFile hostile = plain;
  hostile.fields[1].label = "CUS:NA\r\nME";
  hostile.fields[2].label = "1X:PH'ONE";
  hostile.keys[0].label = "BY NAME!";
  hostile.record_label = "RE'C";
  hostile.pictures = {{"P#\n#'#P", std::nullopt}};
  put("definition", "hostile", behind({0}, build_tolvane(hostile)));

  // Owner ID and scrambled records: the key word first, then the choice
  // byte (bit 0 the encrypt flag, the rest what runs on the open file).
  // The actions as fuzz_owner numbers them: 0 the record reads, then the
  // exports of the format table in its order, then the definition.
  std::uint8_t dif_export = 0;
  std::uint8_t exports = 0;
  for (const tolx::FormatEntry& f : tolx::formats()) {
    if (f.export_to == nullptr) continue;
    ++exports;
    if (f.keyword == "DIF") dif_export = exports;
  }
  const std::uint8_t actions[] = {0, dif_export, static_cast<std::uint8_t>(exports + 1)};
  for (int choice = 0; choice < 3; ++choice) {
    TolvaneFile owned = plain;
    owned.owner_id = "SECRET";
    const bool encrypt = choice != 0;
    owned.flags = encrypt ? 0x06 : 0x02;
    const std::uint16_t word = tolvane_key_word(owned.owner_id);
    const auto selector = static_cast<std::uint8_t>((encrypt ? 1 : 0) | actions[choice] << 1);
    put("owner", "owner_" + std::to_string(choice),
        behind({static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8),
                selector},
               build_tolvane(owned)));
  }

  // The memo file: its length byte, the memo header, then the data file.
  TolvaneFile memo = plain;
  memo.flags = 0x08;
  memo.memo_label = "CUS:NOTES";
  memo.memo_length = 200;
  put("memo", "memo", behind({6, 'M', '3', 0, 0, 0, 0}, build_tolvane(memo)));
  put("memo", "memo_short", behind({3, 'M', '3', 0}, build_tolvane(memo)));

  // CSV: the separator byte, then the file: quoted values over lines, a
  // byte-order mark, semicolons, a short row and one too long.
  auto text = [](std::uint8_t first, const std::string& body) {
    Bytes b{first};
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  put("csv", "plain", text(0, "NAME,QTY,PRICE\r\nAlma,3,1.5\r\n\"Berg, \"\"B\"\"\",-2,\r\n"));
  put("csv", "quoted_lines",
      text(4,
           "\xEF\xBB\xBF"
           "A,B\n\"two\nlines\",12345678901\n,\n"));
  put("csv", "semicolons", text(2, "X;Y;Z\r\n1;2;3\r\n4;5\r\n6;7;8;9\r\n"));

  // Control files: the colour file's length, the choices, then both files.
  Bytes control{38, 0x10};
  for (int i = 0; i < 38; ++i) control.push_back(static_cast<std::uint8_t>(i < 28 ? 0x17 + i : 0));
  for (const int b : {0x86, 0xA7, 0, 0, 1, 2, 3}) control.push_back(static_cast<std::uint8_t>(b));
  put("control_files", "both", control);
  put("control_files", "short_colours", Bytes{37, 0x05, 0x07, 0x07, 0x07});

  // Help files: topics with several names, a title, comments, tabs.
  const std::string help =
      "; comment\n@BASE @CINTYP The form\nLine one\n\tindented\n\n@FILSEL\r\n ;kept\r\n"
      "@A @VERYLONGNAME\n" +
      std::string(30, 'x') + "\n";
  put("help", "topics", Bytes(help.begin(), help.end()));

  // The key decoder: pairs of a delay and a byte (arrows, F1, Ctrl-Enter
  // forms, a lone Esc, UTF-8).
  const Bytes keys{1, 0x1B, 1, '[', 1, 'A', 60, 0x1B, 1, 'O', 1, 'P',  2, 0x0A, 1,  0x1B, 1, '[',
                   1, '1',  1, '3', 1, ';', 1,  '5',  1, 'u', 1, 0xC3, 1, 0xA9, 55, 0x1B};
  put("key_decoder", "keys", keys);

  ::rmdir(scratch);
  return 0;
}
