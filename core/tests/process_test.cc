/*
 * Starts real programs, mostly short `sh` scripts, and checks what the caller gets back: captured
 * bytes, exit code or signal, and the kind of failure. Some tests use vp::run, which takes a
 * Command to its end in one call; others hold a vp::Child and drive read, take_stdin and wait
 * themselves. After a timeout, deadline, stop request or drop, the tests also count what still
 * runs in the child's process group and expect waitpid to fail, which shows the child was both
 * killed and reaped.
 */
#include "vesk/core/process.h"

#include "vesk/core/interrupt.h"

#include "fixtures/proc_table.h"
#include "fixtures/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace vp = vesk_core::process;
using namespace std::chrono_literals;

namespace {

vp::Command shell_command(std::string script) {
  vp::Command c;
  c.program = "sh";
  c.args = {"-c", std::move(script)};
  return c;
}

// Members of the process group `pgid` still running once a kill took effect.
std::size_t live_after_kill(pid_t pgid) {
  // Callers pass the child's pid as the group id, so this counts on the child leading its own
  // group, with helpers such as `sleep` in it.
  return vesk_test::running_after_kill([pgid](const vesk_test::ProcEntry& p) { return p.pgrp == pgid; });
}

TEST(Process, RunCapturesStreamsAndStatus) {
  struct Case {
    const char* name;
    std::string script;
    vp::Stdio err_mode;
    std::string out, err;
    bool exited;
    // The exit code when `exited` is true, else the signal number.
    int code_or_signal;
  };
  const Case cases[] = {
      {"plain", "printf 'a\\nb'", vp::Stdio::Null, "a\nb", "", true, 0},
      {"stderr dropped", "echo out; echo err >&2; exit 3", vp::Stdio::Null, "out\n", "", true, 3},
      {"stderr captured", "echo out; echo err >&2; exit 3", vp::Stdio::Pipe, "out\n", "err\n", true, 3},
      {"signal", "echo x; kill -9 $$", vp::Stdio::Pipe, "x\n", "", false, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vp::Command cmd = shell_command(c.script);
    cmd.stderr_mode = c.err_mode;
    auto r = vp::run(cmd);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->err, c.err);
    EXPECT_EQ(r->status.exited, c.exited);
    EXPECT_EQ(c.exited ? r->status.code : r->status.signal, c.code_or_signal);
  }
  auto killed = vp::run(shell_command("kill -9 $$"));
  ASSERT_TRUE(killed);
  // rfind with position 0 is a starts-with test; the signal's wording after "(" comes from the
  // platform and is left open.
  EXPECT_EQ(killed->status.describe().rfind("signal: 9 (", 0), 0u) << killed->status.describe();
  EXPECT_EQ((vp::ExitStatus{true, 1, 0}.describe()), "exit status: 1");
}

TEST(Process, ArgumentsReachTheProgramVerbatim) {
  vp::Command cmd;
  cmd.program = "printf";
  // printf repeats its format for each remaining argument, so four arguments give four "|" and the
  // empty one shows as "||". A shell in between would have expanded `$(...)` and `*`.
  cmd.args = {"%s|", "a b", "$(touch /tmp/vesk-never);x", "*", ""};
  auto r = vp::run(cmd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "a b|$(touch /tmp/vesk-never);x|*||");
}

TEST(Process, MissingProgramIsNotFound) {
  vp::Command cmd;
  cmd.program = "vesk-no-such-program-anywhere";
  auto r = vp::run(cmd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, vp::ProcessError::Kind::NotFound);
  EXPECT_EQ(r.error().err, ENOENT);
  cmd.program = "/nonexistent/dir/prog";
  EXPECT_EQ(vp::run(cmd).error().kind, vp::ProcessError::Kind::NotFound);
}

TEST(Process, EnvironmentSetAndRemoved) {
  ::setenv("VESK_PROC_KEEP", "kept", 1);
  ::setenv("VESK_PROC_GONE", "inherited", 1);
  ::setenv("VESK_PROC_SET", "inherited", 1);
  // `${VESK_PROC_GONE-unset}` prints "unset" only for a variable that is absent, so one merely set
  // to empty would fail the test.
  vp::Command cmd = shell_command("echo \"$VESK_PROC_KEEP|${VESK_PROC_GONE-unset}|$VESK_PROC_SET|$VESK_PROC_NEW\"");
  cmd.env_set = {{"VESK_PROC_SET", "replaced"}, {"VESK_PROC_NEW", "new"}};
  cmd.env_unset = {"VESK_PROC_GONE"};
  auto r = vp::run(cmd);
  ::unsetenv("VESK_PROC_KEEP");
  ::unsetenv("VESK_PROC_GONE");
  ::unsetenv("VESK_PROC_SET");
  // Asserted only after the unsetenv calls: a failed ASSERT returns at once and would leave the
  // variables to later tests.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "kept|unset|replaced|new\n");
}

TEST(Process, StdinNullOrFedWhileBothOutputsAreLarge) {
  EXPECT_EQ(vp::run(shell_command("cat; echo end")).value().out, "end\n");  // the null device: at its end at once
  // A megabyte in, a megabyte out on each stream: neither pipe may stall the other.
  vp::Command cmd = shell_command("tee /dev/stderr");
  cmd.stdin_mode = vp::Stdio::Pipe;
  cmd.stderr_mode = vp::Stdio::Pipe;
  // 1 << 20 is 1048576 bytes, more than a pipe holds by default, so run has to feed the input and
  // drain both outputs in turn.
  cmd.input.assign(1 << 20, 'x');
  cmd.input.back() = '\n';
  auto r = vp::run(cmd);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, cmd.input);
  EXPECT_EQ(r->err, cmd.input);
  // A child that never reads its input ends the write with EPIPE, not the host.
  cmd = shell_command("exec 0<&-; echo done");
  cmd.stdin_mode = vp::Stdio::Pipe;
  cmd.input.assign(1 << 20, 'y');
  r = vp::run(cmd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "done\n");
}

