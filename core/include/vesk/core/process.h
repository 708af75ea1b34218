#pragma once
// Child processes: the one way the engine starts another program.
//
// A program is started from an argument vector (never through a shell), with
// pipes that are close-on-exec in this process, every other descriptor closed
// in the child, standard input from the null device or a pipe, standard output
// to the null device or a pipe, standard error to the null device or captured,
// and an environment that is this process's with some variables set and some
// removed. The child leads a process group of its own, so a kill reaches the
// helpers it started too. Every blocking wait is bounded by an inactivity
// deadline: a child that neither writes nor exits for that long is killed and
// reaped, and the call fails with a Timeout error. No path leaves a child
// unreaped: the destructor of `Child` kills and reaps one that is still
// running.
//
// Usage, whole output at once:
//
//   vesk_core::process::Command cmd{.program = "git", .args = {"-C", repo, "rev-parse", "HEAD"}};
//   cmd.env_set = {{"GIT_OPTIONAL_LOCKS", "0"}};
//   cmd.inactivity = std::chrono::seconds(300);
//   auto out = vesk_core::process::run(cmd);      // Output{status, out, err} or ProcessError
//   if (out && out->status.success()) use(out->out);
//
// Streamed (stdin and stdout as pipes):
//
//   cmd.stdin_mode = vesk_core::process::Stdio::Pipe;
//   auto child = vesk_core::process::Child::spawn(cmd);
//   UniqueFd in = child->take_stdin();            // hand to a writer thread (write_all)
//   while (auto n = child->read(buf, sizeof buf)) { if (!*n) break; ... }   // 0 = end of output
//   auto status = child->wait();                   // drains what is left, reaps
//
// Writes into a child's standard input go through `write_all`, which blocks
// SIGPIPE on the writing thread only: a child that exits early makes the write
// fail with EPIPE instead of ending the host, whose signal dispositions are
// never changed.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/core/fs.h"

namespace vesk_core::process {

// Where one of the child's standard streams goes.
enum class Stdio {
  Null,  // the null device
  Pipe,  // a pipe to this process: captured by `run`, streamed by `Child`
};

struct Command {
  std::string program;             // looked up on PATH when it holds no '/'
  std::vector<std::string> args;   // the arguments after the program name
  // Variables set in the child's environment (replacing inherited values), in
  // order; then the variables removed. Everything else is inherited.
  std::vector<std::pair<std::string, std::string>> env_set;
  std::vector<std::string> env_unset;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Null;
  // Given to the child's standard input by `run` when stdin_mode is Pipe (the
  // pipe is closed after it); ignored by `Child::spawn`.
  std::string input;
  // How long a child may neither write to a captured stream nor exit.
  std::chrono::milliseconds inactivity = std::chrono::seconds(300);
  // How long the child may run in all, writing or not; zero: no bound.
  std::chrono::milliseconds deadline{0};
};

struct ProcessError {
  enum class Kind {
    NotFound,  // the program was not found on PATH (or at its path)
    Spawn,     // the program could not be started for another reason
    Timeout,      // the child was silent for the whole inactivity deadline; it was killed and reaped
    Deadline,     // the child ran past the command's deadline; it was killed and reaped
    Interrupted,  // a stop was requested while waiting; the child was killed and reaped
    Io,           // reading, writing or waiting failed
  };
  Kind kind = Kind::Io;
  int err = 0;          // errno of the failing call, 0 for Timeout, Deadline and Interrupted
  // The system's text for the error (strerror), "timed out after {}s",
  // "still running after {}s" or "interrupted".
  std::string message;
};

// A deadline as the timeout texts show it: "300" for 300 s, "0.15" for 150 ms.
std::string seconds_text(std::chrono::milliseconds d);

// How a child ended.
struct ExitStatus {
  bool exited = false;  // a normal exit with `code`; otherwise ended by `signal`
  int code = 0;
  int signal = 0;
  bool success() const { return exited && code == 0; }
  // "exit status: 1" for a normal exit; "signal: 9 (Killed)" for a signal.
  std::string describe() const;
};

struct Output {
  ExitStatus status;
  std::string out;  // the whole standard output when stdout_mode is Pipe
  std::string err;  // the whole standard error when stderr_mode is Pipe
};

// Starts the command, feeds `input`, collects the piped streams (read together,
// so neither can fill up and stall the child) and waits for it to exit.
std::expected<Output, ProcessError> run(const Command& command);

// A started child whose streams the caller drives.
class Child {
 public:
  static std::expected<Child, ProcessError> spawn(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();  // kills and reaps a child that was not waited for

  pid_t pid() const { return pid_; }
  // Whether the child was reaped (waited for, or killed after a failure).
  bool reaped() const { return reaped_; }

  // The writing end of the child's standard input (stdin_mode Pipe), handed
  // over once; an empty descriptor afterwards or without a pipe.
  fs::UniqueFd take_stdin() { return std::move(stdin_); }

  // Reads at most `size` bytes of standard output, waiting until some arrive,
  // the output ends (0), or the inactivity deadline passes, the deadline
  // passes or a stop is requested (Timeout, Deadline, Interrupted: the child
  // is killed and reaped). Captured standard error is drained meanwhile.
  std::expected<std::size_t, ProcessError> read(char* buf, std::size_t size);

  // Closes this end of standard output; later output of the child is lost.
  void close_stdout() { stdout_ = {}; }

  // SIGKILL to the child's process group. Errors are ignored; does nothing
  // once the child was reaped.
  void kill() noexcept;

  // Drains (and drops) standard output not read yet, collects standard error
  // and waits for the child to exit, all under the inactivity deadline, the
  // deadline and stop requests (killed and reaped, as for read). After a
  // successful or failed wait the child is reaped.
  std::expected<ExitStatus, ProcessError> wait();

  // Standard error collected so far (stderr_mode Pipe).
  const std::string& stderr_text() const { return err_; }

 private:
  friend std::expected<Output, ProcessError> run(const Command& command);
  using Clock = std::chrono::steady_clock;
  Child() = default;
  void reap_after_kill() noexcept;
  // How long the next poll may wait with output due by `silent_until`.
  int poll_wait(Clock::time_point silent_until) const;
  // When the wait must end now (a stop request, the deadline, the silence):
  // the child killed and reaped, and the error to return.
  std::optional<ProcessError> ended(Clock::time_point silent_until);

  pid_t pid_ = -1;
  bool reaped_ = true;
  std::chrono::milliseconds inactivity_{0};
  std::chrono::milliseconds deadline_{0};
  Clock::time_point ends_ = Clock::time_point::max();
  fs::UniqueFd stdin_, stdout_, stderr_;
  std::string err_;
};

// Writes all of `bytes` to `fd` (blocking), with SIGPIPE blocked on this
// thread for the duration and a SIGPIPE raised by these writes discarded, so a
// closed reader gives EPIPE. Returns the errno of the first failed write.
std::expected<void, int> write_all(int fd, std::string_view bytes);

}  // namespace vesk_core::process
