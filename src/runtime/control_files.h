// The control files and environment settings read at start-up: COLORS.CTL
// (screen attributes and two settings), OPTIONS.CTL (the options table), the
// video set-up word in TOLVID and the NOLOCKS switch.
//
// Nothing here prints or reads the process environment: the caller passes the
// variables in, so that start-up and the tests decide what they hold. Files
// are found and read through the file system given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "runtime/colours.h"

namespace tolx {

// COLORS.CTL: the offsets of its 38-byte record (the table of what each byte
// means is in control_files.cpp).
namespace colors_layout {
inline constexpr std::size_t attributes = 14;  // bytes 0-13, one per named attribute
inline constexpr std::size_t further = 14;
inline constexpr std::size_t further_size = 14;
inline constexpr std::size_t sound = 28;
inline constexpr std::size_t insert_mode = 30;
inline constexpr std::size_t reserved = 32;  // three words
inline constexpr std::size_t size = attributes + further_size + 5 * 2;
}  // namespace colors_layout

inline constexpr std::size_t kColorsFileSize = colors_layout::size;

// One named attribute byte of COLORS.CTL: its name (as tolxcolor spells it),
// its offset, its place in the table and what it colours.
struct ColourAttribute {
  const char* name;
  std::size_t offset;
  std::uint8_t ColourTable::*member;
  const char* meaning;
};
inline constexpr std::size_t kColourAttributeCount = colors_layout::attributes;
// The named attributes in file order (offsets 0 to 13).
const std::array<ColourAttribute, kColourAttributeCount>& colour_attributes();

// Copies the first 38 bytes into table field by field: the 14 attributes, the
// further run and the settings words. Nothing is derived (see load_colors).
// Returns 0, or -1 when n < 38 (table unchanged).
[[nodiscard]] int decode_colors(const std::uint8_t* bytes, std::size_t n, ColourTable& table);
// The inverse: writes exactly 38 bytes. The settings words are 1 for on, 0
// for off; title and list_directory are not stored.
void encode_colors(const ColourTable& table, std::uint8_t out[kColorsFileSize]);

// Searches the directories of path_variable (separated by ':'; an empty
// component, including an empty path_variable, is the current directory) for
// a file named file_name (found without regard to case). The first directory
// that holds it wins. Returns the host path of the file, or "" when none does.
std::string find_on_path(FileSystem& files, std::string_view file_name,
                         std::string_view path_variable);

// Finds COLORS.CTL along path_variable and copies its first 38 bytes into
// table, then runs derive_colours. true when the file was used. A file that is
// missing, shorter than 38 bytes or unreadable leaves table as it was and
// returns false; nothing is shown. No handle stays open.
bool load_colors(FileSystem& files, ColourTable& table, std::string_view path_variable);

// OPTIONS.CTL: a head of two words, the signature and a zero, then the body
// that fills the options table.
namespace options_layout {
inline constexpr std::size_t signature = 0;
inline constexpr std::size_t zero = 2;
inline constexpr std::size_t head_size = 2 + 2;
inline constexpr std::size_t body = head_size;
inline constexpr std::size_t body_size = 1359;
inline constexpr std::uint16_t kSignature = 0xA786;
}  // namespace options_layout

struct OptionsTable {
  std::array<std::uint8_t, options_layout::body_size> bytes = {};
  bool loaded = false;  // a file filled (part of) the table
};

// Finds OPTIONS.CTL along path_variable. When it opens and its 4-byte head is
// read whole with the signature 0xA786 and a zero second word, the bytes that
// follow are copied into options.bytes and options.loaded is set: a shorter
// body fills the front of the table and leaves the rest as it was, bytes past
// the 1359 are ignored. Returns true then. Otherwise (missing, short head,
// wrong signature, non-zero second word, read error) options is unchanged and
// the result is false. No handle stays open.
bool load_options(FileSystem& files, OptionsTable& options, std::string_view path_variable);

// The video set-up that TOLVID asks for.
enum class VideoMode { automatic, colour, monochrome };

// The TOLVID word, without regard to case and surrounding blanks: "COLOR",
// "COLOUR", "CO80" or "C80" ask for colour; "MONO", "BW", "BW80", "MDA" or "7"
// for monochrome. Anything else, or no variable (nullptr), leaves it to the
// terminal.
VideoMode video_mode(const char* tolvid);

// The built-in colour table for a start: colour_defaults() for VideoMode::colour
// when the terminal shows colours (else the monochrome one: a colour table on
// a screen without colours would show the active field like the others),
// monochrome_defaults() for VideoMode::monochrome, and for automatic the colour
// table when the terminal has colours and no_color is false. An explicit
// TOLVID word wins over no_color; terminal_has_colour is whether the terminal
// shows colours, which TOLVID=COLOR asks for whatever NO_COLOR says.
ColourTable starting_colours(VideoMode mode, bool terminal_has_colour, bool no_color);

// Switches of the runtime that the environment can change.
struct RuntimeSwitches {
  // Whether TOLX takes the advisory lock on the output files it writes. It is
  // only carried for now; the output writers will consult it.
  bool locking = true;
};

// NOLOCKS present (nolocks not nullptr, even when empty) turns locking off;
// absent changes nothing.
void apply_nolocks(RuntimeSwitches& switches, const char* nolocks);

// The environment variables that start-up reads; nullptr means not set.
struct EnvironmentView {
  const char* path = nullptr;      // PATH: where the control files are searched
  const char* tolvid = nullptr;    // TOLVID: the video set-up word
  const char* nolocks = nullptr;   // NOLOCKS: present or not
  const char* no_color = nullptr;  // NO_COLOR: set and not empty asks for no colours
};

struct ControlSettings {
  ColourTable colours;
  OptionsTable options;
  RuntimeSwitches switches;
  bool colours_from_file = false;  // COLORS.CTL was found and used
  bool options_from_file = false;  // OPTIONS.CTL was found and loaded
};

// Everything start-up takes from the environment and the control files, in
// this order: the video mode from TOLVID, the starting colours for it (see
// starting_colours), COLORS.CTL over them (derived after the copy), OPTIONS.CTL
// into a zero options table, and NOLOCKS. Without PATH no control file is
// searched. Never fails: what is missing or unusable leaves the built-in
// values.
ControlSettings load_control_files(FileSystem& files, const EnvironmentView& env,
                                   bool terminal_has_colour);

}  // namespace tolx
