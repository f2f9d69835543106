// Where the running program lies, so that files shipped beside it (the help
// file) are found wherever it was started from.
#pragma once

#include <string>

namespace tolx {

// The host directory of the running executable as an absolute path without
// a trailing separator ("/" for the root); empty when it cannot be told.
std::string executable_directory();

}  // namespace tolx
