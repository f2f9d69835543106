// COLORS.CTL, 38 bytes (a longer file is used for its first 38). Attributes
// are text attribute bytes: foreground bits 0-3, background bits 4-6, blink
// bit 7. Words are 16-bit little-endian.
//
// OFFSET SIZE FIELD          NOTES
//      0    1 normal         window fill, texts and notices
//      1    1 frame          window frames
//      2    1 label          form labels
//      3    1 field          field values shown on the form
//      4    1 active_field   the field being edited
//      5    1 highlight      a fixed or chosen value
//      6    1 error          error texts on the message line
//      7    1 message        the device-error box
//      8    1 message_key    the key letters of the device-error box
//      9    1 list           the file selection list
//     10    1 list_bar       the entry the list stands on
//     11    1 help           the help window
//     12    1 choice         the choice words beside a type field
//     13    1 shadow         the shadow beside a window
//     14   14 further        further attributes, kept as read for other programs
//     28    2 sound          0 tones off, anything else on
//     30    2 insert_mode    0 the field editor starts overwriting, else inserting
//     32    2 reserved[0]    kept as read; 0 in the shipped file
//     34    2 reserved[1]    kept as read; 0 in the shipped file
//     36    2 reserved[2]    kept as read; 0 in the shipped file
//
// Not stored, derived after the copy: title (frame foreground on the normal
// background) and list_directory (label foreground on the list background).
//
// OPTIONS.CTL
//
// OFFSET SIZE FIELD          NOTES
//      0    2 signature      0xA786 (bytes 86 A7)
//      2    2 zero           must be 0
//      4 1359 options        the options table
#include "runtime/control_files.h"

#include <algorithm>
#include <initializer_list>

#include "platform/ascii.h"
#include "platform/file_system.h"
#include "runtime/byte_codec.h"

namespace tolx {

namespace {

constexpr std::array<ColourAttribute, kColourAttributeCount> kAttributes = {{
    {"normal", 0, &ColourTable::normal, "window fill, texts and notices"},
    {"frame", 1, &ColourTable::frame, "window frames"},
    {"label", 2, &ColourTable::label, "form labels"},
    {"field", 3, &ColourTable::field, "field values shown on the form"},
    {"active_field", 4, &ColourTable::active_field, "the field being edited"},
    {"highlight", 5, &ColourTable::highlight, "a fixed or chosen value"},
    {"error", 6, &ColourTable::error, "error texts on the message line"},
    {"message", 7, &ColourTable::message, "the device-error box"},
    {"message_key", 8, &ColourTable::message_key, "the key letters of the device-error box"},
    {"list", 9, &ColourTable::list, "the file selection list"},
    {"list_bar", 10, &ColourTable::list_bar, "the entry the list stands on"},
    {"help", 11, &ColourTable::help, "the help window"},
    {"choice", 12, &ColourTable::choice, "the choice words beside a type field"},
    {"shadow", 13, &ColourTable::shadow, "the shadow beside a window"},
}};

// The fields of the record that are stored as they are; the two settings
// words become flags and are handled by decode and encode themselves.
template <class Codec, class Table>
void colour_fields(const Codec& c, Table& t) {
  for (const ColourAttribute& a : kAttributes) c.u8(a.offset, t.*a.member);
  c.raw(colors_layout::further, t.further);
  for (std::size_t i = 0; i < t.reserved.size(); ++i) {
    c.u16(colors_layout::reserved + 2 * i, t.reserved[i]);
  }
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_upper(x) == ascii_upper(y);
         });
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [word](std::string_view w) { return equal_ignoring_case(word, w); });
}

// Opens the file, reads up to n bytes from its start into buffer (got says
// how many) and closes it. false when it does not open or a read fails.
bool read_front(FileSystem& files, const std::string& path, std::uint8_t* buffer, std::size_t n,
                std::size_t& got) {
  got = 0;
  FileHandle handle = kNoHandle;
  if (files.open(path, OpenMode::read, handle) != fs_ok) return false;
  bool ok = true;
  while (got < n) {
    std::size_t part = 0;
    if (files.read(handle, buffer + got, n - got, part) != fs_ok) {
      ok = false;
      break;
    }
    if (part == 0) break;
    got += part;
  }
  // Nothing was written through the handle, so a failing close loses nothing.
  (void)files.close(handle);
  return ok;
}

}  // namespace

const std::array<ColourAttribute, kColourAttributeCount>& colour_attributes() {
  return kAttributes;
}

int decode_colors(const std::uint8_t* bytes, std::size_t n, ColourTable& table) {
  if (n < kColorsFileSize) return -1;
  colour_fields(ByteReader{bytes}, table);
  table.sound = load_le16(bytes + colors_layout::sound) != 0;
  table.insert_mode = load_le16(bytes + colors_layout::insert_mode) != 0;
  return 0;
}

