#include "ui/help_file.h"

#include <algorithm>

namespace tolx {

namespace {

constexpr std::size_t kTabWidth = 8;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string expand_tabs(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line) {
    if (c == '\t') {
      out.append(kTabWidth - out.size() % kTabWidth, ' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool blank_line(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return is_blank(c); });
}

// Fills the names and title of a topic from its "@NAME @NAME title" line.
void read_topic_line(std::string_view line, HelpTopic& topic) {
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at >= line.size() || line[at] != '@') break;
    const std::size_t start = at + 1;
    at = start;
    while (at < line.size() && !is_blank(line[at])) ++at;
    const std::string name = help_topic_name(line.substr(start, at - start));
    if (!name.empty()) topic.names.push_back(name);
  }
  std::string_view title = at < line.size() ? line.substr(at) : std::string_view();
  while (!title.empty() && is_blank(title.back())) title.remove_suffix(1);
  topic.title = expand_tabs(title);
}

void drop_blank_edges(HelpTopic& topic) {
  std::vector<std::string>& lines = topic.lines;
  while (!lines.empty() && blank_line(lines.back())) lines.pop_back();
  const auto first =
      std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return !blank_line(l); });
  const int dropped = static_cast<int>(first - lines.begin());
  lines.erase(lines.begin(), first);
  for (HelpTopic::Section& s : topic.sections) {
    s.line = std::clamp(s.line - dropped, 0, std::max(static_cast<int>(lines.size()) - 1, 0));
  }
}

// The field number of a section mark ("#6 Output File"), 0 when line is none.
int section_mark(std::string_view line) {
  if (line.size() < 2 || line.front() != '#') return 0;
  int field = 0;
  std::size_t at = 1;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9' && field < 10000) {
    field = field * 10 + (line[at] - '0');
    ++at;
  }
  if (at == 1 || (at < line.size() && !is_blank(line[at]))) return 0;
  return field;
}

}  // namespace

std::string help_topic_name(std::string_view name) {
  while (!name.empty() && is_blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
  return upper_ascii(name.substr(0, std::min(name.size(), kHelpNameLength)));
}

HelpFile parse_help_file(std::string_view text) {
  HelpFile file;
  HelpTopic* current = nullptr;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == ';') continue;
    if (!line.empty() && line.front() == '@') {
      file.topics.emplace_back();
      current = &file.topics.back();
      read_topic_line(line, *current);
      continue;
    }
    if (current == nullptr) continue;
    if (const int field = section_mark(line); field > 0) {
      current->sections.push_back({field, static_cast<int>(current->lines.size())});
      continue;
    }
    current->lines.push_back(expand_tabs(line));
  }
  for (HelpTopic& topic : file.topics) drop_blank_edges(topic);
  return file;
}

int help_section_line(const HelpTopic& topic, int field) {
  for (const HelpTopic::Section& s : topic.sections)
    if (s.field == field) return s.line;
  return 0;
}

const HelpTopic* find_help_topic(const HelpFile& file, std::string_view name) {
  const std::string wanted = help_topic_name(name);
  if (wanted.empty()) return nullptr;
  for (const HelpTopic& topic : file.topics) {
    if (std::find(topic.names.begin(), topic.names.end(), wanted) != topic.names.end())
      return &topic;
  }
  return nullptr;
}

int help_next_top(int top, KeyCode key, int line_count) {
  const int last_top = std::max(line_count - kHelpTextRows, 0);
  int next = top;
  switch (key) {
    case key::esc:
    case key::f1:
      return -1;
    case key::up:
      next = top - 1;
      break;
    case key::down:
      next = top + 1;
      break;
    case key::page_up:
      next = top - kHelpTextRows;
      break;
    case key::page_down:
      next = top + kHelpTextRows;
      break;
    case key::home:
    case key::ctrl_home:
      next = 0;
      break;
    case key::end:
    case key::ctrl_end:
      next = last_top;
      break;
    default:
      break;
  }
  return std::clamp(next, 0, last_top);
}

}  // namespace tolx
