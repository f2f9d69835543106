// Text lines of the DIF and BASIC files: reading with the line-end rules of
// the converters, and writing lines ended by carriage return and line feed.
#include "formats/text_lines.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "formats/converters.h"
#include "runtime/bytes.h"
#include "runtime/convert.h"
#include "runtime/file_io.h"
#include "runtime/pool.h"

namespace tolx {
namespace {

// The line read at end of file: the one character Ctrl-Z, length 0.
int end_of_file_line(char* buffer) {
  buffer[0] = kCtrlZ;
  buffer[1] = '\0';
  return 0;
}

constexpr std::uint64_t kEveryByte = 0x0101010101010101u;

// Bit 7 of a byte of the result is set where v holds a zero byte; the
// lowest bit set marks the first zero byte exactly (a borrow can only set
// bits above a true zero).
std::uint64_t zero_bytes(std::uint64_t v) { return (v - kEveryByte) & ~v & (kEveryByte * 0x80); }

// The bytes of a word that are line feeds, carriage returns or Ctrl-Z.
std::uint64_t line_end_bytes(std::uint64_t word) {
  return zero_bytes(word ^ (kEveryByte * '\n')) | zero_bytes(word ^ (kEveryByte * '\r')) |
         zero_bytes(word ^ (kEveryByte * static_cast<std::uint8_t>(kCtrlZ)));
}

// Scans raw bytes of a line, storing every one but carriage returns at
// buffer[stored]. Returns the index of the terminator (line feed or Ctrl-Z),
// or n when none is among the n bytes. While eight bytes remain they are
// looked at as one word. With in_place the bytes lie in buffer itself at or
// after buffer + stored (stored never passes the byte being read), and no
// byte is stored beyond those of the line, which would overwrite bytes not
// yet read; otherwise a word is stored whole, and bytes past the line's end
// may change in buffer, never beyond buffer + stored + n.
template <bool in_place>
std::size_t scan_line(const char* raw, std::size_t n, char* buffer, std::size_t& stored) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (n - i >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, raw + i, 8);
      const std::uint64_t ends = line_end_bytes(word);
      if (ends == 0) {
        std::memcpy(buffer + stored, &word, 8);  // ends at or before raw + i + 8
        stored += 8;
        i += 8;
        continue;
      }
      // The first byte of the word (the lowest) that ends or breaks the line.
      const auto plain = static_cast<std::size_t>(std::countr_zero(ends)) / 8;
      std::memcpy(buffer + stored, &word, in_place ? plain : 8);
      stored += plain;
      i += plain;
      if (raw[i] != '\r') return i;
      // A carriage return is dropped; the line feed after it (the usual
      // line end) is taken at once.
      if (++i < n && raw[i] == '\n') return i;
    }
  }
  for (; i < n; ++i) {
    const char c = raw[i];
    if (c == '\n' || c == kCtrlZ) return i;
    if (c != '\r') buffer[stored++] = c;
  }
  return n;
}

// write_exact, except that nothing is written (and nothing can fail) for
// zero bytes.
bool write_unless_empty(FileSystem& files, FileHandle handle, const char* bytes, std::size_t n) {
  return n == 0 || write_exact(files, handle, bytes, n);
}

// Writes prefix, text and suffix; short texts go in one write.
int write_framed(FileSystem& files, FileHandle handle, std::string_view prefix,
                 std::string_view text, std::string_view suffix) {
  char local[512];
  const std::size_t total = prefix.size() + text.size() + suffix.size();
  if (total <= sizeof local) {
    std::size_t at = 0;
    for (std::string_view part : {prefix, text, suffix}) {
      if (!part.empty()) std::memcpy(local + at, part.data(), part.size());
      at += part.size();
    }
    return write_unless_empty(files, handle, local, total) ? 0 : -1;
  }
  const bool written = write_unless_empty(files, handle, prefix.data(), prefix.size()) &&
                       write_unless_empty(files, handle, text.data(), text.size()) &&
                       write_unless_empty(files, handle, suffix.data(), suffix.size());
  return written ? 0 : -1;
}

}  // namespace

