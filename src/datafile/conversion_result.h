// What a conversion of a file comes to: one code for every importer, every
// exporter and the version 1 upgrade, and what a failure knows of itself
// beyond its code. Only the conversion run turns them into messages.
#pragma once

#include <cstdint>
#include <string>

namespace tolx {

enum class [[nodiscard]] ConvertResult : int{
    ok = 0,
    read_error = -1,   // the input could not be read (for an export: the data file)
    write_error = -2,  // the output could not be created or written
    no_memory = -3,    // the pool (or the heap) had no room
    bad_format = -4,   // the input is not a file of its format
    in_use = -5,       // another run holds the output (a database being written)
    key_error = -6,    // a key file could not be built
};

// The failure beyond its code, each part empty (0) when it has none.
struct ConvertFailure {
  // The reason in words when the converter knows it better than the file
  // system (a database's own message, "not a database").
  std::string reason;
  // A text that stands for the format's own failure message ("Name the
  // table: TOLX_SQLITE_TABLE").
  std::string text;
  // The kind of file an import found and does not read, for bad_format
  // ("dBase 7 table: not supported").
  std::string kind;
  // Where an import found the input's illegal format: its line (1-based),
  // and the limit of a record or a table the file passed.
  std::uint32_t line = 0;
  std::string limit;
};

}  // namespace tolx
