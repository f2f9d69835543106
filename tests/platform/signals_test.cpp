// Temporaries removed by termination signals, in child processes that are
// sent the real signals.
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace tolx {
namespace {

volatile sig_atomic_t g_seen = 0;
void note_signal(int) { g_seen = 1; }

// Runs body in a child and returns its wait status.
template <typename Body>
int in_child(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(SignalsTest, ATerminationSignalRemovesTheRegisteredFilesAndEndsTheProgram) {
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal_number);
    test::TempDir dir;
    const std::string kept = dir.file("KEPT.DAT");
    const std::string temporary = dir.file("OUT.DAT.~TX");
    test::write_text(kept, "kept");
    test::write_text(temporary, "half");
    const int status = in_child([&] {
      const int slot = register_temporary(temporary);
      const int other = register_temporary(kept);
      unregister_temporary(other);
      if (slot < 0) ::_exit(3);
      ::raise(signal_number);
      ::_exit(4);  // not reached: the default ends the program
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_FALSE(test::exists(temporary));
    EXPECT_TRUE(test::exists(kept));
  }
}

TEST(SignalsTest, TheHandlerBeforeKeepsItsSayAfterTheRemoval) {
  test::TempDir dir;
  const std::string temporary = dir.file("OUT.DBF.~TX");
  test::write_text(temporary, "half");
  const int status = in_child([&] {
    ::signal(SIGTERM, note_signal);
    ::signal(SIGHUP, SIG_IGN);
    if (register_temporary(temporary) < 0) ::_exit(3);
    ::raise(SIGHUP);  // ignored before: still ignored
    ::raise(SIGTERM);
    ::_exit(g_seen ? 0 : 5);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(test::exists(temporary));
}

// A hold inside a hold (a file put in place while its whole set is) ends
// with the outer one: a signal in between waits for it, then removes what
// is registered and ends the program.
TEST(SignalsTest, AHoldInsideAHoldEndsWithTheOuterOne) {
  test::TempDir dir;
  const std::string temporary = dir.file("OUT.DAT.~TX");
  const std::string held = dir.file("HELD");  // written while the signal waits
  test::write_text(temporary, "half");
  const int status = in_child([&] {
    if (register_temporary(temporary) < 0) ::_exit(3);
    hold_termination_signals();
    hold_termination_signals();
    release_termination_signals();
    ::raise(SIGTERM);
    if (!test::exists(temporary)) ::_exit(4);
    test::write_text(held, "held");
    release_termination_signals();
    ::_exit(5);  // not reached: the release ends the program
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(test::exists(held));
  EXPECT_FALSE(test::exists(temporary));
}

// A removal the program survives (the break's) frees the slots; the file
// registered next may take a freed one, and the first owner's unregister,
// which comes later, leaves that file registered.
TEST(SignalsTest, AnUnregisterAfterARemovalLeavesTheNextFileRegistered) {
  test::TempDir dir;
  const std::string first = dir.file("OUT.DAT.~TX");
  const std::string next = dir.file("OUT.DBF.~TX");
  test::write_text(first, "half");
  const int status = in_child([&] {
    const int slot = register_temporary(first);
    if (slot < 0) ::_exit(3);
    remove_registered_temporaries();
    if (test::exists(first)) ::_exit(4);
    test::write_text(next, "half");
    if (register_temporary(next) < 0) ::_exit(5);
    unregister_temporary(slot);  // the first owner, after its own failure
    ::raise(SIGTERM);
    ::_exit(6);  // not reached: the default ends the program
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_FALSE(test::exists(next));
}

TEST(SignalsTest, TheTableRefusesWhatItCannotHold) {
  EXPECT_EQ(register_temporary(""), -1);
  EXPECT_EQ(register_temporary(std::string(8192, 'x')), -1);
  int slots[kMaxTemporaries];
  for (int& slot : slots) {
    slot = register_temporary("/nonexistent/tolx-test");
    EXPECT_GE(slot, 0);
  }
  EXPECT_EQ(register_temporary("/nonexistent/one-more"), -1);
  for (int slot : slots) unregister_temporary(slot);
  unregister_temporary(-1);
  const int again = register_temporary("/nonexistent/tolx-test");
  EXPECT_GE(again, 0);
  unregister_temporary(again);
}

TEST(SignalsTest, AFileSizeLimitBecomesAFailedWrite) {
  test::TempDir dir;
  const std::string path = dir.file("BIG.DAT");
  const int status = in_child([&] {
    ignore_file_size_signal();
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) ::_exit(3);
    const std::string block(8192, 'x');
    const bool failed =
        std::fwrite(block.data(), 1, block.size(), f) != block.size() || std::fflush(f) != 0;
    std::fclose(f);
    ::_exit(failed ? 0 : 6);
  });
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tolx
