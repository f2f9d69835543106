/*
 * Drives an import through its fixed sequence of steps and owns what they share: the input handle,
 * the pool blocks and the data file's state on leaving. Each step runs only while the result so
 * far is import_ok, and calls back into the frame for fields, buffers and rows. A failing step
 * goes through fail, which frees everything and closes the data file; success frees the same
 * things but leaves the data file open.
 */
#include "formats/import_frame.h"

#include <cstring>

namespace tolx {

ConvertResult ImportFrame::run(ImportOpening opening, ImportSteps& steps) {
  int rc = steps.prepare();
  if (rc == import_ok) rc = open(opening);
  // Returned without fail, since open has already undone whatever it had opened.
  if (rc != import_ok) return static_cast<ConvertResult>(rc);
  rc = steps.define_fields(*this);
  if (rc == import_ok) rc = steps.analyse(*this);
  if (rc == import_ok) rc = steps.lay_out(*this);
  if (rc == import_ok) rc = steps.convert(*this);
  if (rc == import_ok) {
    progress().clear();
    rc = steps.complete(*this);
  }
  if (rc != import_ok) return static_cast<ConvertResult>(fail(rc));
  release();
  return ConvertResult::ok;
}

int ImportFrame::open_input() {
  if (files().open(ctx_.path, OpenMode::read, input_) == fs_ok) return import_ok;
  // release closes any handle other than kNoHandle, so a failed open must not leave another value
  // here.
  input_ = kNoHandle;
  return import_read_error;
}

int ImportFrame::open(ImportOpening opening) {
  const auto create = [this] {
    if (create_data_file(file_) == 0) return import_ok;
    return file_.status == status_no_memory ? import_no_memory : import_write_error;
  };
  if (opening == ImportOpening::data_file_first) {
    if (const int rc = create(); rc != import_ok) return rc;
    // The data file is open by now, so this needs fail, whereas a failed create below has only the
    // input to release.
    if (const int rc = open_input(); rc != import_ok) return fail(rc);
    return import_ok;
  }
  if (const int rc = open_input(); rc != import_ok) return rc;
  if (const int rc = create(); rc != import_ok) {
    release();
    return rc;
  }
  return import_ok;
}

bool ImportFrame::take_columns(std::uint32_t count, std::uint32_t size) {
  if (!columns_.take(count * size)) return false;
  std::memset(columns_.data, 0, columns_.size);
  return true;
}

int ImportFrame::add_field(std::string_view label, FieldDesc& desc) {
  desc = FieldDesc{};
  set_label(desc.label, label);
  return append_field(file_, desc) == 0 ? import_ok : import_no_memory;
}

int ImportFrame::write_fields() {
  return write_descriptors(file_) == 0 ? import_ok : import_write_error;
}

int ImportFrame::take_record() {
  return record_.take(file_.header.record_length) ? import_ok : import_no_memory;
}

int ImportFrame::convert_rows(RowSource& source, const RowConverter& converter) {
  return import_row_blocks(file_, source, converter,
                           import_rows_per_block(file_.header.record_length), progress(),
                           threads());
}

int ImportFrame::fail(int result) {
  release();
  close_data_file(file_, CloseKeys::keep);
  return result;
}

// Runs again in the destructor after run, so the handle is reset once closed to prevent a second
// close.
void ImportFrame::release() {
  record_.release();
  columns_.release();
  reading_.release();
  if (input_ != kNoHandle) files().close(input_);
  input_ = kNoHandle;
}

}  // namespace tolx
