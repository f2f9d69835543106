#include "runtime/colours.h"

#include <initializer_list>

namespace tolx {

namespace {

std::uint8_t combine(std::uint8_t foreground_of, std::uint8_t background_of) {
  return static_cast<std::uint8_t>((foreground_of & 0x0F) | (background_of & 0xF0));
}

void make_visible(std::uint8_t& attr) {
  if ((attr & 0x07) == ((attr >> 4) & 0x07)) attr = static_cast<std::uint8_t>(attr ^ 0x07);
}

}  // namespace

ColourTable colour_defaults() {
  ColourTable t;
  derive_colours(t);
  return t;
}

ColourTable monochrome_defaults() {
  ColourTable t;
  t.normal = 0x07;
  t.frame = 0x0F;
  t.label = 0x0F;
  // Underlined (blue on black is the monochrome underline): an empty field
  // shows its width, apart from the reversed field being edited and the
  // bright fixed value.
  t.field = 0x01;
  t.active_field = 0x70;
  t.highlight = 0x0F;
  t.error = 0x70;
  t.message = 0x70;
  t.message_key = 0x78;
  t.list = 0x07;
  t.list_bar = 0x70;
  t.help = 0x07;
  t.choice = 0x07;
  t.shadow = 0x08;
  derive_colours(t);
  return t;
}

void derive_colours(ColourTable& t) {
  t.title = combine(t.frame, t.normal);
  t.list_directory = combine(t.label, t.list);
  for (std::uint8_t* attr : {&t.normal, &t.frame, &t.label, &t.field, &t.active_field, &t.highlight,
                             &t.error, &t.message, &t.message_key, &t.list, &t.list_bar, &t.help,
                             &t.choice, &t.title, &t.list_directory}) {
    make_visible(*attr);
  }
}

}  // namespace tolx
