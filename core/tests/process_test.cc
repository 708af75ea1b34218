#include "vesk/core/process.h"

#include "fixtures/proc_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  return vesk_test::running_after_kill([pgid](const vesk_test::ProcEntry& p) { return p.pgrp == pgid; });
}

TEST(Process, RunCapturesStreamsAndStatus) {
  struct Case {
    const char* name;
    std::string script;
    vp::Stdio err_mode;
    std::string out, err;
    bool exited;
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
  EXPECT_EQ(killed->status.describe().rfind("signal: 9 (", 0), 0u) << killed->status.describe();
  EXPECT_EQ((vp::ExitStatus{true, 1, 0}.describe()), "exit status: 1");
}

TEST(Process, ArgumentsReachTheProgramVerbatim) {
  vp::Command cmd;
  cmd.program = "printf";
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
  vp::Command cmd = shell_command("echo \"$VESK_PROC_KEEP|${VESK_PROC_GONE-unset}|$VESK_PROC_SET|$VESK_PROC_NEW\"");
  cmd.env_set = {{"VESK_PROC_SET", "replaced"}, {"VESK_PROC_NEW", "new"}};
  cmd.env_unset = {"VESK_PROC_GONE"};
  auto r = vp::run(cmd);
  ::unsetenv("VESK_PROC_KEEP");
  ::unsetenv("VESK_PROC_GONE");
  ::unsetenv("VESK_PROC_SET");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "kept|unset|replaced|new\n");
}

TEST(Process, StdinNullOrFedWhileBothOutputsAreLarge) {
  EXPECT_EQ(vp::run(shell_command("cat; echo end")).value().out, "end\n");  // the null device: at its end at once
  // A megabyte in, a megabyte out on each stream: neither pipe may stall the other.
  vp::Command cmd = shell_command("tee /dev/stderr");
  cmd.stdin_mode = vp::Stdio::Pipe;
  cmd.stderr_mode = vp::Stdio::Pipe;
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

TEST(Process, StreamedChildWithWriterThread) {
  vp::Command cmd;
  cmd.program = "cat";
  cmd.stdin_mode = vp::Stdio::Pipe;
  auto child = vp::Child::spawn(cmd);
  ASSERT_TRUE(child);
  std::string sent;
  for (int i = 0; i < 20000; ++i) sent += std::to_string(i) + "\n";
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
  auto in = child->take_stdin();
  child->close_stdout();
  ASSERT_TRUE(child->wait());
  // SIGPIPE keeps its default disposition here: a delivered one would end the test.
  auto w = vp::write_all(in.get(), std::string(100000, 'z'));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), EPIPE);
  sigset_t pending;
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

}  // namespace
