#include "driver/services.h"

#include "datafile/data_file.h"
#include "datafile/definition.h"
#include "datafile/upgrade.h"
#include "formats/converters.h"
#include "runtime/file_name.h"

namespace tolx {

namespace {

void close_if_open() {
  DataFile& file = data_file();
  if (file.handle != kNoHandle || file.lists_ready) tolx::close_data_file(file, 1);
}

// Exporters close the input file themselves; this makes sure of it, so that
// no handle outlives a failed export.
int closing(int result) {
  close_if_open();
  return result;
}

}  // namespace

int RealServices::enter_file_name(std::string& name, std::string_view default_extension,
                                  bool screen_output) {
  return tolx::enter_file_name(name, default_extension, screen_output);
}

void RealServices::set_data_file_name(std::string_view name) { data_file().name = name; }

void RealServices::set_owner_id(std::string_view owner_id) { data_file().owner_id = owner_id; }

// A failed open leaves the block closed (its handle -1) by itself.
int RealServices::open_data_file() { return tolx::open_data_file(data_file(), 1); }

int RealServices::unlock_data_file() { return tolx::unlock_data_file(data_file()); }

// The owner ID prompt is a window of the full-screen form, which this build
// does not have; the run never asks for it without a form.
int RealServices::ask_owner_id() { return -1; }

int RealServices::upgrade_version1(std::string_view input, std::string_view output) {
  return tolx::upgrade_version1(input, output, progress_);
}

int RealServices::export_dbase2(std::string_view output) {
  return closing(tolx::export_dbase2(output, progress_));
}
int RealServices::export_dbase3(std::string_view output) {
  return closing(tolx::export_dbase3(output, progress_));
}
int RealServices::write_dif_file(std::string_view output) {
  return closing(tolx::write_dif_file(output, progress_));
}
int RealServices::write_basic_file(std::string_view output) {
  return closing(tolx::write_basic_file(output, progress_));
}

int RealServices::read_dbase_table(std::string_view input) {
  return tolx::read_dbase_table(input, progress_);
}
int RealServices::read_dif_file(std::string_view input) {
  return tolx::read_dif_file(input, progress_);
}
int RealServices::read_basic_file(std::string_view input) {
  return tolx::read_basic_file(input, progress_);
}

int RealServices::write_definition(VarList& lines) {
  return tolx::write_definition(data_file(), lines, 0);
}

void RealServices::close_data_file() { close_if_open(); }

}  // namespace tolx
