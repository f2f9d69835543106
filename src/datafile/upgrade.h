// The version 1 upgrade: a "T2" data file rewritten in the current format,
// with its key files rebuilt. It gives the converters' result codes:
// read_error (the input cannot be read or is no valid version 1 file),
// write_error, no_memory and key_error (a key file cannot be built).
#pragma once

#include <string>
#include <string_view>

#include "datafile/conversion_result.h"
#include "datafile/data_file.h"
#include "runtime/output_set.h"
#include "runtime/progress.h"

namespace tolx {

// Writes the output into file (a closed block, whose file system and owner
// key it uses); everything is closed on return.
// progress shows the record numbers and the key builds, which run on up to
// threads threads. Writes the data file output_path and its key files beside
// it, under their own names.
ConvertResult upgrade_version1(DataFile& file, std::string_view input_path,
                               std::string_view output_path, Progress& progress, unsigned threads);

// The upgrade of a run: the data file is written under data_path, a
// temporary of the begun set keys (whose first target is the name the data
// file will have). Every key file is written under a temporary that the
// upgrade adds to that set, named after that target, with the run file of
// the builds as a scratch file of the set; nothing is put in place (the
// caller commits or aborts the set). Without keys (null) no key file is
// built: a data file for another converter to read.
// failure, when given, receives as its reason the cause of a failed key
// build that the host did not name.
ConvertResult upgrade_version1(DataFile& file, std::string_view input_path,
                               std::string_view data_path, OutputSet* keys, Progress& progress,
                               unsigned threads, ConvertFailure* failure = nullptr);

}  // namespace tolx
