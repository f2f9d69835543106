// The text of "tolx --help".
#pragma once

#include <string>

namespace tolx {

// The usage text; its lists of type keywords come from the format table.
std::string usage_text();

}  // namespace tolx