// The bytes of the line are read straight into the caller's buffer in
// growing chunks; what was read past the terminator is given back by one
// seek, so the file position ends just after the terminator.
int read_text_line(FileSystem& files, FileHandle handle, char* buffer, std::size_t limit) {
  if (buffer == nullptr || limit == 0) return -1;
  std::size_t consumed = 0;  // raw bytes of the line, carriage returns included
  std::size_t stored = 0;
  std::size_t chunk = 256;
  while (consumed < limit) {
    // Room: stored <= consumed, so buffer[stored, stored + want) lies
    // within the first limit bytes.
    const std::size_t want = std::min(chunk, limit - consumed);
    char* raw = buffer + stored;
    std::size_t got = 0;
    if (files.read(handle, raw, want, got) != fs_ok) return -1;
    if (got == 0 && consumed == 0) return end_of_file_line(buffer);
    const std::size_t end = scan_line<true>(raw, got, buffer, stored);
    if (end < got) {
      const std::size_t unread = got - end - 1;
      if (unread > 0) {
        std::int64_t position = 0;
        if (files.seek(handle, -static_cast<std::int64_t>(unread), SeekFrom::current, position) !=
            fs_ok)
          return -1;
      }
      buffer[stored] = '\0';
      return static_cast<int>(stored);
    }
    consumed += got;
    if (got < want) {  // end of file: the last line had no line end
      buffer[stored] = '\0';
      return static_cast<int>(stored);
    }
    chunk = std::min<std::size_t>(chunk * 2, 64 * 1024);
  }
  return -1;
}

int write_line(FileSystem& files, FileHandle handle, std::string_view text) {
  return write_framed(files, handle, {}, text, "\r\n");
}

int write_quoted_line(FileSystem& files, FileHandle handle, std::string_view text) {
  return write_framed(files, handle, "\"", text, "\"\r\n");
}

// ---- LineReader -----------------------------------------------------------

LineReader::LineReader(FileSystem& files, FileHandle handle)
    : files_(files), handle_(handle), window_(new char[kWindowSize]) {
  std::int64_t position = 0;
  if (files_.seek(handle_, 0, SeekFrom::current, position) != fs_ok)
    failed_ = true;
  else
    window_start_ = position;
}

bool LineReader::refill() {
  window_start_ += static_cast<std::int64_t>(filled_);
  next_ = 0;
  filled_ = 0;
  std::size_t got = 0;
  if (files_.read(handle_, window_.get(), kWindowSize, got) != fs_ok) {
    failed_ = true;
    return false;
  }
  filled_ = got;
  return true;
}

int LineReader::read_line(char* buffer, std::size_t limit) {
  if (buffer == nullptr || limit == 0 || failed_) return -1;
  std::size_t consumed = 0;
  std::size_t stored = 0;
  while (consumed < limit) {
    if (next_ == filled_) {
      if (!refill()) return -1;
      if (filled_ == 0) {  // end of file
        if (consumed == 0) return end_of_file_line(buffer);
        buffer[stored] = '\0';
        return static_cast<int>(stored);
      }
    }
    const std::size_t n = std::min(filled_ - next_, limit - consumed);
    const std::size_t end = scan_line<false>(window_.get() + next_, n, buffer, stored);
    if (end < n) {
      next_ += end + 1;
      buffer[stored] = '\0';
      return static_cast<int>(stored);
    }
    next_ += n;
    consumed += n;
  }
  return -1;
}

int LineReader::next_line(char*& text, std::size_t limit, char* spill) {
  if (failed_ || limit == 0) return -1;
  if (next_ == filled_) {
    if (!refill()) return -1;
    if (filled_ == 0) {  // end of file
      end_line_[0] = kCtrlZ;
      end_line_[1] = '\0';
      text = end_line_;
      return 0;
    }
  }
  // The first line end, carriage return or Ctrl-Z within the line's limit,
  // a word at a time.
  char* start = window_.get() + next_;
  const std::size_t n = std::min(filled_ - next_, limit);
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; n - i >= 8; i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, start + i, 8);
      if (const std::uint64_t ends = line_end_bytes(word); ends != 0) {
        i += static_cast<std::size_t>(std::countr_zero(ends)) / 8;
        break;
      }
    }
  }
  while (i < n && start[i] != '\n' && start[i] != '\r' && start[i] != kCtrlZ) ++i;
  if (i < n) {
    std::size_t end = i;  // the terminator
    if (start[i] == '\r') end = i + 1 < n && start[i + 1] == '\n' ? i + 1 : n;
    if (end < n) {
      next_ += end + 1;
      // An empty line must not be taken for the end of the file by a
      // Ctrl-Z that ends it.
      if (i == 0) {
        end_line_[0] = '\0';
        text = end_line_;
      } else {
        text = start;
      }
      return static_cast<int>(i);
    }
  }
  // A carriage return inside the line, a line that runs past the window or
  // one too long: read the usual way.
  const int length = read_line(spill, limit);
  text = spill;
  return length;
}

