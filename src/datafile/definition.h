// The source-language FILE definition of an open data file.
#pragma once

#include "datafile/data_file.h"
#include "runtime/pool.h"

namespace tolx {

// Whether the FILE line names the data file (",NAME(...)").
enum class DefinitionName { written, left_out };

// Empties lines, then fills it with the definition, one terminated text per
// item, in output order. Returns 0, or -1 when the pool runs out (the list
// then holds what was built).
int write_definition(const DataFile& file, VarList& lines, DefinitionName name);

}  // namespace tolx
