// Exports that format blocks of records side by side.
#include "formats/record_blocks.h"

#include <algorithm>

#include "formats/converters.h"
#include "platform/block_pipeline.h"

namespace tolx {

// Doubles the capacity from at least 4096 until more bytes fit behind the size_ bytes in use: with
// 4000 of 4096 used and 200 wanted, it becomes 8192. The content moves to a new allocation, so
// pointers from data or extend are invalid afterwards.
void TextBuffer::grow(std::size_t more) {
  std::size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
  while (capacity - size_ < more) capacity *= 2;
  std::unique_ptr<char[]> bigger(new char[capacity]);
  if (size_ != 0) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = capacity;
}

namespace {

// Input of a block: at least this many bytes of records (the size from
// which the file system reads straight into the caller's memory), so that a
// block is one read of the data file, and the blocks in flight stay small.
constexpr std::size_t kBlockInputBytes = 64 * 1024;

// The working state of one pipeline slot. It is reused for later blocks, so fill and work reset
// what belongs to a single block while the vectors and the text buffer keep their memory.
struct Block {
  std::vector<std::uint8_t> records;  // count records of record_length bytes
  std::uint32_t first = 0;            // number of the first record
  std::uint32_t count = 0;            // records read
  bool read_failed = false;           // record first + count could not be read
  TextBuffer out;
  CutLog cuts;
  std::vector<char> scratch;
};

// Export steps for the block pipeline: fill reads records into a slot, work formats them there,
// drain reports and writes them. Only work runs on worker threads, and it touches nothing but its
// slot and the constant formatter and settings, so next_, stopped_ and result_ need no lock.
class BlockExport final : public BlockSteps {
 public:
  BlockExport(DataFile& file, std::uint32_t count, bool live_only, const RecordFormatter& formatter,
              BlockOutput& output, Progress& progress, std::uint8_t* record, unsigned threads)
      : file_(file),
        last_(count),
        live_only_(live_only),
        formatter_(formatter),
        output_(output),
        progress_(progress),
        record_(record),
        length_(file.header.record_length),
        blocks_(block_pipeline_slots(threads)) {
    // Rounded up, so that a full block holds at least kBlockInputBytes: records of 100 bytes give
    // 656 per block, 65600 bytes.
    per_block_ = static_cast<std::uint32_t>((kBlockInputBytes + length_ - 1) / length_);
  }

  int result() const { return result_; }

  bool fill(unsigned slot) override {
    if (next_ > last_ || stopped_) return false;
    Block& b = blocks_[slot];
    b.first = next_;
    b.count = std::min<std::uint32_t>(per_block_, last_ - next_ + 1);
    b.read_failed = false;
    b.records.resize(std::size_t{b.count} * length_);
    // A failed block read does not end the export by itself. If the records can all be read
    // singly, the block goes on as a normal one.
    if (read_records(file_, b.first, b.count, b.records.data()) != 0) {
      // One record at a time, to find the first that cannot be read.
      std::uint32_t good = 0;
      while (good < b.count && read_record(file_, b.first + good, record_) == 0) {
        std::memcpy(b.records.data() + std::size_t{good} * length_, record_, length_);
        ++good;
      }
      if (good < b.count) {
        b.count = good;
        b.read_failed = true;
        stopped_ = true;  // nothing after the failing record is read
      }
    }
    next_ = b.first + b.count + (b.read_failed ? 1 : 0);
    // True even when the very first record failed and count is 0: the block must still reach
    // drain, which is where the read error becomes the result.
    return true;
  }

  void work(unsigned slot) override {
    Block& b = blocks_[slot];
    b.out.clear();
    b.cuts.reset();
    const std::size_t scratch = formatter_.scratch_size();
    // Scratch only grows, so a reused slot allocates it once.
    if (b.scratch.size() < scratch) b.scratch.resize(scratch);
    const std::uint8_t* record = b.records.data();
    for (std::uint32_t i = 0; i < b.count; ++i, record += length_) {
      if (live_only_ && (record[0] & kDeletedFlag)) continue;
      // Cuts are logged under the index within the block; drain walks the same indexes and adds
      // first to get the record number.
      b.cuts.at_record(i);
      formatter_.format(record, b.out, b.cuts, b.scratch.data());
    }
  }

