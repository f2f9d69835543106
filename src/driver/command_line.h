// The command line of TOLX: the seven parameter slots and how a command tail
// fills them.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tolx {

// The slot letters in slot order.
inline constexpr std::string_view kSlotLetters = "TIOFSPV";
inline constexpr std::size_t kSlotCount = 7;
inline constexpr std::size_t kSlotLength = 78;
inline constexpr int kMaxItems = 18;

enum Slot : std::size_t {
  slot_input_type = 0,   // T
  slot_input_file = 1,   // I
  slot_output_type = 2,  // O
  slot_output_file = 3,  // F
  slot_source_file = 4,  // S
  slot_owner_id = 5,     // P
  slot_quiet = 6,        // V
};

inline constexpr int kTooManyArgumentsExit = 255;
inline constexpr std::string_view kTooManyArgumentsText =
    "\r\nToo many arguments on the command line!\r\n";

// The seven parameters. An empty slot means "not given"; a switch or an
// empty assignment leaves a single blank, which counts as given.
struct ConversionRequest {
  std::array<std::string, kSlotCount> slots;  // each at most kSlotLength characters
  // Set for a slot whose value was longer than kSlotLength and was cut: a
  // cut file name would name another file than the one asked for.
  std::array<bool, kSlotCount> cut{};

  const std::string& operator[](Slot slot) const { return slots[slot]; }
  std::string& operator[](Slot slot) { return slots[slot]; }
};

// Fills request from a command tail. Characters below 32 count as blanks;
// items are words, commas standing where a word could begin (empty items)
// and double-quoted texts; "/" items are switches, "X=..." items assign slot
// X, the rest fill the unset slots in order. Values are cut to kSlotLength
// characters, and request.cut marks the slots that were. Returns 0, or
// kTooManyArgumentsExit when the tail holds more than kMaxItems items (the
// request is then left with every slot empty; the caller prints
// kTooManyArgumentsText).
int parse_command_line(std::string_view tail, ConversionRequest& request);

// The command tail rebuilt from the program's arguments (argv[1..]): joined
// by single blanks; an argument that holds a blank (or any character below
// 32) and no double quote is wrapped in double quotes so it stays one item;
// an empty argument becomes "" so that it still holds a position; every
// other argument is passed as it is.
std::string build_command_tail(int argc, const char* const* argv);

}  // namespace tolx
