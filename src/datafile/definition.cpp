// The source-language FILE definition of a data file, built line by line from
// the plain header and descriptor lists of the DataFile.
#include "datafile/definition.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/bytes.h"
#include "runtime/file_name.h"
#include "runtime/text.h"

namespace tolx {

namespace {

constexpr std::size_t kFileColumn = 17;     // FILE keyword; "." ending FILE
constexpr std::size_t kKeywordColumn = 19;  // OWNER, KEY, INDEX, MEMO, RECORD
constexpr std::size_t kFieldColumn = 21;    // field keywords at depth 0
constexpr std::size_t kMaxName = 78;
constexpr std::size_t kMaxOwnerShown = 20;

// Stored texts come from files that anyone may have written (a dBase field
// name, a DIF label, a typed owner ID): nothing in them may end a line, a
// literal or a label of the source early, or add to it.

bool is_control(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 32 || u == 127;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A text inside a quoted literal: a control character becomes a blank and a
// quote is written twice, so that the literal ends where it should.
std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += is_control(c) ? ' ' : c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

// A label of the language: letters, digits, "_" and ":", starting with a
// letter. Any other character becomes "_", and a label that would start
// with something else is led by "L". An empty text stays empty (no label).
std::string safe_label(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool kept = is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == ':';
    out += kept ? c : '_';
  }
  if (!out.empty() && !is_ascii_letter(out[0])) out.insert(0, 1, 'L');
  return out;
}

// A stored label that may carry a prefix ("PRE:NAME") as the source names
// it: prefix and name each a safe label, as the field lines declare them.
std::string safe_reference(std::string_view label) {
  const std::size_t colon = label.find(':');
  if (colon == std::string_view::npos) return safe_label(label);
  const std::string prefix = safe_label(trimmed(label.substr(0, colon)));
  const std::string name = safe_label(label.substr(colon + 1));
  return prefix.empty() ? name : prefix + ":" + name;
}

// A picture text as it stands inside "STRING(@...)": a control character, a
// quote or the comment mark "!" becomes "_", and so do a parenthesis without
// its partner and a comma outside parentheses, which would end the picture
// early; the rest of a picture is its own.
std::string safe_picture(std::string_view text) {
  std::string out(text);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    if (is_control(c) || c == '\'' || c == '!') {
      c = '_';
    } else if (c == '(') {
      open.push_back(i);
    } else if (c == ')') {
      if (open.empty())
        c = '_';
      else
        open.pop_back();
    }
  }
  for (std::size_t i : open) out[i] = '_';
  // Only pairs are left: a comma is inside one or it goes.
  int depth = 0;
  for (char& c : out) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) c = '_';
  }
  return out;
}

void pad_to(std::string& line, std::size_t column) {
  if (line.size() < column) line.append(column - line.size(), ' ');
}

void put_at(std::string& line, std::size_t column, char c) {
  pad_to(line, column + 1);
  line[column] = c;
}

// The lines under construction, kept in the caller's pool list.
class LineWriter {
 public:
  explicit LineWriter(VarList& lines) : lines_(lines) {}