namespace {

// Bit 7 of each byte of the result is set exactly where word holds a line
// feed or a Ctrl-Z (no borrow between bytes, so bits can be counted).
std::uint64_t terminator_bytes(std::uint64_t word) {
  constexpr std::uint64_t kLow = kEveryByte * 0x7F;
  auto exact_zeros = [](std::uint64_t v) { return ~(((v & kLow) + kLow) | v | kLow); };
  return exact_zeros(word ^ (kEveryByte * '\n')) |
         exact_zeros(word ^ (kEveryByte * static_cast<std::uint8_t>(kCtrlZ)));
}

// The index of the first line feed or Ctrl-Z among bytes [from, n) of text,
// or n.
std::size_t find_terminator(const char* text, std::size_t from, std::size_t n) {
  std::size_t k = from;
  if constexpr (std::endian::native == std::endian::little) {
    for (; n - k >= 8; k += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text + k, 8);
      if (const std::uint64_t ends = terminator_bytes(word); ends != 0)
        return k + static_cast<std::size_t>(std::countr_zero(ends)) / 8;
    }
  }
  for (; k < n; ++k)
    if (text[k] == '\n' || text[k] == kCtrlZ) return k;
  return n;
}

}  // namespace

std::uint32_t LineReader::take_lines(std::uint32_t count, std::size_t limit, TextBuffer& out) {
  if (failed_ || limit == 0) return 0;
  std::uint32_t taken = 0;
  std::size_t line_length = 0;     // bytes of the unfinished line before index i
  std::size_t whole = out.size();  // out's size after the last whole line
  while (taken < count) {
    if (next_ == filled_) {
      if (!refill()) {
        out.truncate(whole);
        return taken;
      }
      if (filled_ == 0) return taken + (line_length != 0 ? 1 : 0);
    }
    const char* start = window_.get() + next_;
    const std::size_t available = filled_ - next_;
    std::size_t i = 0;  // bytes of the window looked at
    // A line whose terminator does not come within limit bytes cannot be
    // read: limit of its bytes show that, and the lines end there.
    auto too_long = [&] {
      const std::size_t give = i + (limit - line_length);
      out.put(start, give);
      next_ += give;
      return taken + 1;
    };
    // Sixty-four bytes at a time while many lines are wanted: their
    // terminators counted by a loop the compiler runs on vectors; the lines
    // inside one such chunk are shorter than any limit from 64 on.
    constexpr std::size_t kChunk = 64;
    while (std::endian::native == std::endian::little && limit >= kChunk &&
           available - i >= kChunk && taken < count) {
      const char* chunk = start + i;
      std::uint8_t found = 0;  // at most 64: byte lanes suffice
      for (std::size_t k = 0; k < kChunk; ++k)
        found = static_cast<std::uint8_t>(
            found + static_cast<std::uint8_t>((chunk[k] == '\n') | (chunk[k] == kCtrlZ)));
      if (found == 0) {
        if (line_length + kChunk >= limit) return too_long();
        line_length += kChunk;
        i += kChunk;
        continue;
      }
      if (count - taken <= found) break;  // the last line wanted ends here
      if (line_length + kChunk >= limit) {
        std::size_t first = 0;
        while (chunk[first] != '\n' && chunk[first] != kCtrlZ) ++first;
        if (line_length + first >= limit) return too_long();
      }
      // The last terminator, from the last word that holds one.
      std::size_t last = 0;
      for (std::size_t w = kChunk; w >= 8; w -= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, chunk + w - 8, 8);
        if (const std::uint64_t ends = terminator_bytes(word); ends != 0) {
          last = w - 8 + static_cast<std::size_t>(63 - std::countl_zero(ends)) / 8;
          break;
        }
      }
      taken += found;
      line_length = kChunk - 1 - last;
      i += kChunk;
      whole = out.size() + i - line_length;
    }
    // Eight bytes at a time, their terminators counted at once; the lines
    // inside one word are shorter than any limit from 16 on.
    if (std::endian::native == std::endian::little && limit >= 16) {
      while (available - i >= 8 && taken < count) {
        std::uint64_t word = 0;
        std::memcpy(&word, start + i, 8);
        std::uint64_t ends = terminator_bytes(word);
        if (ends == 0) {
          if (line_length + 8 >= limit) return too_long();
          line_length += 8;
          i += 8;
          continue;
        }
        const auto first = static_cast<std::size_t>(std::countr_zero(ends)) / 8;
        if (line_length + first >= limit) return too_long();
        // Only bit 7 of a byte can be set: the multiplication adds the
        // bytes' bits into the top byte.
        const auto found = static_cast<std::uint32_t>(((ends >> 7) * kEveryByte) >> 56);
        if (count - taken > found) {
          taken += found;
          const auto last = static_cast<std::size_t>(63 - std::countl_zero(ends)) / 8;
          line_length = 7 - last;
          i += 8;
          whole = out.size() + i - line_length;
          continue;
        }
        // The last line wanted ends in this word.
        for (std::uint32_t k = count - taken; k > 1; --k) ends &= ends - 1;
        const auto end = static_cast<std::size_t>(std::countr_zero(ends)) / 8;
        taken = count;
        line_length = 0;
        i += end + 1;
        whole = out.size() + i;
      }
    }
    while (taken < count && i < available) {
      const char c = start[i];
      if (c == '\n' || c == kCtrlZ) {
        line_length = 0;
        ++taken;
        ++i;
        whole = out.size() + i;
        continue;
      }
      if (line_length + 1 > limit - 1) return too_long();
      ++line_length;
      ++i;
    }
    out.put(start, i);
    next_ += i;
  }
  return taken;
}

