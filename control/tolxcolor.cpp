// tolxcolor: shows and writes COLORS.CTL files.
//
//   tolxcolor show FILE
//   tolxcolor make FILE [SETTING=VALUE ...]   start from the built-in colours
//   tolxcolor edit FILE [SETTING=VALUE ...]   start from FILE as it is
//
// SETTING is an attribute name (normal, frame, ... shadow), further0 to
// further13, sound or insert. Attribute values are 0xNN (hexadecimal) or a
// decimal number up to 255; sound and insert take 0 or 1. edit keeps any
// bytes of FILE past the first 38.
//
// Exit codes: 0 done, 1 bad command line, 2 the file could not be read or
// written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "runtime/colours.h"
#include "runtime/control_files.h"
#include "runtime/file_io.h"

namespace {

using tolx::ColourTable;

constexpr int kExitUsage = 1;
constexpr int kExitFile = 2;

// The position in the list is the colour number in an attribute byte. All sixteen serve as text
// colours; describe masks the background to three bits, so backgrounds come from the first eight.
constexpr const char* kColourNames[16] = {"black",     "blue",          "green",       "cyan",
                                          "red",       "magenta",       "brown",       "light grey",
                                          "dark grey", "light blue",    "light green", "light cyan",
                                          "light red", "light magenta", "yellow",      "white"};

void usage() {
  std::fputs(
      "usage: tolxcolor show FILE\n"
      "       tolxcolor make FILE [SETTING=VALUE ...]\n"
      "       tolxcolor edit FILE [SETTING=VALUE ...]\n"
      "SETTING: an attribute name, further0..further13, sound or insert\n"
      "VALUE: 0xNN or a decimal number up to 255; 0 or 1 for sound and insert\n"
      "attributes:",
      stderr);
  // The names come from the same table that apply_setting searches, so the help lists the
  // attribute names that are accepted. Each is printed with a leading space because the text above
  // ends at "attributes:" without a newline.
  for (const tolx::ColourAttribute& a : tolx::colour_attributes())
    std::fprintf(stderr, " %s", a.name);
  std::fputs("\n", stderr);
}

// The whole file; false when it cannot be opened or read.
bool read_file(tolx::FileSystem& files, const std::string& path, std::vector<std::uint8_t>& bytes) {
  tolx::FileHandle handle = tolx::kNoHandle;
  if (files.open(path, tolx::OpenMode::read, handle) != tolx::fs_ok) return false;
  bytes.clear();
  bool ok = true;
  // Reads chunk by chunk until a read succeeds with no bytes, which marks the end of the file.
  // Both ways out are breaks, so the handle is closed after an error too; bytes may then hold only
  // part of the file.
  while (true) {
    std::uint8_t chunk[4096];
    std::size_t got = 0;
    if (files.read(handle, chunk, sizeof chunk, got) != tolx::fs_ok) {
      ok = false;
      break;
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  (void)files.close(handle);
  return ok;
}

bool write_file(tolx::FileSystem& files, const std::string& path,
                const std::vector<std::uint8_t>& bytes) {
  tolx::FileHandle handle = tolx::kNoHandle;
  if (files.create(path, handle) != tolx::fs_ok) return false;
  const bool written = tolx::write_exact(files, handle, bytes.data(), bytes.size());
  // The close runs even when the write failed, so the handle is not left open, and a failed close
  // also makes the whole write count as failed.
  const bool closed = files.close(handle) == tolx::fs_ok;
  return written && closed;
}

// 0xNN or decimal, up to max; false for anything else.
bool parse_value(std::string_view text, unsigned max, unsigned& value) {
  int base = 10;
  // The prefix counts only when something follows it. A bare "0x" stays decimal and is refused at
  // the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  unsigned v = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    if (digit >= static_cast<unsigned>(base)) return false;
    v = v * static_cast<unsigned>(base) + digit;
    // Checked after each digit, so v is at most max before the next multiplication and a long run
    // of digits cannot wrap around. With max 255, "256" goes 2, 25, 256 and is refused at the last
    // digit.
    if (v > max) return false;
  }
  // Stored only on success; after a refusal the caller's value is unchanged.
  value = v;
  return true;
}

// "further0" to "further13": the byte of the further run it names.
bool further_index(std::string_view name, unsigned& index) {
  constexpr std::string_view kPrefix = "further";
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  const std::string_view digits = name.substr(kPrefix.size());
  // Each byte has one spelling: further7 is accepted, further07 is not. A bare "further" passes
  // this test with no digits and is refused by parse_value. Two characters at most also means that
  // no hexadecimal form gets through.
  if (digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) return false;
  return parse_value(digits, 13, index);
}

// Applies one SETTING=VALUE; false (with a message) when it is not one.
bool apply_setting(std::string_view arg, ColourTable& table) {
  // The split is at the first equals sign; a second one would land in the value and make it a bad
  // value.
  const std::size_t eq = arg.find('=');
  if (eq == std::string_view::npos) {
    std::fprintf(stderr, "tolxcolor: %.*s: expected SETTING=VALUE\n", static_cast<int>(arg.size()),
                 arg.data());
    return false;
  }
  const std::string_view name = arg.substr(0, eq);
  const std::string_view text = arg.substr(eq + 1);
  unsigned value = 0;
  // The name decides the limit before the value is parsed, so sound=2 is a bad value while
  // normal=2 is fine. An unknown name with a bad value is therefore reported for its value.
  const bool flag = name == "sound" || name == "insert";
  if (!parse_value(text, flag ? 1 : 255, value)) {
    std::fprintf(stderr, "tolxcolor: %.*s: bad value\n", static_cast<int>(arg.size()), arg.data());
    return false;
  }
  if (name == "sound") {
    table.sound = value != 0;
    return true;
  }
  if (name == "insert") {
    table.insert_mode = value != 0;
    return true;
  }
  for (const tolx::ColourAttribute& a : tolx::colour_attributes()) {
    if (name == a.name) {
      table.*a.member = static_cast<std::uint8_t>(value);
      return true;
    }
  }
  if (unsigned index = 0; further_index(name, index)) {
    table.further[index] = static_cast<std::uint8_t>(value);
    return true;
  }
  std::fprintf(stderr, "tolxcolor: %.*s: no such setting\n", static_cast<int>(name.size()),
               name.data());
  return false;
}

// The low four bits are the text colour, the next three the background and the top bit blinking.
// For example, 0x1E gives "yellow on blue" and 0x9E gives "yellow on blue, blinking". The longest
// result is under 40 characters, so show's 64-byte buffer holds it.
void describe(std::uint8_t attr, char* out, std::size_t size) {
  std::snprintf(out, size, "%s on %s%s", kColourNames[attr & 0x0F],
                kColourNames[(attr >> 4) & 0x07], (attr & 0x80) != 0 ? ", blinking" : "");
}

int show(tolx::FileSystem& files, const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (!read_file(files, path, bytes)) {
    std::fprintf(stderr, "tolxcolor: %s: cannot read\n", path.c_str());
    return kExitFile;
  }
  ColourTable table;
  // A file too short to decode ends with the same exit code as an unreadable one, before any of
  // the table is printed.
  if (tolx::decode_colors(bytes.data(), bytes.size(), table) != 0) {
    std::fprintf(stderr, "tolxcolor: %s: %zu bytes, fewer than %zu; tolx ignores it\n",
                 path.c_str(), bytes.size(), tolx::kColorsFileSize);
    return kExitFile;
  }
  for (const tolx::ColourAttribute& a : tolx::colour_attributes()) {
    char colours[64];
    describe(table.*a.member, colours, sizeof colours);
    std::printf("%-12s 0x%02X  %-40s (%s)\n", a.name, table.*a.member, a.meaning, colours);
  }
  std::printf("further     ");
  for (const std::uint8_t b : table.further) std::printf(" %02X", b);
  std::printf("\nsound        %d     %s\n", table.sound ? 1 : 0,
              table.sound ? "tones on" : "tones off");
  std::printf("insert       %d     %s\n", table.insert_mode ? 1 : 0,
              table.insert_mode ? "the field editor starts inserting"
                                : "the field editor starts overwriting");
  std::printf("reserved     0x%04X 0x%04X 0x%04X\n", table.reserved[0], table.reserved[1],
              table.reserved[2]);
  return 0;
}

// Serves both make and edit; from_file picks the starting table and bytes. The file is written
// only after every setting has been applied.
int make(tolx::FileSystem& files, const std::string& path, bool from_file, int count,
         char** settings) {
  ColourTable table;  // the built-in colours as COLORS.CTL stores them
  std::vector<std::uint8_t> bytes;
  if (from_file) {
    if (!read_file(files, path, bytes)) {
      std::fprintf(stderr, "tolxcolor: %s: cannot read\n", path.c_str());
      return kExitFile;
    }
    if (tolx::decode_colors(bytes.data(), bytes.size(), table) != 0) {
      std::fprintf(stderr, "tolxcolor: %s: fewer than %zu bytes\n", path.c_str(),
                   tolx::kColorsFileSize);
      return kExitFile;
    }
  } else {
    // encode_colors writes through a bare pointer, so the buffer must already have its full size.
    // In the other branch the successful decode has shown that the file is long enough.
    bytes.resize(tolx::kColorsFileSize);
  }
  for (int i = 0; i < count; ++i) {
    // Settings apply in order, so a repeated one takes its last value. The first bad one ends the
    // run before write_file, leaving FILE untouched.
    if (!apply_setting(settings[i], table)) return kExitUsage;
  }
  // Encodes over the start of the buffer; when editing, the bytes after that part are still those
  // read from FILE and are written back with it.
  tolx::encode_colors(table, bytes.data());
  if (!write_file(files, path, bytes)) {
    std::fprintf(stderr, "tolxcolor: %s: cannot write\n", path.c_str());
    return kExitFile;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Both the command and FILE must be present before argv[1] and argv[2] are used below.
  if (argc < 3) {
    usage();
    return kExitUsage;
  }
  const std::string_view command = argv[1];
  const std::string path = argv[2];
  tolx::FileSystem& files = tolx::host_file_system();
  // show takes no settings; with extra arguments it falls through to the usage text.
  if (command == "show" && argc == 3) return show(files, path);
  if (command == "make") return make(files, path, false, argc - 3, argv + 3);
  if (command == "edit") return make(files, path, true, argc - 3, argv + 3);
  usage();
  return kExitUsage;
}
