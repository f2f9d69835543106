/*
 * Passes lookups to getenv; the caller must not free the result.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace tolx {

const char* environment_value(const char* name) { return std::getenv(name); }

}  // namespace tolx