  bool drain(unsigned slot) override {
    Block& b = blocks_[slot];
    const std::vector<CutLog::Entry>& cuts = b.cuts.entries();
    std::size_t next_cut = 0;
    // Deleted records count here too, even when live_only leaves their text out. The cuts were
    // logged in rising record order, so one pass with next_cut finds them all.
    for (std::uint32_t i = 0; i < b.count; ++i) {
      progress_.record(b.first + i);
      for (; next_cut < cuts.size() && cuts[next_cut].record == i; ++next_cut)
        progress_.cut(cuts[next_cut].kind, cuts[next_cut].where);
    }
    // The text of the good records goes out before a read failure is reported below, so the output
    // keeps everything up to the failing record.
    if (b.out.size() != 0 && !output_.write(b.out.data(), b.out.size())) {
      result_ = blocks_write_error;
      return false;
    }
    if (b.read_failed) {
      progress_.record(b.first + b.count);  // shown before its read failed
      result_ = blocks_read_error;
      return false;
    }
    return true;
  }

 private:
  DataFile& file_;
  const std::uint32_t last_;
  const bool live_only_;
  const RecordFormatter& formatter_;
  BlockOutput& output_;
  Progress& progress_;
  std::uint8_t* record_;
  const std::size_t length_;
  std::uint32_t per_block_ = 1;
  std::vector<Block> blocks_;
  std::uint32_t next_ = 1;
  bool stopped_ = false;
  int result_ = blocks_ok;
};

}  // namespace

namespace {

// Import steps for the block pipeline: fill has the source gather rows, work has the converter
// build records in the slot, drain reports and appends them in row order. As in the export, what
// the blocks share is changed only in fill and drain.
class BlockImport final : public BlockSteps {
 public:
  BlockImport(DataFile& file, RowSource& source, const RowConverter& converter, RecordSink& sink,
              std::uint32_t rows_per_block, Progress& progress, unsigned threads)
      : source_(source),
        converter_(converter),
        sink_(sink),
        rows_per_block_(rows_per_block < 1 ? 1 : rows_per_block),
        progress_(progress),
        length_(file.header.record_length),
        blocks_(block_pipeline_slots(threads)),
        next_(source.first_row()) {}

  int result() const { return result_; }

  bool fill(unsigned slot) override {
    if (stopped_) return false;
    ImportBlock& b = blocks_[slot];
    b.input.clear();
    // The slot still holds the values of an earlier block, so these are reset before gather, which
    // adds to input and may leave the stop fields alone.
    b.first = next_;
    b.rows = 0;
    b.stop = false;
    b.stop_result = 0;
    b.stop_shows_row = false;
    source_.gather(b, rows_per_block_);
    next_ = b.first + b.rows;
    if (b.stop) stopped_ = true;
    // A block without rows is still passed on when it stops the import, because drain takes
    // stop_result from it. With neither rows nor a stop the import ends with import_ok.
    return b.rows != 0 || b.stop;
  }

  void work(unsigned slot) override {
    ImportBlock& b = blocks_[slot];
    b.cuts.reset();
    b.converted = 0;
    b.failed = 0;
    b.resume = false;
    b.resume_offset = 0;
    // Room for every gathered row; the converter may fill fewer, and drain appends only the
    // converted ones.
    b.records.resize(std::size_t{b.rows} * length_);
    const std::size_t scratch = converter_.scratch_size();
    if (b.scratch.size() < scratch) b.scratch.resize(scratch);
    if (b.rows != 0) converter_.convert(b, length_);
  }

