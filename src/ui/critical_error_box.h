// The critical-error box: asks the user what to do about a device error.
//
// The box covers rows 8 to 22 and columns 12 to 68, a double frame in the
// colour table's message attribute. Row 9 column 14 says where the error
// happened, row 10 what it was, row 11 column 14 "Action:", and from row 11
// on, at column 30, one choice per row: Retry and Abort always, Fail and
// Ignore for character devices only, each with its key letter in the
// message_key attribute. F1 shows the help topic "DEVERR" (when a help
// viewer was given). Other keys sound a short tone. The chosen line is
// shown again at row 21, then every cell of rows 8 to 22 gets back what it
// held before the box.
#pragma once

#include <functional>

#include "platform/device_errors.h"
#include "runtime/exit_procedures.h"
#include "ui/console.h"
#include "ui/form.h"

namespace tolx {

class CriticalErrorBox final : public DeviceErrorHandler {
 public:
  // Ends the program with the status; it is not expected to return.
  using Terminate = std::function<void(int status)>;

  // The rows the box covers and the termination status of an abort.
  static constexpr int kTop = 8;
  static constexpr int kBottom = 22;
  static constexpr int kLeft = 12;
  static constexpr int kRight = 68;
  static constexpr int kAbortStatus = 2;

  // terminate ends the program after an abort; left empty, it is std::exit.
  CriticalErrorBox(Console& console, ExitProcedures& exits, Terminate terminate = {});

  // Without a user to ask (quiet mode, no terminal), fail at once and draw
  // nothing. Else shows the box and waits for an offered key:
  //   R retry, F fail, I ignore;
  //   A runs the exit procedures (the last registered first), then
  //     terminate(kAbortStatus); should terminate return, the answer is abort.
  // Input that ends while the box waits counts as F, on disks too: the
  // program then goes on as without a user. The screen is restored before
  // the answer is acted on.
  DeviceAnswer on_device_error(const DeviceError& error) override;

  // The viewer F1 opens (nullptr: F1 is a key like the others). A device
  // error met while the help is read asks without help.
  void set_help(HelpProvider* help) { help_ = help; }
  static constexpr std::string_view kHelpContext = "DEVERR";

 private:
  HelpProvider* help_ = nullptr;
  bool in_help_ = false;
  Console& console_;
  ExitProcedures& exits_;
  Terminate terminate_;
};

}  // namespace tolx
