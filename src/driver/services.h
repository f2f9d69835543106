// Everything the conversion run calls out to: the file name entry, the
// data-file engine, the owner ID prompt, the version 1 upgrade, the
// converters and the definition writer. The run reaches them only through
// this interface, so that tests can drive it with a double; RealServices
// forwards to the real parts, all working on the program's one DataFile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "datafile/conversion_result.h"
#include "driver/format_table.h"
#include "runtime/file_name.h"
#include "runtime/output_set.h"
#include "runtime/pool.h"
#include "runtime/progress.h"
#include "ui/console.h"
#include "ui/form.h"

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

  // 0, or an UpgradeResult; everything is closed on return. The data file
  // is written under output; keys is the begun set its key files join (see
  // upgrade_version1 in datafile/upgrade.h), null for no key files.
  virtual int upgrade_version1(std::string_view input, std::string_view output,
                               OutputSet* keys) = 0;
  // The cause of the last failed upgrade when the host gave none ("").
  virtual std::string upgrade_problem() const { return {}; }

  // Exports the open input data file to output in format (format.export_to
  // is set): 0, or the ConvertResult of the failure; the input file is
  // closed on return.
  // data_name is the name the data goes by, the run's input (for a foreign
  // or version 1 input not the data file's, which is a temporary): what the
  // export names after the data (an SQLite table) comes from it.
  virtual int export_file(const FormatEntry& format, std::string_view output,
                          std::string_view data_name) = 0;
  // Imports input of format (format.import is set) into a new data file
  // named in the control block: 0 with it open, or an ImportResult with it
  // closed. keys is the begun set whose first file is that data file, which
  // the key files an import builds join (see ConversionContext::keys);
  // null for a data file without key files.
  virtual int import_file(const FormatEntry& format, std::string_view input, OutputSet* keys) = 0;
  // What the last failed export or import knew of its failure.
  virtual const ConvertFailure& last_failure() const {
    static const ConvertFailure kNone;
    return kNone;
  }
  // The text of the file the last export writes beside its output (see
  // FormatEntry::companion_extension); empty: none.
  virtual std::string companion_text() const { return {}; }

  // The definition of the open data file into lines (emptied first), one
  // NUL-terminated text per item: 0, or -1 when the pool ran out.
  virtual int write_definition(VarList& lines) = 0;
  // Closes the open data file (nothing when none is open).
  virtual void close_data_file() = 0;
  // True when the open data file is protected by an owner ID (its
  // definition then names it).
  virtual bool data_file_has_owner() const { return false; }

  // The string delimiter and field separator of BASIC input.
  virtual void set_basic_settings(char /*delimiter*/, char /*separator*/) {}
  // How many records the last successful converter wrote (0 when unknown).
  virtual std::uint32_t records_converted() const { return 0; }
};

// The real parts.
class RealServices final : public ConversionServices {
 public:
  // What the services need of the screen: the console the owner ID prompt
  // opens on, the help it offers and the list of the file name entry. Any
  // of them may be null (no user on a screen).
  struct Screen {
    Console* console = nullptr;
    HelpProvider* help = nullptr;
    SelectionList* list = nullptr;
  };
  // Converters, the upgrade and the key builds report to progress.
  explicit RealServices(Progress& progress = no_progress()) : progress_(progress) {}
  RealServices(Progress& progress, const Screen& screen) : progress_(progress), screen_(screen) {}
  int enter_file_name(std::string& name, std::string_view default_extension,
                      bool screen_output) override;
  void set_data_file_name(std::string_view name) override;
  void set_owner_id(std::string_view owner_id) override;
  int open_data_file() override;
  int unlock_data_file() override;
  int ask_owner_id() override;
  int upgrade_version1(std::string_view input, std::string_view output, OutputSet* keys) override;
  std::string upgrade_problem() const override { return upgrade_problem_; }
  int export_file(const FormatEntry& format, std::string_view output,
                  std::string_view data_name) override;
  int import_file(const FormatEntry& format, std::string_view input, OutputSet* keys) override;
  int write_definition(VarList& lines) override;
  void close_data_file() override;
  bool data_file_has_owner() const override;
  void set_basic_settings(char delimiter, char separator) override;
  std::uint32_t records_converted() const override { return records_; }
  const ConvertFailure& last_failure() const override { return failure_; }
  std::string companion_text() const override { return companion_; }

 private:
  Progress& progress_;
  Screen screen_;
  std::uint32_t records_ = 0;
  std::string upgrade_problem_;  // of the last upgrade
  ConvertFailure failure_;       // of the last export or import
  std::string companion_;        // of the last export
};

}  // namespace tolx