void encode_colors(const ColourTable& table, std::uint8_t out[kColorsFileSize]) {
  colour_fields(ByteWriter{out}, table);
  store_le16(out + colors_layout::sound, table.sound ? 1 : 0);
  store_le16(out + colors_layout::insert_mode, table.insert_mode ? 1 : 0);
  static_assert(colors_layout::reserved + 3 * 2 == kColorsFileSize);
}

std::string find_on_path(FileSystem& files, std::string_view file_name,
                         std::string_view path_variable) {
  // The name as given and in lower case, looked up directly in each
  // directory: a directory is never read through to find another case.
  std::string lower(file_name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = path_variable.find(':', start);
    std::string_view dir = path_variable.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    std::string prefix;
    if (!dir.empty()) {
      while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
      prefix = std::string(dir);
      if (prefix.back() != '/') prefix += '/';
    }
    for (const std::string_view name : {file_name, std::string_view(lower)}) {
      const std::string candidate = prefix + std::string(name);
      std::string host;
      if (files.names_file_exactly(candidate) && files.resolve(candidate, host) == fs_ok)
        return host;
    }
    if (colon == std::string_view::npos) return {};
    start = colon + 1;
  }
}

bool load_colors(FileSystem& files, ColourTable& table, std::string_view path_variable) {
  const std::string path = find_on_path(files, "COLORS.CTL", path_variable);
  if (path.empty()) return false;
  std::uint8_t bytes[kColorsFileSize] = {};
  std::size_t got = 0;
  if (!read_front(files, path, bytes, sizeof bytes, got) || decode_colors(bytes, got, table) != 0) {
    return false;
  }
  derive_colours(table);
  return true;
}

bool load_options(FileSystem& files, OptionsTable& options, std::string_view path_variable) {
  const std::string path = find_on_path(files, "OPTIONS.CTL", path_variable);
  if (path.empty()) return false;
  std::array<std::uint8_t, options_layout::head_size + options_layout::body_size> file{};
  std::size_t got = 0;
  if (!read_front(files, path, file.data(), file.size(), got) || got < options_layout::head_size) {
    return false;
  }
  if (load_le16(file.data() + options_layout::signature) != options_layout::kSignature ||
      load_le16(file.data() + options_layout::zero) != 0) {
    return false;
  }
  std::copy_n(file.begin() + options_layout::body, got - options_layout::head_size,
              options.bytes.begin());
  options.loaded = true;
  return true;
}

VideoMode video_mode(const char* tolvid) {
  if (tolvid == nullptr) return VideoMode::automatic;
  const std::string_view word = trim_blanks(tolvid);
  if (is_one_of(word, {"COLOR", "COLOUR", "CO80", "C80"})) return VideoMode::colour;
  if (is_one_of(word, {"MONO", "BW", "BW80", "MDA", "7"})) return VideoMode::monochrome;
  return VideoMode::automatic;
}

ColourTable starting_colours(VideoMode mode, bool terminal_has_colour, bool no_color) {
  switch (mode) {
    case VideoMode::colour:
      // Colours cannot be asked of a terminal that shows none: it gets the
      // table that tells the fields apart without them.
      return terminal_has_colour ? colour_defaults() : monochrome_defaults();
    case VideoMode::monochrome:
      return monochrome_defaults();
    case VideoMode::automatic:
      break;
  }
  return terminal_has_colour && !no_color ? colour_defaults() : monochrome_defaults();
}

void apply_nolocks(RuntimeSwitches& switches, const char* nolocks) {
  if (nolocks != nullptr) switches.locking = false;
}

ControlSettings load_control_files(FileSystem& files, const EnvironmentView& env,
                                   bool terminal_has_colour) {
  ControlSettings s;
  const bool no_color = env.no_color != nullptr && env.no_color[0] != '\0';
  const VideoMode mode = video_mode(env.tolvid);
  s.colours = starting_colours(mode, terminal_has_colour, no_color);
  // NO_COLOR is the user's own wish: a colour file found along PATH (the
  // one beside tolx, say) does not bring colours back, unless TOLVID asks.
  // A terminal that shows no colours takes no colour attributes from a file
  // either, unless TOLVID asks for the monochrome set-up the file may hold.
  const bool colours_wanted = (!no_color || mode == VideoMode::colour) &&
                              (terminal_has_colour || mode == VideoMode::monochrome);
  if (env.path != nullptr) {
    if (colours_wanted) s.colours_from_file = load_colors(files, s.colours, env.path);
    s.options_from_file = load_options(files, s.options, env.path);
  }
  apply_nolocks(s.switches, env.nolocks);
  return s;
}

}  // namespace tolx
