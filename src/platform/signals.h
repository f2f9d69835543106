// Signals that end the program, and the files that must not outlive it.
//
// A file being written in place of another lies under a temporary name
// until it is complete. A signal that ends the program (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM: ending_signals()) that
// arrives in the meantime removes it, so that an interrupted run leaves the
// file it was to replace as it was and nothing beside it. The names are
// kept in a fixed table, ready for the handlers, which do nothing but
// unlink them.
#pragma once

#include <span>
#include <string_view>

namespace tolx {

// Room for the files of one run: an output and its definition, or an
// upgraded data file with a key file for each of its keys and its scratch.
inline constexpr int kMaxTemporaries = 272;

// Registers an absolute host path (FileIdentity::host_path) for removal by
// a termination signal, and makes sure that SIGINT, SIGTERM and SIGHUP have
// a handler that removes the registered files and then does what the
// handler before it did (the default: ends the program by the signal). The
// same holds for every signal of ending_signals().
// Returns the slot to unregister, or -1 when the table is full or the path
// too long (the file is then not removed by a signal).
int register_temporary(std::string_view host_path);
// Forgets the slot (a file renamed or removed by the program itself). -1
// and slots not in use are ignored, and so is a slot that a signal's
// removal freed and a later file took.
void unregister_temporary(int slot);
// Unlinks every registered file. Safe to call from a signal handler; the
// break and terminal handlers call it first of all.
void remove_registered_temporaries();

// The signals whose default ends the program and which the program catches
// to put things back first (the temporaries above, the terminal).
std::span<const int> ending_signals();

// While held, a termination signal is kept until release: a run that puts
// several files in place one after the other holds the signals over those
// renames, so that a signal finds the old files or the new ones. release
// acts on a signal that came meanwhile (removes what is still registered,
// then ends the program as the signal would have). Holds nest: a hold taken
// while one is in force (a file put in place while its whole set is) ends
// with the outermost release, which alone acts on the signal. From the
// program's main thread only.
void hold_termination_signals();
void release_termination_signals();

// Has the host report a write past the file-size limit as a failed write
// (fs_disk_full) instead of ending the program with SIGXFSZ.
void ignore_file_size_signal();
// Has the host report a write to a pipe whose reader has gone as a failed
// write instead of ending the program with SIGPIPE (which would leave the
// temporaries behind).
void ignore_broken_pipe_signal();

}  // namespace tolx