TEST(Process, OnlyTheThreeStreamsReachTheChild) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  // Below 3 the number would be one of the child's own streams, open in any case, and the check
  // would prove nothing.
  ASSERT_GE(leaked, 3);
  auto r = vp::run(shell_command("test -e /proc/self/fd/" + std::to_string(leaked) + " && echo open || echo closed"));
  ::close(leaked);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "closed\n");
}

TEST(Process, SilentChildIsKilledWithItsHelpersAndReaped) {
  struct Case {
    const char* name;
    std::string script;
  };
  // The trailing `true` keeps the shell from replacing itself with `sleep`, so there is a helper
  // process to kill. In the third case stdout closes at once: read returns 0 and the limit is met
  // in wait instead.
  const Case cases[] = {
      {"silent from the start", "sleep 30; true"},
      {"silent after some output", "echo hi; sleep 30; true"},
      {"output closed, never exits", "exec >&-; sleep 30; true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vp::Command cmd = shell_command(c.script);
    cmd.inactivity = 150ms;
    auto child = vp::Child::spawn(cmd);
    ASSERT_TRUE(child);
    const pid_t pid = child->pid();
    char buf[64];
    std::expected<std::size_t, vp::ProcessError> got;
    while ((got = child->read(buf, sizeof buf)) && *got > 0) {
    }
    auto status = child->wait();
    // The error of whichever call met the limit: read's if the loop ended on a failure, wait's if
    // it ended on 0 bytes.
    const auto& failure = got ? status.error() : got.error();
    EXPECT_EQ(failure.kind, vp::ProcessError::Kind::Timeout);
    EXPECT_EQ(failure.message, "timed out after 0.15s");
    EXPECT_EQ(live_after_kill(pid), 0u);
    int raw;
    EXPECT_EQ(::waitpid(pid, &raw, WNOHANG), -1);  // already reaped
  }
  vp::Command whole = shell_command("sleep 30");
  whole.inactivity = 100ms;
  auto r = vp::run(whole);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, vp::ProcessError::Kind::Timeout);
}

// A child that trickles output for seconds (so its silence never lasts) is
// stopped at its deadline, and any wait ends on a stop request; either way it is killed with
// its helpers and reaped, promptly, whichever call was waiting.
TEST(Process, DeadlineAndStopRequestsEndEveryWait) {
  enum class Wait { Run, Read, Wait };
  struct Case {
    const char* name;
    Wait wait;
    bool interrupt;  // else the deadline
  };
  const Case cases[] = {
      {"run past its deadline", Wait::Run, false},
      {"read past its deadline", Wait::Read, false},
      {"wait past its deadline", Wait::Wait, false},
      {"run interrupted", Wait::Run, true},
      {"read interrupted", Wait::Read, true},
      {"wait interrupted", Wait::Wait, true},
  };
  // A poll that asks to stop once 200 ms have passed since the watch began.
  struct Stopper {
    // Counted from construction, so the Stopper is made just before the wait it is to end.
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now() + 200ms;
    static bool poll(void* self) { return std::chrono::steady_clock::now() >= static_cast<Stopper*>(self)->at; }
  };
  vesk_test::TempDir dir;
  const std::filesystem::path pid_file = dir.path / "pid";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 60 rounds of 0.05 s print for at least 3 s, well past the 200 ms stop and the 300 ms
    // deadline. The shell writes its pid to a file because run hands none back; `>` truncates, so
    // each case reads its own.
    vp::Command cmd = shell_command("echo $$ > '" + pid_file.string() + "'; i=0; while [ $i -lt 60 ]; do printf x; sleep 0.05; i=$((i+1)); done");
    // Far longer than the script's pauses, so a Timeout cannot stand in for the expected kind.
    cmd.inactivity = 10s;
    if (!c.interrupt) cmd.deadline = 300ms;
    Stopper stopper;
    // Declared after `stopper`, whose address it is given, so it is destroyed first. It ends with
    // the iteration and does not reach the next case.
    std::optional<vesk_core::interrupt::Watch> watch;
    if (c.interrupt) watch.emplace(&Stopper::poll, &stopper);
    const auto started = std::chrono::steady_clock::now();
    std::expected<std::size_t, vp::ProcessError> got;
    if (c.wait == Wait::Run) {
      auto r = vp::run(cmd);
      // Success is folded to 0 so that the three ways of waiting share the checks below; only the
      // error matters there.
      got = r ? std::expected<std::size_t, vp::ProcessError>(0) : std::unexpected(r.error());
    } else {
      auto child = vp::Child::spawn(cmd);
      ASSERT_TRUE(child);
      char buf[64];
      if (c.wait == Wait::Read) {
        while ((got = child->read(buf, sizeof buf)) && *got > 0) {
        }
      } else {
        auto status = child->wait();
        got = status ? std::expected<std::size_t, vp::ProcessError>(0) : std::unexpected(status.error());
      }
      // Checked while the Child still exists: the failing call itself must have reaped, not the
      // destructor.
      EXPECT_TRUE(child->reaped());
    }
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.interrupt ? vp::ProcessError::Kind::Interrupted : vp::ProcessError::Kind::Deadline);
    EXPECT_EQ(got.error().message, c.interrupt ? "interrupted" : "still running after 0.3s");
    // Between the limits (0.2 s and 0.3 s) and the script's own 3 s, so a child left to finish by
    // itself fails here.
    EXPECT_LT(took, 2s);
    const pid_t pid = std::stoi(vesk_test::slurp(pid_file));
    EXPECT_EQ(live_after_kill(pid), 0u);
    int raw;
    EXPECT_EQ(::waitpid(pid, &raw, WNOHANG), -1);  // already reaped
  }
}

