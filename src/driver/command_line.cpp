#include "driver/command_line.h"

#include <algorithm>
#include <vector>

#include "platform/ascii.h"

namespace tolx {

namespace {

bool is_control(char c) { return static_cast<unsigned char>(c) < 32; }

std::string cut(std::string_view text) {
  return std::string(text.substr(0, std::min(text.size(), kSlotLength)));
}

// Splits the tail into at most kMaxItems + 1 items (one more is enough to
// know that there are too many).
std::vector<std::string> split_items(std::string_view tail) {
  std::vector<std::string> items;
  const std::size_t n = tail.size();
  auto at = [&](std::size_t i) { return is_control(tail[i]) ? ' ' : tail[i]; };
  std::size_t i = 0;
  while (i < n && items.size() <= static_cast<std::size_t>(kMaxItems)) {
    const char c = at(i);
    if (c == ' ') {
      ++i;
      continue;
    }
    if (c == ',') {  // where a word could begin: the empty item
      items.emplace_back();
      ++i;
      continue;
    }
    std::string word;
    while (i < n) {
      const char d = at(i);
      if (d == ' ') break;
      if (d == ',') {  // right behind a word: only ends it
        ++i;
        break;
      }
      if (d == '"') {
        ++i;
        while (i < n && tail[i] != '"') word.push_back(at(i++));
        if (i < n) {
          ++i;                             // the closing quote ends the word,
          if (i < n && at(i) == ',') ++i;  // and a comma right behind it belongs to it
        }
        break;
      }
      word.push_back(d);
      ++i;
    }
    items.push_back(std::move(word));
  }
  return items;
}

bool is_host_path(std::string_view item) {
  if (item.find('/', 1) == std::string_view::npos) return false;
  for (std::size_t j = 1; j < item.size(); ++j) {
    if (item[j] != '/' && kSlotLetters.find(ascii_upper(item[j])) == std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace

int parse_command_line(std::string_view tail, ConversionRequest& request) {
  for (auto& slot : request.slots) slot.clear();
  request.cut.fill(false);
  std::vector<std::string> items = split_items(tail);
  if (items.size() > static_cast<std::size_t>(kMaxItems)) return kTooManyArgumentsExit;

  std::array<bool, kSlotCount> set{};
  std::vector<bool> used(items.size(), false);

  // Switches: "/" followed by slot letters, each of which becomes a blank.
  // An item that holds a further "/" and characters that are no slot
  // letters is a host path ("/tmp/a.dat"), not a switch.
  for (std::size_t k = 0; k < items.size(); ++k) {
    const std::string& item = items[k];
    if (item.empty() || item[0] != '/' || is_host_path(item)) continue;
    used[k] = true;
    for (std::size_t j = 1; j < item.size(); ++j) {
      const std::size_t slot = kSlotLetters.find(ascii_upper(item[j]));
      if (slot == std::string_view::npos) continue;
      request.slots[slot].assign(1, ' ');
      set[slot] = true;
    }
  }

  // Assignments: the first character names the slot, "=" may stand anywhere.
  for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
    for (std::size_t k = 0; k < items.size(); ++k) {
      const std::string& item = items[k];
      if (used[k] || item.empty() || ascii_upper(item[0]) != kSlotLetters[slot]) continue;
      const std::size_t eq = item.find('=');
      if (eq == std::string::npos) continue;
      used[k] = true;
      const std::string_view text = std::string_view(item).substr(eq + 1);
      std::string value = cut(text);
      request.slots[slot] = value.empty() ? std::string(" ") : std::move(value);
      request.cut[slot] = text.size() > kSlotLength;
      set[slot] = true;
    }
  }

  // Positional items fill the unset slots from left to right.
  std::size_t next = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (used[k]) continue;
    while (next < kSlotCount && set[next]) ++next;
    if (next == kSlotCount) break;
    request.slots[next] = cut(items[k]);
    request.cut[next] = items[k].size() > kSlotLength;
    set[next] = true;
  }
  return 0;
}

std::string build_command_tail(int argc, const char* const* argv) {
  std::string tail;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k] ? std::string_view(argv[k]) : std::string_view();
    if (k > 1) tail.push_back(' ');
    bool blank = arg.empty();
    bool quote = false;
    for (const char c : arg) {
      if (c == ' ' || is_control(c)) blank = true;
      if (c == '"') quote = true;
    }
    if (blank && !quote) {
      tail.push_back('"');
      tail.append(arg);
      tail.push_back('"');
    } else {
      tail.append(arg);
    }
  }
  return tail;
}

}  // namespace tolx
