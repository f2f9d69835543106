// Everything the conversion run calls out to: the file name entry, the
// data-file engine, the owner ID prompt, the version 1 upgrade, the
// converters and the definition writer. The run reaches them only through
// this interface, so that tests can drive it with a double; RealServices
// forwards to the real parts, all working on the program's one DataFile.
#pragma once

#include <string>
#include <string_view>

#include "runtime/pool.h"
#include "runtime/progress.h"

namespace tolx {

class ConversionServices {
 public:
  virtual ~ConversionServices() = default;

  // The file name entry: 0..5, -1, -2 as FileNameResult (runtime/file_name.h).
  virtual int enter_file_name(std::string& name, std::string_view default_extension,
                              bool screen_output) = 0;

  // The name (and owner ID) in the data-file control block, used by the
  // next open, unlock, import or definition.
  virtual void set_data_file_name(std::string_view name) = 0;
  virtual void set_owner_id(std::string_view owner_id) = 0;
  // Opens the named file without its key files: 0, else a FileStatus; on
  // failure the file is closed again.
  virtual int open_data_file() = 0;
  // Clears the locked flag of the named file: 0, else a FileStatus.
  virtual int unlock_data_file() = 0;
  // The owner ID prompt: -1 when the user gave up, else the ID is in the
  // control block. Needs the user on the screen.
  virtual int ask_owner_id() = 0;

  // 0, or an UpgradeResult; everything is closed on return.
  virtual int upgrade_version1(std::string_view input, std::string_view output) = 0;

  // Exporters: the input data file is open; 0, or -1 on failure. The input
  // file is closed on return.
  virtual int export_dbase2(std::string_view output) = 0;
  virtual int export_dbase3(std::string_view output) = 0;
  virtual int write_dif_file(std::string_view output) = 0;
  virtual int write_basic_file(std::string_view output) = 0;
  // Importers: the output name is in the control block; 0 with the new data
  // file open, or an ImportResult with it closed.
  virtual int read_dbase_table(std::string_view input) = 0;
  virtual int read_dif_file(std::string_view input) = 0;
  virtual int read_basic_file(std::string_view input) = 0;

  // The definition of the open data file into lines (emptied first), one
  // NUL-terminated text per item: 0, or -1 when the pool ran out.
  virtual int write_definition(VarList& lines) = 0;
  // Closes the open data file (nothing when none is open).
  virtual void close_data_file() = 0;
};

// The real parts.
class RealServices final : public ConversionServices {
 public:
  // Converters, the upgrade and the key builds report to progress.
  explicit RealServices(Progress& progress = no_progress()) : progress_(progress) {}
  int enter_file_name(std::string& name, std::string_view default_extension,
                      bool screen_output) override;
  void set_data_file_name(std::string_view name) override;
  void set_owner_id(std::string_view owner_id) override;
  int open_data_file() override;
  int unlock_data_file() override;
  int ask_owner_id() override;
  int upgrade_version1(std::string_view input, std::string_view output) override;
  int export_dbase2(std::string_view output) override;
  int export_dbase3(std::string_view output) override;
  int write_dif_file(std::string_view output) override;
  int write_basic_file(std::string_view output) override;
  int read_dbase_table(std::string_view input) override;
  int read_dif_file(std::string_view input) override;
  int read_basic_file(std::string_view input) override;
  int write_definition(VarList& lines) override;
  void close_data_file() override;

 private:
  Progress& progress_;
};

}  // namespace tolx
