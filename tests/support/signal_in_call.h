// A file system for tests that raises a signal inside one chosen file
// operation, just before the operation is done or just after it: the
// moment a real signal can only hit by chance, on demand.
#pragma once

#include <signal.h>

#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tolx::test {

class SignalInCall final : public FileSystemWrapper {
 public:
  enum class Call { create, create_new, rename, remove, private_temporary };
  enum class When { before, after };

  explicit SignalInCall(FileSystem& target) : FileSystemWrapper(target) {}
  // The next call of call raises signal_number (once).
  void arm(Call call, When when, int signal_number) {
    call_ = call;
    when_ = when;
    signal_ = signal_number;
  }
  bool fired() const { return fired_; }

  int create(std::string_view path, FileHandle& handle) override {
    return around(Call::create, [&] { return target_.create(path, handle); });
  }
  int create_new(std::string_view path, unsigned mode, FileHandle& handle) override {
    return around(Call::create_new, [&] { return target_.create_new(path, mode, handle); });
  }
  int rename(std::string_view from, std::string_view to) override {
    return around(Call::rename, [&] { return target_.rename(from, to); });
  }
  int remove(std::string_view path) override {
    return around(Call::remove, [&] { return target_.remove(path); });
  }
  int create_private_temporary(std::string_view directory, std::string& host_path,
                               FileHandle& handle) override {
    return around(Call::private_temporary,
                  [&] { return target_.create_private_temporary(directory, host_path, handle); });
  }

 private:
  template <typename Operation>
  int around(Call call, Operation operation) {
    const int signal_number = call == call_ ? signal_ : 0;
    if (signal_number != 0) signal_ = 0;
    if (signal_number != 0 && when_ == When::before) fire(signal_number);
    const int rc = operation();
    if (signal_number != 0 && when_ == When::after) fire(signal_number);
    return rc;
  }
  void fire(int signal_number) {
    fired_ = true;
    ::raise(signal_number);
  }

  Call call_ = Call::create;
  When when_ = When::before;
  int signal_ = 0;
  bool fired_ = false;
};

}  // namespace tolx::test