int MemoryLines::next_line(char*& text, std::size_t limit, char* spill) {
  if (limit == 0) return -1;
  if (next_ == size_) {
    end_line_[0] = kCtrlZ;
    end_line_[1] = '\0';
    text = end_line_;
    return 0;
  }
  char* start = data_ + next_;
  const std::size_t remaining = size_ - next_;
  const std::size_t n = std::min(remaining, limit);
  const std::size_t end = find_terminator(start, 0, n);
  const bool terminated = end < n;
  // No terminator within limit bytes: too long, unless the bytes end first
  // (a last line without its line end).
  if (!terminated && remaining >= limit) return -1;
  const std::size_t raw = terminated ? end : remaining;
  next_ += terminated ? end + 1 : remaining;
  if (terminated && std::memchr(start, '\r', raw) == nullptr) {
    if (raw == 0) {
      end_line_[0] = '\0';
      text = end_line_;
    } else {
      text = start;
    }
    return static_cast<int>(raw);
  }
  // Carriage returns dropped, or a last line given room for its end.
  std::size_t stored = 0;
  for (std::size_t i = 0; i < raw; ++i)
    if (start[i] != '\r') spill[stored++] = start[i];
  spill[stored] = '\0';
  text = spill;
  return static_cast<int>(stored);
}

int LineReader::seek(std::int64_t offset) {
  if (failed_) return -1;
  // Inside the window nothing needs reading again.
  if (offset >= window_start_ && offset <= window_start_ + static_cast<std::int64_t>(filled_)) {
    next_ = static_cast<std::size_t>(offset - window_start_);
    return 0;
  }
  std::int64_t position = 0;
  if (offset < 0 || files_.seek(handle_, offset, SeekFrom::begin, position) != fs_ok) {
    failed_ = true;
    return -1;
  }
  window_start_ = offset;
  next_ = 0;
  filled_ = 0;
  return 0;
}

// ---- LineWriter -----------------------------------------------------------

void LineWriter::flush() {
  if (!failed_ && used_ > 0 && !write_unless_empty(files_, handle_, buffer_, used_)) failed_ = true;
  used_ = 0;
}

