// Exports and imports that convert blocks of records side by side.
//
// A record's text depends on nothing but the record, so an exporter hands a
// RecordFormatter to export_record_blocks, which reads the data file a block
// of records at a time on the calling thread, has the blocks formatted on
// worker threads, and writes them and reports their progress on the calling
// thread in record order. The bytes written, the record numbers shown and the
// cuts reported (with their order) are those a loop over the records one by
// one would give, whatever the number of threads.
//
// Imports work the other way round: the calling thread gathers the input of
// a block of rows (the bytes of their lines, say), worker threads build the
// records from them, and the calling thread reports them and appends them to
// the data file in row order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "datafile/data_file.h"
#include "formats/line_output.h"
#include "runtime/progress.h"

namespace tolx {

// Bytes collected in memory, growing as needed.
class TextBuffer : public LineOutput<TextBuffer> {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  TextBuffer(TextBuffer&&) noexcept = default;
  TextBuffer& operator=(TextBuffer&&) noexcept = default;

  void put(std::string_view text) { put(text.data(), text.size()); }
  void put(const char* text, std::size_t length) {
    if (length > capacity_ - size_) grow(length);
    if (length != 0) std::memcpy(data_.get() + size_, text, length);
    size_ += length;
  }
  void put_char(char c) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = c;
  }
  // n more bytes at the end, for the caller to fill; valid until the next
  // call that adds.
  char* extend(std::size_t n) {
    if (n > capacity_ - size_) grow(n);
    char* at = data_.get() + size_;
    size_ += n;
    return at;
  }
  // Drops the bytes after the first n.
  void truncate(std::size_t n) {
    if (n < size_) size_ = n;
  }
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }

 private:
  void grow(std::size_t more);

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The cuts a block's formatting found, kept for the calling thread to report
// in order. where is a view: it must name bytes that stay unchanged until the
// export ends (a column's label, not a text made for the record).
class CutLog final : public Progress {
 public:
  void status(std::string_view) override {}
  void record(std::uint32_t) override {}
  void clear() override {}
  void cut(CutKind kind, std::string_view where) override {
    entries_.push_back({record_, kind, where});
  }
  // Later cuts belong to the record numbered index within the block.
  void at_record(std::uint32_t index) { record_ = index; }
  void reset() {
    entries_.clear();
    record_ = 0;
  }

  struct Entry {
    std::uint32_t record;
    CutKind kind;
    std::string_view where;
  };
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  std::uint32_t record_ = 0;
};

// Formats one record. format runs on any thread, for several records at
// once: it may read what the exporter set up before the export began, and
// write only to out, cuts and scratch.
class RecordFormatter {
 public:
  virtual ~RecordFormatter() = default;
  // Bytes of scratch memory format is given (0 for none).
  virtual std::size_t scratch_size() const { return 0; }
  // record: the record as read_record gives it, prefix first.
  virtual void format(const std::uint8_t* record, TextBuffer& out, Progress& cuts,
                      char* scratch) const = 0;
};

// Where the formatted blocks go: write(bytes) on the calling thread, false
// when the output has failed (the export stops there).
class BlockOutput {
 public:
  virtual ~BlockOutput() = default;
  virtual bool write(const char* bytes, std::size_t n) = 0;
};

enum BlockExportResult : int {
  blocks_ok = 0,
  blocks_read_error = -1,   // a record could not be read
  blocks_write_error = -2,  // the output failed
};

// Formats records 1 to count of the open data file in order (count at most
// record_count) and writes them to output; deleted records are left out when
// live_only. progress.record(n) comes before the cuts of record n and for
// every record up to the one that could not be read, as in a loop reading
// one record at a time. record is a pool block of one record for reads that
// go one by one. The progress line is left as it is. threads as for
// run_block_pipeline.
int export_record_blocks(DataFile& file, std::uint32_t count, bool live_only,
                         const RecordFormatter& formatter, BlockOutput& output, Progress& progress,
                         std::uint8_t* record, unsigned threads);

// ---- Imports ---------------------------------------------------------------

// One block of rows of an import.
struct ImportBlock {
  // Filled by the RowSource: the input of rows first .. first + rows - 1,
  // in whatever form the RowConverter reads.
  TextBuffer input;
  std::uint64_t tag = 0;  // what else the source tells the converter (a line number)
  std::uint32_t first = 0;
  std::uint32_t rows = 0;
  // After these rows the import ends: with the result stop_result (0 for an
  // end that is no failure), and, when stop_shows_row, with the number of the
  // row that follows them shown first (a row begun, whose reading ended it).
  bool stop = false;
  int stop_result = 0;
  bool stop_shows_row = false;

  // Filled by the RowConverter: the records of the rows converted, one
  // after another; when a row could not be converted, failed (its result) for
  // the row after the converted ones, whose cuts up to the failure count.
  std::vector<std::uint8_t> records;
  std::uint32_t converted = 0;
  int failed = 0;
  // Set instead of failed when the row after the converted ones is not what
  // the source took it to be: the rows so far are kept and the source is
  // asked to take the rest up again from there (RowSource::resume), the
  // row's bytes beginning at resume_offset of input.
  bool resume = false;
  std::size_t resume_offset = 0;
  CutLog cuts;
  std::vector<char> scratch;
};

// Gathers the rows of an import, on the calling thread.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // Puts the input of at most `rows` rows into block (first, rows, input;
  // stop when the import ends with them). Not called again after a block
  // that stops.
  virtual void gather(ImportBlock& block, std::uint32_t rows) = 0;
  // A block came back with resume set: the rows from the one after its
  // converted rows are to be gathered again, the careful way. import_row_blocks
  // then returns import_resume_rows; called on the calling thread.
  virtual void resume(const ImportBlock& /*block*/) {}
  // The number of the first row (import_row_blocks counts from it).
  virtual std::uint32_t first_row() const { return 1; }
};

// What import_row_blocks returns after a block that asked to resume.
inline constexpr int import_resume_rows = 1;

// Builds the records of a block's rows, on any thread: reads the block and
// what the importer set up before the rows began, writes only the block.
class RowConverter {
 public:
  virtual ~RowConverter() = default;
  // Bytes of block.scratch the conversion uses.
  virtual std::size_t scratch_size() const { return 0; }
  // Fills block.records (records of record_length bytes, already sized for
  // block.rows of them), block.converted and block.failed; the cuts of row i
  // of the block go to block.cuts after block.cuts.at_record(i).
  virtual void convert(ImportBlock& block, std::uint32_t record_length) const = 0;
};

// Where an import's records go, on the calling thread: append(records,
// count) false when they could not be written.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual bool append(std::uint8_t* records, std::uint32_t count) = 0;
};

// Runs an import's rows from row 1 on through blocks of at most rows_per_block
// rows: progress.record(n) for each row, then its cuts, the records appended
// to the data file (add_records) in row order. Returns 0 when the source
// stopped with 0, its stop result, the failure of a row, or import_write_error
// when records could not be appended (the first of these in row order).
int import_row_blocks(DataFile& file, RowSource& source, const RowConverter& converter,
                      std::uint32_t rows_per_block, Progress& progress, unsigned threads);
// The same with the records going to sink rather than add_records.
int import_row_blocks(DataFile& file, RowSource& source, const RowConverter& converter,
                      RecordSink& sink, std::uint32_t rows_per_block, Progress& progress,
                      unsigned threads);
// Rows per block for records of a length: about the bytes of one export
// block.
std::uint32_t import_rows_per_block(std::uint32_t record_length);

}  // namespace tolx
