// The frame that the text imports (BASIC, CSV, DIF) run in, as the text
// exports run in start_text_export and end_text_export: the foreign file
// opened and the new data file created, the fields defined, the pool blocks
// of the columns, the record and the reading taken, the records built in
// blocks with their progress, and everything closed and freed again, the
// data file closed with what was written when a step fails.
//
// A format supplies its steps (ImportSteps): what it checks before any file
// is opened, how it reads the header and defines the fields, its first pass
// over the data, the record layout, its second pass and what it does after
// the records. The frame calls them in that order and stops at the first
// that does not give import_ok.
#pragma once

#include <cstdint>
#include <string_view>

#include "datafile/data_file.h"
#include "formats/converters.h"
#include "formats/record_blocks.h"
#include "formats/text_lines.h"
#include "platform/file_system.h"
#include "runtime/progress.h"

namespace tolx {

class ImportFrame;

// The parts of an import that its format supplies.
class ImportSteps {
 public:
  virtual ~ImportSteps() = default;
  // Before any file is opened (a setting that cannot be used): import_ok
  // to go on.
  virtual int prepare() { return import_ok; }
  // With the foreign file open (frame.input()) and the data file created:
  // reads the header of the foreign file and defines the fields
  // (frame.add_field), noting where the data begins.
  virtual int define_fields(ImportFrame& frame) = 0;
  // The first pass over the data: what the values of each column are.
  virtual int analyse(ImportFrame& frame) = 0;
  // The record layout from what the first pass found (frame.lay_out_fields,
  // frame.take_record).
  virtual int lay_out(ImportFrame& frame) = 0;
  // Back to where the data begins, and the second pass: the records
  // (frame.convert_rows).
  virtual int convert(ImportFrame& frame) = 0;
  // After the records, with the progress line cleared.
  virtual int complete(ImportFrame&) { return import_ok; }
};

// Which comes first: opening the foreign file or creating the data file.
// With the data file first, a foreign file that cannot be opened leaves the
// new data file (closed) behind, and a data file that cannot be created is
// told before a foreign file that is not there.
enum class ImportOpening { input_first, data_file_first };

class ImportFrame {
 public:
  explicit ImportFrame(ConversionContext& ctx) : ctx_(ctx), file_(ctx.data) {}
  ImportFrame(const ImportFrame&) = delete;
  ImportFrame& operator=(const ImportFrame&) = delete;
  ~ImportFrame() { release(); }

  // Imports the foreign file (ctx.path) into the data file (ctx.data)
  // through steps: ok with the data file left open, or the result of the
  // step (or of opening and creating) that failed, with the data file
  // closed.
  ConvertResult run(ImportOpening opening, ImportSteps& steps);

  DataFile& file() { return file_; }
  FileSystem& files() { return ctx_.files; }
  Progress& progress() { return ctx_.progress; }
  const FormatSettings& settings() const { return ctx_.settings; }
  unsigned threads() const { return ctx_.threads; }
  FileHandle input() const { return input_; }

  // The pool block of the reading (a window, a line buffer) of n bytes:
  // false when the pool has no room.
  bool take_reading(std::uint32_t n) { return reading_.take(n); }
  std::uint8_t* reading() { return reading_.data; }

  // The pool block of the columns' working state, count columns of size
  // bytes each, cleared: false when the pool has no room.
  bool take_columns(std::uint32_t count, std::uint32_t size);
  std::uint8_t* columns() const { return columns_.data; }
  // Appends a field labelled label to the data file (desc receives its
  // descriptor): import_ok, or import_no_memory.
  int add_field(std::string_view label, FieldDesc& desc);
  // Lays out the first count fields one after another: each in turn gets
  // its type and length from type_of(index, at, type, length), a callable
  // told the column's index and the offset at which the fields before it
  // end, which sets both (and may note them); the record length follows.
  // import_bad_format when the fields need more than a record can hold.
  template <typename TypeOf>
  int lay_out_fields(std::uint32_t count, TypeOf&& type_of);
  // Writes the field descriptors: import_ok or import_write_error.
  int write_fields();
  // Takes a record buffer of the record length from the pool, as the import
  // always took one, so that an import without room for it fails before its
  // second pass (the blocks converted side by side have records of their
  // own): import_ok or import_no_memory.
  int take_record();

  // The second pass: the rows of source built into records by converter
  // and appended in blocks (import_row_blocks), the progress showing each.
  int convert_rows(RowSource& source, const RowConverter& converter);

 private:
  int open(ImportOpening opening);
  int open_input();
  // A step failed: everything freed and closed, the data file with what
  // was written.
  int fail(int result);
  void release();

  ConversionContext& ctx_;
  DataFile& file_;
  FileHandle input_ = kNoHandle;
  PoolBuffer reading_;
  PoolBuffer columns_;
  PoolBuffer record_;
};

template <typename TypeOf>
int ImportFrame::lay_out_fields(std::uint32_t count, TypeOf&& type_of) {
  std::uint32_t offset = 0;
  std::uint32_t i = 0;
  for (std::uint8_t* item = list_first(file_.fields); item && i < count;
       item = list_next(file_.fields, item), ++i) {
    std::uint8_t type = type_none;
    std::uint16_t length = 0;
    type_of(i, offset, type, length);
    if (!place_import_field(item, type, length, offset)) return import_bad_format;
  }
  file_.header.record_length = static_cast<std::uint16_t>(offset + kRecordPrefixSize);
  return import_ok;
}

}  // namespace tolx