void LineWriter::put_slow(const char* text, std::size_t length) {
  flush();
  if (length <= kBufferSize) {
    std::memcpy(buffer_, text, length);
    used_ = length;
  } else if (!failed_ && !write_unless_empty(files_, handle_, text, length)) {
    failed_ = true;
  }
}

int LineWriter::finish() {
  flush();
  return failed_ ? -1 : 0;
}

// The number of elements of an array field: the product of its dimension
// sizes (1 when the field is no array or its descriptor is not found).
std::uint64_t field_array_elements(const DataFile& file, const FieldDesc& field) {
  if (field.array_number == 0) return 1;
  const std::uint8_t* item = var_list_nth(file.arrays, field.array_number);
  if (item == nullptr) return 1;
  const std::uint32_t size = var_item_size(file.arrays, item);
  if (size < kArrayHeadSize) return 1;
  const std::uint32_t present = (size - kArrayHeadSize) / 4;
  std::uint32_t count = load_le16(item + 2);
  if (count > present) count = present;
  std::uint64_t elements = 1;
  for (std::uint32_t k = 0; k < count && elements <= 0xFFFFFFFFu; ++k)
    elements *= load_le16(item + kArrayHeadSize + 4 * k);
  return elements;
}

void report_dropped_elements(Progress& progress, std::string_view where, std::uint64_t elements) {
  // Counted at once: a file may declare thousands of arrays of thousands of
  // elements, and the count is what the notice gives.
  const std::uint64_t dropped = std::min<std::uint64_t>(elements, kMaxDataLength + 1) - 1;
  if (dropped > 0) progress.cut_many(CutKind::array_elements, where, dropped);
}

void report_array_cuts(const DataFile& file, Progress& progress) {
  FieldDesc f;
  for (std::uint32_t i = 1; get_field(file, i, f); ++i) {
    if (f.kind() == type_group) continue;
    const std::uint64_t elements = field_array_elements(file, f);
    if (elements > 1) {
      report_dropped_elements(progress, label_name(f.label.data(), f.label.size()), elements);
    }
  }
}

// ---- Columns of the text exporters --------------------------------------

bool place_import_field(std::uint8_t* item, std::uint8_t type, std::uint16_t length,
                        std::uint32_t& offset) {
  if (offset + length > kMaxDataLength) return false;
  FieldDesc desc;
  decode_field(item, desc);
  desc.type = type;
  desc.length = length;
  desc.offset = static_cast<std::uint16_t>(offset);
  encode_field(desc, item);
  offset += length;
  return true;
}

bool text_columns(const DataFile& file, std::vector<TextColumn>& columns) {
  columns.clear();
  if (file.header.record_length < kRecordPrefixSize) return false;
  const std::uint32_t data_length = file.header.record_length - kRecordPrefixSize;
  FieldDesc f;
  for (std::uint32_t i = 1; get_field(file, i, f); ++i) {
    if (f.kind() == type_group) continue;
    // A numeric field shorter than its value is inconsistent: refused, as the
    // dBase export refuses it, rather than read from its neighbour's bytes.
    if (f.length < stored_value_size(f)) return false;
    if (std::uint32_t{f.offset} + f.length > data_length) return false;
    columns.push_back({f.kind(), f.offset, f.length, f.digits_before, f.digits_after, f.label});
  }
  return true;
}

int column_number_text(const TextColumn& c, const std::uint8_t* data, char* out) {
  const std::uint8_t* p = data + c.offset;
  switch (c.kind) {
    case type_long:
      return format_long(load_le32s(p), out);
    case type_byte:
      return format_long(p[0], out);
    case type_short:
      return format_long(load_le16s(p), out);
    case type_real:
      return format_real(load_f64_le(p), out);
    case type_decimal:
      return format_real(decimal_to_real(p, c.digits_before, c.digits_after), out);
    default:
      out[0] = '\0';
      return 0;
  }
}