  bool drain(unsigned slot) override {
    ImportBlock& b = blocks_[slot];
    const std::vector<CutLog::Entry>& cuts = b.cuts.entries();
    std::size_t next_cut = 0;
    // The failing row is shown too, with its cuts: first 11, 3 converted and a failure show rows
    // 11 to 14. A row to be resumed is not counted, since it is shown when it is gathered again.
    const std::uint32_t shown = b.converted + (b.failed != 0 ? 1 : 0);
    for (std::uint32_t i = 0; i < shown; ++i) {
      progress_.record(b.first + i);
      for (; next_cut < cuts.size() && cuts[next_cut].record == i; ++next_cut)
        progress_.cut(cuts[next_cut].kind, cuts[next_cut].where);
    }
    // Appended before resume, failure and stop are looked at, so the rows converted ahead of any
    // of them are kept.
    if (b.converted != 0 && !sink_.append(b.records.data(), b.converted)) {
      result_ = import_write_error;
      return false;
    }
    // Comes before the stop check: a stop in this block lies behind rows that are to be gathered
    // again, so it does not count yet.
    if (b.resume) {
      source_.resume(b);
      result_ = import_resume_rows;
      return false;
    }
    if (b.failed != 0) {
      result_ = b.failed;
      return false;
    }
    // Reached only when no row failed, so a row's failure takes precedence over the stop that
    // follows it.
    if (b.stop) {
      if (b.stop_shows_row) progress_.record(b.first + b.rows);
      result_ = b.stop_result;
      return false;
    }
    return true;
  }

 private:
  RowSource& source_;
  const RowConverter& converter_;
  RecordSink& sink_;
  const std::uint32_t rows_per_block_;
  Progress& progress_;
  const std::size_t length_;
  std::vector<ImportBlock> blocks_;
  std::uint32_t next_;
  bool stopped_ = false;
  int result_ = import_ok;
};

}  // namespace

namespace {

// Records appended as add_record appends them.
class AddedRecords final : public RecordSink {
 public:
  explicit AddedRecords(DataFile& file) : file_(file) {}
  bool append(std::uint8_t* records, std::uint32_t count) override {
    return add_records(file_, records, count) == 0;
  }

 private:
  DataFile& file_;
};

}  // namespace

int import_row_blocks(DataFile& file, RowSource& source, const RowConverter& converter,
                      RecordSink& sink, std::uint32_t rows_per_block, Progress& progress,
                      unsigned threads) {
  if (file.header.record_length < kRecordPrefixSize) return import_write_error;
  BlockImport run(file, source, converter, sink, rows_per_block, progress, threads);
  run_block_pipeline(threads, run);
  return run.result();
}

int import_row_blocks(DataFile& file, RowSource& source, const RowConverter& converter,
                      std::uint32_t rows_per_block, Progress& progress, unsigned threads) {
  AddedRecords sink(file);
  return import_row_blocks(file, source, converter, sink, rows_per_block, progress, threads);
}

// The same rounding as in the export: 100 bytes give 656 rows, and a record longer than
// kBlockInputBytes gives 1. A length of 0 is taken as 1 to keep the division defined.
std::uint32_t import_rows_per_block(std::uint32_t record_length) {
  const std::size_t length = record_length < 1 ? 1 : record_length;
  return static_cast<std::uint32_t>((kBlockInputBytes + length - 1) / length);
}

int export_record_blocks(DataFile& file, std::uint32_t count, bool live_only,
                         const RecordFormatter& formatter, BlockOutput& output, Progress& progress,
                         std::uint8_t* record, unsigned threads) {
  // Refused as a whole before anything is read or written, rather than exporting the records that
  // do exist.
  if (count > file.header.record_count) return blocks_read_error;
  if (count == 0 || file.header.record_length < kRecordPrefixSize) return blocks_ok;
  BlockExport run(file, count, live_only, formatter, output, progress, record, threads);
  run_block_pipeline(threads, run);
  return run.result();
}

}  // namespace tolx
