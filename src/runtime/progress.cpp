/*
 * Keeps one stateless Progress for the whole process, built on the first call, whose overrides
 * drop what they get.
 */
#include "runtime/progress.h"

namespace tolx {

namespace {

class SilentProgress final : public Progress {
 public:
  void status(std::string_view) override {}
  void record(std::uint32_t) override {}
  void clear() override {}
};

}  // namespace

Progress& no_progress() {
  static SilentProgress silent;
  return silent;
}

}  // namespace tolx