std::size_t column_raw_text(const TextColumn& c, const std::uint8_t* data, char* out,
                            Progress& cuts) {
  const std::size_t n = c.length < 255 ? c.length : 255;
  const std::uint8_t* p = data + c.offset;
  std::size_t quotes = 0;
  std::size_t breaks = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t ch = p[i];
    // Letters, digits and most marks lie above the double quote.
    if (ch > '"') {
      out[i] = static_cast<char>(ch);
      continue;
    }
    if (ch == '"') {
      ++quotes;
    } else if (ch == '\r' || ch == '\n') {
      ++breaks;
    } else if (ch != '\0') {
      out[i] = static_cast<char>(ch);
      continue;
    }
    out[i] = ' ';
  }
  out[n] = '\0';
  if (quotes + breaks != 0) {
    const std::string_view name = label_name(c.label.data(), c.label.size());
    for (std::size_t k = 0; k < quotes; ++k) cuts.cut(CutKind::quote_replaced, name);
    for (std::size_t k = 0; k < breaks; ++k) cuts.cut(CutKind::line_break_replaced, name);
  }
  return n;
}

void blank_label_breaks(std::string& label, bool quotes, Progress& cuts) {
  if (label.find_first_of(quotes ? "\r\n\"" : "\r\n") == std::string::npos) return;
  std::size_t breaks = 0;
  std::size_t quoted = 0;
  for (char& ch : label) {
    if (ch == '\r' || ch == '\n') {
      ch = ' ';
      ++breaks;
    } else if (quotes && ch == '"') {
      ch = ' ';
      ++quoted;
    }
  }
  // Named as written, so that the notice stays one line.
  const std::string_view name = label_name(label.data(), label.size());
  for (std::size_t k = 0; k < quoted; ++k) cuts.cut(CutKind::quote_replaced, name);
  for (std::size_t k = 0; k < breaks; ++k) cuts.cut(CutKind::line_break_replaced, name);
}

// ---- PoolBuffer -----------------------------------------------------------

bool PoolBuffer::take(std::uint32_t n) {
  release();
  data = pool_alloc(n);
  size = data != nullptr ? n : 0;
  return data != nullptr;
}

void PoolBuffer::release() {
  if (data != nullptr) pool_free(data, size);
  data = nullptr;
  size = 0;
}

// ---- The frame of a text export -----------------------------------------

ConvertResult start_text_export(TextExport& run) {
  ConversionContext& ctx = run.ctx;
  if (!text_columns(ctx.data, run.columns)) {
    close_data_file(ctx.data, CloseKeys::keep);
    return ConvertResult::read_error;
  }
  if (ctx.files.create(ctx.path, run.output) != fs_ok) {
    run.output = kNoHandle;
    close_data_file(ctx.data, CloseKeys::keep);
    return ConvertResult::write_error;
  }
  if (!run.record.take(ctx.data.header.record_length)) {
    ctx.files.close(run.output);
    run.output = kNoHandle;
    close_data_file(ctx.data, CloseKeys::keep);
    return ConvertResult::no_memory;
  }
  return ConvertResult::ok;
}

ConvertResult end_text_export(TextExport& run, LineWriter& out, ConvertResult result) {
  ConversionContext& ctx = run.ctx;
  if (result != ConvertResult::ok && out.failed()) result = ConvertResult::write_error;
  const bool finished = out.finish() == 0;
  if (ctx.files.close(run.output) != fs_ok || !finished) result = ConvertResult::write_error;
  run.output = kNoHandle;
  close_data_file(ctx.data, CloseKeys::keep);
  run.record.release();
  return result;
}

namespace {

// The formatted blocks of a text export go through its LineWriter.
class LineWriterOutput final : public BlockOutput {
 public:
  explicit LineWriterOutput(LineWriter& out) : out_(out) {}
  bool write(const char* bytes, std::size_t n) override {
    out_.put(bytes, n);
    return !out_.failed();
  }

 private:
  LineWriter& out_;
};

}  // namespace

ConvertResult export_live_records(TextExport& run, LineWriter& out,
                                  const RecordFormatter& formatter) {
  ConversionContext& ctx = run.ctx;
  LineWriterOutput output(out);
  const int result = export_record_blocks(ctx.data, ctx.data.header.record_count, true, formatter,
                                          output, ctx.progress, run.record.data, ctx.threads);
  if (result == blocks_read_error) return ConvertResult::read_error;
  if (result != blocks_ok) return ConvertResult::write_error;
  ctx.progress.clear();
  return ConvertResult::ok;
}

}  // namespace tolx
