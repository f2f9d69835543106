// The environment of the process: the settings read it once at start.
#pragma once

namespace tolx {

// The value of the environment variable name; nullptr when it is not set.
// Only the start-up settings call it: everything below them is handed the
// values they read.
const char* environment_value(const char* name);

}  // namespace tolx
