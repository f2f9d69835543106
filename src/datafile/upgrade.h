// The version 1 upgrade: a "T2" data file rewritten in the current format,
// with its key files rebuilt.
#pragma once

#include <string_view>

#include "runtime/progress.h"

namespace tolx {

enum UpgradeResult : int {
  upgrade_ok = 0,
  upgrade_read_error = -1,
  upgrade_no_memory = -2,
  upgrade_write_error = -3,
  upgrade_key_error = -4,
};

// Uses data_file() for the output; everything is closed on return.
// progress shows the record numbers and the key builds.
[[nodiscard]] int upgrade_version1(std::string_view input_path, std::string_view output_path,
                                   Progress& progress = no_progress());

}  // namespace tolx
