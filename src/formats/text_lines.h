// Text-line operations shared by the DIF and BASIC converters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/conversion_result.h"
#include "datafile/data_file.h"
#include "formats/converters.h"
#include "formats/cut_notes.h"
#include "formats/line_output.h"
#include "formats/record_blocks.h"
#include "platform/file_system.h"
#include "runtime/convert.h"
#include "runtime/progress.h"

namespace tolx {

// The character that ends a line like a line feed, and the one-character
// line read_text_line gives at end of file.
inline constexpr char kCtrlZ = 26;

// Reads one line into buffer (terminated). Carriage returns are dropped; a
// line feed or a Ctrl-Z ends the line and is consumed. At end of file the
// result is 0 and buffer holds the one-character line Ctrl-Z. A line whose
// terminator does not come within limit bytes, or a read error, gives -1. A
// last line without a line end is a line like any other. Otherwise the
// number of characters stored. buffer holds at least limit + 1 bytes. The
// handle is one of files, as for every function and class here that takes
// both.
int read_text_line(FileSystem& files, FileHandle handle, char* buffer, std::size_t limit);
// Writes the text and a carriage return and line feed. 0 or -1.
int write_line(FileSystem& files, FileHandle handle, std::string_view text);
// Writes a double quote, the text, a double quote, carriage return, line feed.
int write_quoted_line(FileSystem& files, FileHandle handle, std::string_view text);

// Reads the lines of one file by exactly the rules of read_text_line, through
// a window of its own, so that a converter reading millions of short lines
// pays one file-system call per window rather than two per line. While a
// reader is in use the handle's own position belongs to it: position() is the
// offset of the next line and seek() goes back to one. The reader starts at
// the handle's position when it is made.
class LineReader {
 public:
  LineReader(FileSystem& files, FileHandle handle);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // As read_text_line: the number of characters stored, 0 with the line
  // Ctrl-Z at end of file, -1 for a line too long or a read or seek error.
  // Bytes of buffer after the terminator (within limit + 1) may change.
  int read_line(char* buffer, std::size_t limit);
  // The same line where it lies: text points at its characters in the
  // reader's window, or, for a line that holds a carriage return before its
  // end or runs past the window, at a copy in spill (limit + 1 bytes, as
  // read_line fills a buffer). The caller may change the line's bytes and the
  // one after them (the terminator's place; a NUL in spill); a byte it does
  // not put back is read so changed again after a seek back over it. text
  // stays valid until the next read or seek. An empty line is 0 with text
  // an empty text; at end of file, 0 with text the line Ctrl-Z; -1 as
  // read_line.
  int next_line(char*& text, std::size_t limit, char* spill);
  // Puts the bytes of the next `count` lines, as the file holds them
  // (carriage returns and terminators included), at the end of out, for a
  // MemoryLines to read the same lines from. Stops early at the end of the
  // file, and after a line whose terminator does not come within limit
  // bytes, of which only those limit bytes are given (too long to read by the
  // rules; the reader is then left inside it). Returns the lines given, the last perhaps without
  // its terminator. On a read error only the whole lines before it are
  // given, and failed() tells.
  std::uint32_t take_lines(std::uint32_t count, std::size_t limit, TextBuffer& out);
  // When the next bytes of the window are exactly bytes, consumes them
  // (true); otherwise, also when the window holds fewer, changes nothing.
  bool skip_bytes(std::string_view bytes) {
    if (filled_ - next_ < bytes.size() ||
        std::memcmp(window_.get() + next_, bytes.data(), bytes.size()) != 0)
      return false;
    next_ += bytes.size();
    return true;
  }
  // A read or seek failed: every later read fails too.
  bool failed() const { return failed_; }
  // Offset in the file of the first byte not yet consumed.
  std::int64_t position() const { return window_start_ + static_cast<std::int64_t>(next_); }
  // Continues reading at the given offset. 0, or -1 on a seek error (every
  // later read then fails too).
  int seek(std::int64_t offset);

