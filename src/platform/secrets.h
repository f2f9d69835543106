// Keeping a secret (an owner ID) where only the program itself sees it.
#pragma once

#include <cstddef>
#include <string>

namespace tolx {

// From now on the process makes no core dump and cannot be read by a
// debugger of another user's (RLIMIT_CORE 0, not dumpable). Safe to call
// again.
void keep_secrets_out_of_dumps();

// The value of the environment variable name, which is then cleared where
// the environment holds it (also as the process shows it to others) and
// removed. Empty when it is not set.
std::string take_environment_secret(const char* name);

// Overwrites the bytes with zeros in a way the compiler keeps.
void wipe(void* bytes, std::size_t n);
// Overwrites the string's bytes, then empties it.
void wipe(std::string& text);

}  // namespace tolx