  bool add(const std::string& text) {
    std::uint8_t* item =
        var_list_insert(lines_, nullptr, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
    if (item == nullptr) return false;
    last_ = item;
    last_text_ = text;
    return true;
  }
  // Appends to the line written last (nothing written yet: no effect).
  bool extend_last(const std::string& tail) {
    if (last_ == nullptr) return true;
    const std::string text = last_text_ + tail;
    std::uint8_t* item =
        var_list_replace(lines_, last_, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
    if (item == nullptr) return false;
    last_ = item;
    last_text_ = text;
    return true;
  }

 private:
  VarList& lines_;
  std::uint8_t* last_ = nullptr;
  std::string last_text_;
};

// The dimension list of an ArrayDesc image: n entries, the field's own ones
// last. Bounds-checked against the item's size.
struct ArrayInfo {
  bool valid = false;
  unsigned own = 0;
  unsigned count = 0;  // n
  std::vector<unsigned> sizes;
};

ArrayInfo read_array(const VarList& arrays, const std::uint8_t* item) {
  ArrayInfo info;
  const std::uint32_t size = var_item_size(arrays, item);
  if (size < kArrayHeadSize) return info;
  info.valid = true;
  info.own = load_le16(item);
  info.count = load_le16(item + 2);
  const std::uint32_t present = (size - kArrayHeadSize) / 4;
  const unsigned usable = info.count < present ? info.count : present;
  for (unsigned k = 0; k < usable; ++k)
    info.sizes.push_back(load_le16(item + kArrayHeadSize + 4 * k));
  return info;
}

std::string picture_text(const VarList& pictures, const std::uint8_t* item) {
  const std::uint32_t size = var_item_size(pictures, item);
  if (size < 2) return {};
  std::uint32_t length = load_le16(item);
  if (length > size - 2) length = size - 2;
  return safe_picture(label_text(reinterpret_cast<const char*>(item + 2), length));
}

std::string keyword_of(const FieldDesc& field, int kind, const std::string* picture) {
  switch (kind) {
    case type_long:
      return "LONG";
    case type_real:
      return "REAL";
    case type_picture:
      if (picture != nullptr) return "STRING(@" + *picture + ")";
      // Without its picture the field is still its stored length of text.
      return "STRING(" + std::to_string(field.length) + ")";
    case type_byte:
      return "BYTE";
    case type_short:
      return "SHORT";
    case type_group:
      return "GROUP";
    case type_decimal:
      return "DECIMAL(" + std::to_string(field.digits_before + field.digits_after) + "," +
             std::to_string(field.digits_after) + ")";
    default:  // STRING, and a field without a known type that has a length
      return "STRING(" + std::to_string(field.length) + ")";
  }
}

struct OpenGroup {
  std::uint32_t end;      // offset + length of the GROUP
  unsigned tally_before;  // the tally when the group opened
};

// What the lines of one definition are written with: the file, the lines so
// far, and the prefixes already declared (a field's prefix is declared on
// the line before it only when no PRE has named it yet).
struct Definition {
  Definition(const DataFile& data, VarList& lines) : file(data), out(lines) {}
  const DataFile& file;
  LineWriter out;
  std::vector<std::string> declared;

  bool is_declared(const std::string& prefix) const {
    return std::find(declared.begin(), declared.end(), prefix) != declared.end();
  }
};

// The stored descriptors of the fields, in order.
std::vector<FieldDesc> stored_fields(const DataFile& file) {
  std::vector<FieldDesc> fields;
  fields.reserve(file.fields.count);
  for (const std::uint8_t* item = list_first(file.fields); item != nullptr;
       item = list_next(file.fields, item)) {
    FieldDesc field;
    decode_field(item, field);
    fields.push_back(field);
  }
  return fields;
}

// FILE, with NAME (unless left out), PRE and the header's switches.
bool write_file_line(Definition& d, DefinitionName name_given) {
  const FileHeader& header = d.file.header;
  std::string line(kFileColumn, ' ');
  line += "FILE";
  if (name_given == DefinitionName::written) {
    // A host name keeps its case, which tells it from others on the host.
    const std::string_view stored(d.file.name.data(), std::min(d.file.name.size(), kMaxName));
    const std::string text = label_text(stored.data(), stored.size());
    const std::string name = is_host_file_name(stored) ? text : upper_cased(text);
    line += ",NAME(" + quoted(name) + ")";
  }
  const std::string file_prefix = safe_label(label_text(header.file_prefix));
  if (!file_prefix.empty()) {
    line += ",PRE(" + file_prefix + ")";
    d.declared.push_back(file_prefix);
  }
  if (header.flags & file_flag::reclaim) line += ",RECLAIM";
  if (header.flags & file_flag::protect) line += ",PROTECT";
  if (header.flags & file_flag::create) line += ",CREATE";
  return d.out.add(line);
}

// OWNER (and ENCRYPT) of a file with an owner ID; the ID shown cut short.
bool write_owner_line(Definition& d) {
  const FileHeader& header = d.file.header;
  if ((header.flags & file_flag::owner) == 0) return true;
  std::string owner = label_text(d.file.owner_id.data(), d.file.owner_id.size());
  if (owner.size() > kMaxOwnerShown) owner = owner.substr(0, kMaxOwnerShown) + "...";
  std::string line(kKeywordColumn, ' ');
  line += "OWNER(" + quoted(owner) + ")";
  if (header.flags & file_flag::encrypt) line += ",ENCRYPT";
  return d.out.add(line);
}

// KEY and INDEX lines, each naming its parts' fields by their stored
// labels; the parts of all keys follow each other in one list.
bool write_key_lines(Definition& d, const std::vector<FieldDesc>& fields) {
  const DataFile& file = d.file;
  const std::uint8_t* part_item = list_first(file.key_parts);
  for (const std::uint8_t* item = list_first(file.keys); item != nullptr;
       item = list_next(file.keys, item)) {
    KeyDesc key;
    decode_key(item, key);
    std::string line = upper_cased(safe_reference(label_text(key.label)));
    pad_to(line, kKeywordColumn);
    const int kind = key.flags & key_flag::kind_mask;
    if (kind == 0) line += "KEY(";
    if (kind == 1) line += "INDEX(";
    bool first = true;
    for (unsigned k = 0; k < key.part_count && part_item != nullptr; ++k) {
      KeyPart part;
      decode_key_part(part_item, part);
      part_item = list_next(file.key_parts, part_item);
      // A part naming no field of the file contributes no label.
      if (part.field_number == 0 || part.field_number > fields.size()) continue;
      if (!first) line += ",";
      first = false;
      line += safe_reference(label_text(fields[part.field_number - 1].label));
    }
    line += ")";
    if (key.flags & key_flag::dup) line += ",DUP";
    if ((key.flags & key_flag::include_blank) == 0) line += ",OPT";
    if (key.flags & key_flag::nocase) line += ",NOCASE";
    if (!d.out.add(line)) return false;
  }
  return true;
}

// MEMO of a file with a memo.
bool write_memo_line(Definition& d) {
  const FileHeader& header = d.file.header;
  if ((header.flags & file_flag::memo) == 0) return true;
  std::string line = safe_reference(label_text(header.memo_label));
  pad_to(line, kKeywordColumn);
  line += "MEMO(" + std::to_string(header.memo_length) + ")";
  return d.out.add(line);
}

// RECORD, labelled without the record label's prefix, with its PRE.
bool write_record_line(Definition& d) {
  const FileHeader& header = d.file.header;
  std::string record_label = label_text(header.record_label);
  const std::size_t record_colon = record_label.find(':');
  if (record_colon != std::string::npos) record_label = record_label.substr(record_colon + 1);
  std::string line = safe_label(record_label);
  pad_to(line, kKeywordColumn);
  line += "RECORD";
  const std::string record_prefix = safe_label(label_text(header.record_prefix));
  if (!record_prefix.empty()) {
    line += ",PRE(" + record_prefix + ")";
    d.declared.push_back(record_prefix);
  }
  return d.out.add(line);
}

// The items of a variable list, by number (item n at n - 1).
std::vector<const std::uint8_t*> numbered_items(const VarList& list) {
  std::vector<const std::uint8_t*> items;
  for (const std::uint8_t* item = var_list_first(list); item != nullptr;
       item = var_list_next(list, item)) {
    items.push_back(item);
  }
  return items;
}

// One line per field that has a place in the layout, each group's members
// indented under it and the groups closed by "." lines; a prefix no PRE has
// declared yet is added to the line before. The tally counts the dimension
// entries that the open enclosing groups account for: a dimensioned group
// sets it to its entry count (which includes those of the groups around it),
// and closing a group restores the value it had before that group opened.
// The groups still open at the end are left in groups.
bool write_field_lines(Definition& d, const std::vector<FieldDesc>& fields,
                       std::vector<OpenGroup>& groups) {
  const DataFile& file = d.file;
  const std::vector<const std::uint8_t*> pictures = numbered_items(file.pictures);
  const std::vector<const std::uint8_t*> arrays = numbered_items(file.arrays);
  unsigned tally = 0;
  std::string remembered_prefix;
  std::string line;
  for (const FieldDesc& field : fields) {
    const int kind = field.kind();
    const bool known = kind >= type_long && kind <= type_decimal;
    // A field without a type and without length has no place in the layout.
    if (!known && field.length == 0) continue;

    std::string label = label_text(field.label);
    std::string prefix;
    const std::size_t colon = label.find(':');
    if (colon != std::string::npos) {
      prefix = safe_label(trimmed(std::string_view(label).substr(0, colon)));
      label = label.substr(colon + 1);
    }
    label = safe_label(label);
    if (!prefix.empty() && prefix != remembered_prefix && !d.is_declared(prefix)) {
      d.declared.push_back(prefix);
      if (!d.out.extend_last(",PRE(" + prefix + ")")) return false;
    }
    remembered_prefix = prefix;

    // Every group that ends at or before this field closes, all on one line.
    line.clear();
    while (!groups.empty() && field.offset >= groups.back().end) {
      put_at(line, kKeywordColumn + 2 * groups.size(), '.');
      tally = groups.back().tally_before;
      groups.pop_back();
    }
    if (!line.empty() && !d.out.add(line)) return false;

    line = label;
    pad_to(line, kFieldColumn + 2 * groups.size());
    const std::string* picture = nullptr;
    std::string picture_store;
    if (kind == type_picture && field.picture_number >= 1 &&
        field.picture_number <= pictures.size()) {
      picture_store = picture_text(file.pictures, pictures[field.picture_number - 1]);
      picture = &picture_store;
    }
    line += keyword_of(field, known ? kind : type_string, picture);

    ArrayInfo array;
    if (field.array_number >= 1 && field.array_number <= arrays.size()) {
      array = read_array(file.arrays, arrays[field.array_number - 1]);
    }
    const unsigned own = array.own < array.sizes.size() ? array.own : array.sizes.size();
    const bool dimensioned = array.valid && array.count > tally && own > 0;
    if (dimensioned) {
      line += ",DIM(";
      for (std::size_t k = array.sizes.size() - own; k < array.sizes.size(); ++k) {
        if (k != array.sizes.size() - own) line += ",";
        line += std::to_string(array.sizes[k]);
      }
      line += ")";
    }
    if (kind == type_group) {
      groups.push_back({static_cast<std::uint32_t>(field.offset) + field.length, tally});
      if (dimensioned) tally = array.count;
    }
    if (!d.out.add(line)) return false;
  }
  return true;
}

// The closing line: ends FILE, RECORD and every group still open.
bool write_closing_line(Definition& d, std::vector<OpenGroup>& groups) {
  std::string line;
  put_at(line, kFileColumn, '.');
  put_at(line, kKeywordColumn, '.');
  while (!groups.empty()) {
    put_at(line, kKeywordColumn + 2 * groups.size(), '.');
    groups.pop_back();
  }
  return d.out.add(line);
}

}  // namespace

int write_definition(const DataFile& file, VarList& lines, DefinitionName name) {
  if (lines.owner == nullptr) var_list_init(lines);
  var_list_free_all(lines);
  Definition d(file, lines);
  const std::vector<FieldDesc> fields = stored_fields(file);
  std::vector<OpenGroup> groups;
  const bool written = write_file_line(d, name) && write_owner_line(d) &&
                       write_key_lines(d, fields) && write_memo_line(d) && write_record_line(d) &&
                       write_field_lines(d, fields, groups) && write_closing_line(d, groups);
  return written ? 0 : -1;
}

}  // namespace tolx