TEST(Process, ATextHoldingANulIsRefusedBeforeAnythingRuns) {
  vesk_test::TempDir dir;
  const std::filesystem::path marker = dir.path / "ran";
  const std::string touch = "touch '" + marker.string() + "'";
  struct Case {
    const char* name;
    vp::Command cmd;
  };
  std::vector<Case> cases;
  // The explicit length 7 keeps the NUL, where a plain literal would stop. Cut at the NUL, the
  // script would be just the `touch`, and the marker file would give it away.
  cases.push_back({"argument", shell_command(touch + std::string("\0; echo", 7))});
  cases.push_back({"program", shell_command(touch)});
  // Cut at the NUL this would be "sh", which exists and would run the `touch`.
  cases.back().cmd.program = std::string("sh\0x", 4);
  cases.push_back({"environment value", shell_command(touch)});
  cases.back().cmd.env_set = {{"VESK_PROC_NUL", std::string("a\0b", 3)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = vp::run(c.cmd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, vp::ProcessError::Kind::Spawn);
    EXPECT_EQ(r.error().err, EINVAL);
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

TEST(Process, StreamedChildWithWriterThread) {
  vp::Command cmd;
  cmd.program = "cat";
  cmd.stdin_mode = vp::Stdio::Pipe;
  auto child = vp::Child::spawn(cmd);
  ASSERT_TRUE(child);
  std::string sent;
  for (int i = 0; i < 20000; ++i) sent += std::to_string(i) + "\n";
  // The text is 108890 bytes, more than a pipe usually holds, so it is written on a second thread
  // while this one reads. The closure owns the descriptor: `cat` ends only once its input closes,
  // and a copy kept here would leave the loop below waiting. `sent` is captured by reference and
  // must stay unchanged until the join.
  std::thread writer([fd = child->take_stdin(), &sent]() mutable { ASSERT_TRUE(vp::write_all(fd.get(), sent)); });
  EXPECT_FALSE(child->take_stdin());  // handed over once
  std::string got;
  char buf[4096];
  for (;;) {
    auto n = child->read(buf, sizeof buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buf, *n);
  }
  writer.join();
  EXPECT_EQ(got, sent);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

TEST(Process, DroppedChildIsKilledAndReaped) {
  pid_t pid;
  {
    auto child = vp::Child::spawn(shell_command("sleep 30; true"));
    ASSERT_TRUE(child);
    // Taken before the move, since the checks need it after both objects are gone.
    pid = child->pid();
    vp::Child moved = std::move(*child);  // the moved-from one owns nothing
  }
  EXPECT_EQ(live_after_kill(pid), 0u);
  int raw;
  EXPECT_EQ(::waitpid(pid, &raw, WNOHANG), -1);
}

TEST(Process, WriteIntoAQuitChildGivesEpipeAndNoSignal) {
  vp::Command cmd = shell_command("exit 0");
  cmd.stdin_mode = vp::Stdio::Pipe;
  auto child = vp::Child::spawn(cmd);
  ASSERT_TRUE(child);
  // Held outside the Child so that the write end stays open after the child has ended.
  auto in = child->take_stdin();
  child->close_stdout();
  // Once the child is reaped its read end is gone, so the write below fails for certain and does
  // not race the exit.
  ASSERT_TRUE(child->wait());
  // SIGPIPE keeps its default disposition here: a delivered one would end the test.
  auto w = vp::write_all(in.get(), std::string(100000, 'z'));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), EPIPE);
  // A SIGPIPE blocked during the write would stay pending and strike later, so the pending set
  // must not hold one either.
  sigset_t pending;
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

}  // namespace
