// Everything the conversion run calls out to: the file name entry, the
// data-file engine, the owner ID prompt, the version 1 upgrade, the
// converters and the definition writer. The run reaches them only through
// this interface, so that tests can drive it with a double; RealServices
// forwards to the real parts, all working on the one DataFile it holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "datafile/conversion_result.h"
#include "datafile/data_file.h"
#include "driver/format_table.h"
#include "formats/converters.h"
#include "platform/file_system.h"
#include "runtime/file_name.h"
#include "runtime/output_set.h"
#include "runtime/pool.h"
#include "runtime/progress.h"
#include "ui/console.h"
#include "ui/form.h"

namespace tolx {

// What a converter or the version 1 upgrade run by the services comes to:
// its code, what it knew of a failure, the text of the file an export
// writes beside its output, and the records it wrote.
struct [[nodiscard]] ConvertOutcome {
  ConvertResult result = ConvertResult::ok;
  ConvertFailure failure{};  // of a failure
  // Of an export that succeeded: the text of the file it writes beside its
  // output (see FormatEntry::companion_extension); empty: none.
  std::string companion{};
  std::uint32_t records = 0;  // of a success: the records written (0 when unknown)
  bool ok() const { return result == ConvertResult::ok; }
};

class ConversionServices {
 public:
  virtual ~ConversionServices() = default;

  // The file system every file of the run is reached through.
  virtual FileSystem& files() = 0;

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

  // The upgrade of a version 1 data file; everything is closed on return.
  // The data file is written under output; keys is the begun set its key
  // files join (see upgrade_version1 in datafile/upgrade.h), null for no key
  // files. A failed key build that the host gave no cause for has its cause
  // in the failure's reason.
  virtual ConvertOutcome upgrade_version1(std::string_view input, std::string_view output,
                                          OutputSet* keys) = 0;

  // Exports the open input data file to output in format (format.export_to
  // is set); the input file is closed on return.
  // data_name is the name the data goes by, the run's input (for a foreign
  // or version 1 input not the data file's, which is a temporary): what the
  // export names after the data (an SQLite table) comes from it.
  virtual ConvertOutcome export_file(const FormatEntry& format, std::string_view output,
                                     std::string_view data_name) = 0;
  // Imports input of format (format.import is set) into a new data file
  // named in the control block: left open when it succeeded, else closed. keys is the begun set
  // whose first file is that data file, which the key files an import builds join (see
  // ConversionContext::keys); null for a data file without key files.
  virtual ConvertOutcome import_file(const FormatEntry& format, std::string_view input,
                                     OutputSet* keys) = 0;

  // The definition of the open data file into lines (emptied first), one
  // NUL-terminated text per item: 0, or -1 when the pool ran out.
  virtual int write_definition(VarList& lines) = 0;
  // Closes the open data file (nothing when none is open).
  virtual void close_data_file() = 0;
  // True when the open data file is protected by an owner ID (its
  // definition then names it).
  virtual bool data_file_has_owner() const { return false; }

  // The settings every converter is handed; the run puts the BASIC string
  // delimiter and field separator of the form in them.
  virtual FormatSettings& format_settings() = 0;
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
  // The services hold the data file, reach every file through files and
  // hand the converters settings and threads (at least 1) worker threads; a
  // data file protected by an owner ID has its key derived from owner_key.
  // Converters, the upgrade and the key builds report to progress.
  RealServices(FileSystem& files, const FormatSettings& settings, unsigned threads,
               std::uint16_t owner_key, Progress& progress, const Screen& screen);
  int enter_file_name(std::string& name, std::string_view default_extension,
                      bool screen_output) override;
  void set_data_file_name(std::string_view name) override;
  void set_owner_id(std::string_view owner_id) override;
  int open_data_file() override;
  int unlock_data_file() override;
  int ask_owner_id() override;
  ConvertOutcome upgrade_version1(std::string_view input, std::string_view output,
                                  OutputSet* keys) override;
  ConvertOutcome export_file(const FormatEntry& format, std::string_view output,
                             std::string_view data_name) override;
  ConvertOutcome import_file(const FormatEntry& format, std::string_view input,
                             OutputSet* keys) override;
  int write_definition(VarList& lines) override;
  void close_data_file() override;
  bool data_file_has_owner() const override;
  FormatSettings& format_settings() override { return settings_; }
  FileSystem& files() override { return files_; }

  // At the end of the program, also one cut short: closes the data file and
  // its key files if one is open, and forgets the owner ID it was opened
  // with.
  void close_at_end();

 private:
  ConversionContext context(std::string_view path, std::string_view data_name, OutputSet* keys);
  void close_if_open();

  DataFile data_;
  FileSystem& files_;
  FormatSettings settings_;
  unsigned threads_;
  Progress& progress_;
  Screen screen_;
};

}  // namespace tolx
