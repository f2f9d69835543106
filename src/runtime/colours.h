// The colour table: the attributes every screen of the program is drawn
// with, and the settings that come with them from COLORS.CTL.
//
// Attributes are text attribute bytes (foreground bits 0-3, background bits
// 4-6, blink bit 7).
#pragma once

#include <array>
#include <cstdint>

namespace tolx {

struct ColourTable {
  std::uint8_t normal = 0x1F;  // window fill, texts and notices
  std::uint8_t frame = 0x1B;   // window frames
  std::uint8_t label = 0x1E;   // form labels
  // Field values shown on the form: on their own background, so that an
  // empty field shows its width.
  std::uint8_t field = 0x30;
  std::uint8_t active_field = 0x70;  // the field being edited
  std::uint8_t highlight = 0x3F;     // a fixed or chosen value
  std::uint8_t error = 0x4F;         // error texts on the message line
  std::uint8_t message = 0x4F;       // the device-error box
  std::uint8_t message_key = 0x4E;   // the key letters of the device-error box
  std::uint8_t list = 0x30;          // the file selection list
  std::uint8_t list_bar = 0x0F;      // the entry the list stands on
  std::uint8_t help = 0x70;          // the help window
  std::uint8_t choice = 0x17;        // the choice words beside a type field
  std::uint8_t shadow = 0x08;        // the shadow beside a window
  // Further attributes, kept as read for other programs.
  std::array<std::uint8_t, 14> further = {};
  // Derived after loading (see derive_colours):
  std::uint8_t title = 0x1B;           // window titles: frame foreground on normal background
  std::uint8_t list_directory = 0x3E;  // directory entries: label foreground on list background
  // Settings.
  bool sound = true;        // tones on
  bool insert_mode = true;  // the field editor starts inserting
  // The last settings words, kept as read.
  std::array<std::uint16_t, 3> reserved = {};
};

// The built-in tables: colour, and monochrome for terminals without colours.
ColourTable colour_defaults();
ColourTable monochrome_defaults();

// Fills the derived attributes and makes every attribute whose foreground and
// background are equal visible (its foreground bits flipped with 7).
void derive_colours(ColourTable& table);

}  // namespace tolx