 private:
  // Moves the window on past its end; false on a read error.
  bool refill();

  // Large enough that the file system reads into it directly.
  static constexpr std::size_t kWindowSize = 256 * 1024;
  FileSystem& files_;
  FileHandle handle_;
  bool failed_ = false;
  std::int64_t window_start_ = 0;  // file offset of window_[0]
  std::size_t next_ = 0;           // first unconsumed byte of the window
  std::size_t filled_ = 0;         // bytes of the window holding file data
  std::unique_ptr<char[]> window_;
  char end_line_[2] = {kCtrlZ, '\0'};  // the line at end of file, or an empty one
};

// Lines of bytes in memory (as LineReader::take_lines gives them) by the
// rules of read_text_line, the end of the bytes standing for the end of the
// file.
class MemoryLines {
 public:
  MemoryLines(char* data, std::size_t size) : data_(data), size_(size) {}
  // As LineReader::next_line; spill holds limit + 1 bytes.
  int next_line(char*& text, std::size_t limit, char* spill);
  // Bytes read so far (lines and their terminators).
  std::size_t consumed() const { return next_; }

 private:
  char* data_;
  std::size_t size_;
  std::size_t next_ = 0;
  char end_line_[2] = {kCtrlZ, '\0'};
};

// Collects the text of a converter's output and hands it to the file system
// in large writes. A failed write is remembered: every later call does
// nothing and finish() reports it. Bytes written are exactly those that
// write_line and write_quoted_line would write.
class LineWriter : public LineOutput<LineWriter> {
 public:
  LineWriter(FileSystem& files, FileHandle handle) : files_(files), handle_(handle) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  void put(std::string_view text) { put(text.data(), text.size()); }
  void put(const char* text, std::size_t length) {
    if (length <= kBufferSize - used_) {
      if (length != 0) std::memcpy(buffer_ + used_, text, length);
      used_ += length;
    } else {
      put_slow(text, length);
    }
  }
  void put_char(char c) {
    if (used_ == kBufferSize) flush();
    buffer_[used_++] = c;
  }
  bool failed() const { return failed_; }
  // Writes what is collected. 0, or -1 when this or an earlier write failed.
  int finish();

 private:
  void put_slow(const char* text, std::size_t length);
  void flush();

