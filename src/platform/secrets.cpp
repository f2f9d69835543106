#include "platform/secrets.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

namespace tolx {

void keep_secrets_out_of_dumps() {
  rlimit none{};
  none.rlim_cur = 0;
  none.rlim_max = 0;
  (void)::setrlimit(RLIMIT_CORE, &none);
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

std::string take_environment_secret(const char* name) {
  char* value = std::getenv(name);
  if (value == nullptr) return {};
  std::string text(value);
  // The entry "NAME=value" as the environment holds it.
  const std::size_t name_length = std::strlen(name) + 1;
  (void)::unsetenv(name);
  wipe(value - name_length, name_length + text.size());
  return text;
}

void wipe(void* bytes, std::size_t n) {
  if (bytes != nullptr && n != 0) ::explicit_bzero(bytes, n);
}

void wipe(std::string& text) {
  wipe(text.data(), text.size());
  text.clear();
}

}  // namespace tolx
