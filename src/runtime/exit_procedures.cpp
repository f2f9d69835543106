/*
 * Exit procedures are kept as a stack and popped from the back until none is left, including those
 * added meanwhile.
 */
#include "runtime/exit_procedures.h"

#include <utility>

namespace tolx {

void ExitProcedures::add(Procedure procedure) { procedures_.push_back(std::move(procedure)); }

void ExitProcedures::run_all() {
  while (!procedures_.empty()) {
    // Moved into a local first, since an add() made during the call may reallocate the vector.
    const Procedure procedure = std::move(procedures_.back());
    procedures_.pop_back();
    if (procedure) procedure();
  }
}

}  // namespace tolx