  static constexpr std::size_t kBufferSize = 32 * 1024;
  FileSystem& files_;
  FileHandle handle_;
  bool failed_ = false;
  std::size_t used_ = 0;
  char buffer_[kBufferSize];
};

// ---- Fields as the text exporters write them ----------------------------

// One field of the input that becomes a column (every field but GROUPs).
struct TextColumn {
  int kind = 0;  // the field type code
  std::uint16_t offset = 0;
  std::uint16_t length = 0;
  std::uint8_t digits_before = 0;
  std::uint8_t digits_after = 0;
  std::array<char, 16> label{};
};

// LONG, REAL, BYTE, SHORT and DECIMAL columns are written as numbers; the
// others (STRING, picture STRING, and fields of no known type) as texts.
inline bool is_number_column(int kind) {
  return kind == type_long || kind == type_real || kind == type_byte || kind == type_short ||
         kind == type_decimal;
}
// The columns of the open data file, in field order. False when the record
// length is below the prefix or a field's value would lie outside the record
// data, so that no byte past a record is ever read.
// The most data bytes a record can hold: its length, prefix included, is a
// 16-bit field.
inline constexpr std::uint32_t kMaxDataLength = 0xFFFF - kRecordPrefixSize;  // 65530

// For importers that lay out one field per column: gives the descriptor in
// item its type, its length and the offset where the fields before it end,
// and moves offset past it. false when the record would grow past what its
// 16-bit length can carry (the descriptor is then left as it was).
bool place_import_field(std::uint8_t* item, std::uint8_t type, std::uint16_t length,
                        std::uint32_t& offset);
bool text_columns(const DataFile& file, std::vector<TextColumn>& columns);
// The number text of a numeric column's value in the record data: integers in
// decimal, REAL and DECIMAL by format_real. out holds at least 32 bytes.
// Returns the length.
int column_number_text(const TextColumn& column, const std::uint8_t* data, char* out);
// The text of a text column's value: at most its first 255 bytes, with
// double quotes, carriage returns, line feeds and NUL bytes turned into
// blanks, terminated; each quote and line break so replaced is reported to
// cuts. out holds at least 256 bytes. Returns the length (nothing is cut).
std::size_t column_raw_text(const TextColumn& column, const std::uint8_t* data, char* out,
                            Progress& cuts);
// Turns the carriage returns and line feeds of a label into blanks, and its
// double quotes too when quotes is set, reporting each to cuts under the
// label's name. A line format holds a label on one line.
void blank_label_breaks(std::string& label, bool quotes, Progress& cuts);
// Reports a text cut when the text column's value holds text past the 255
// bytes that column_raw_text takes. One compare for a column that fits.
inline void note_text_cut(const TextColumn& column, const std::uint8_t* data, Progress& progress) {
  if (column.length > 255 && holds_text(data + column.offset + 255, column.length - 255u))
    progress.cut(CutKind::text_cut, label_name(column.label.data(), column.label.size()));
}

// A block of the process pool, freed with its size when it goes away.
struct PoolBuffer {
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  PoolBuffer() = default;
  PoolBuffer(const PoolBuffer&) = delete;
  PoolBuffer& operator=(const PoolBuffer&) = delete;
  ~PoolBuffer() { release(); }
  // Allocates n bytes (the old block, if any, is freed first); false when the
  // pool has no room.
  bool take(std::uint32_t n);
  void release();
};

// ---- The frame of a text export -----------------------------------------

// What a text export holds while it runs: the conversion it is (its data
// file, file system, progress and threads), the columns of the data file,
// the output file and a pool block for one record.
struct TextExport {
  explicit TextExport(ConversionContext& context) : ctx(context) {}
  ConversionContext& ctx;
  std::vector<TextColumn> columns;
  FileHandle output = kNoHandle;
  PoolBuffer record;
};
// The number of elements of an array field: the product of its dimension
// sizes (1 when the field is no array or its descriptor is not found).
std::uint64_t field_array_elements(const DataFile& file, const FieldDesc& field);
// Reports every array field whose elements after the first a format with one
// column per field leaves out.
void report_array_cuts(const DataFile& file, Progress& progress);
// Reports the elements after the first of an array of elements that are left
// out, one cut each (at most as many as a record can hold), at where.
void report_dropped_elements(Progress& progress, std::string_view where, std::uint64_t elements);
// Starts exporting the open data file (run.ctx.data) to run.ctx.path: its
// columns, the output created, the record block taken. ok, or read_error
// when the columns are not sound (see text_columns), write_error when the
// output cannot be created, no_memory when the pool has no room; the data
// file, and anything opened here, are closed then.
ConvertResult start_text_export(TextExport& run);
// Ends the export started by start_text_export, whatever result the body
// had: out finished, the output closed, the data file closed, the record
// block freed. Returns result, write_error in its place when out has failed
// (a body that stopped with the output sound stopped at its data), or when
// finishing or closing the output fails.
ConvertResult end_text_export(TextExport& run, LineWriter& out, ConvertResult result);
// Formats the data file's records that are not deleted with formatter (in
// blocks, side by side, on run.ctx.threads; see record_blocks.h) and puts
// their text to out, showing every record number on the progress line.
// read_error when a record cannot be read, write_error when out has failed
// (the pass stops there); ok after the whole pass, with the progress line
// cleared.
ConvertResult export_live_records(TextExport& run, LineWriter& out,
                                  const RecordFormatter& formatter);

}  // namespace tolx
