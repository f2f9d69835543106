// The texts that tell the user what a conversion cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/progress.h"

namespace tolx {

// One line for count cuts of kind, naming the first field or line:
// "3 texts cut to fit their field (first: NAME)".
std::string cut_notice(CutKind kind, std::uint64_t count, std::string_view first);

}  // namespace tolx
