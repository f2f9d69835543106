// The keyboard break (Ctrl-C, standing in for Ctrl-Break) while the
// conversion form runs.
//
// While the handler is installed, a break does not end the program: it only
// sets a flag that the program reads when it is ready to. Outside that time
// the host's previous handling is in force.
#pragma once

namespace tolx {

// Installs the break handler, keeping the previous one. Installing twice keeps
// the first saved handler. Clears the flag.
void install_break_handler();
// Puts the previous handler back; does nothing when none is installed. The
// flag keeps its value.
void restore_break_handler();
// True when a break arrived since the flag was last cleared.
bool break_requested();
void clear_break_request();

}  // namespace tolx
