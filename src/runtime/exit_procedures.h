// The procedures that run when the program ends early: the runtime's
// registered exit procedures.
//
// Whatever must be undone before the program stops (the terminal given back,
// files closed) registers a procedure here. An abort from the critical-error
// box runs them before it ends the program; main builds one ExitProcedures
// and hands it to whatever registers or runs them.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace tolx {

class ExitProcedures {
 public:
  using Procedure = std::function<void()>;

  // Registers a procedure; an empty one is kept in its place and does nothing.
  void add(Procedure procedure);
  // Runs every registered procedure, the last registered first, each once:
  // a procedure is taken off the list before it runs, so a second call (also
  // one made by a running procedure) runs only what was registered since.
  void run_all();
  // The number of procedures still registered.
  std::size_t size() const { return procedures_.size(); }

 private:
  std::vector<Procedure> procedures_;
};

}  // namespace tolx
