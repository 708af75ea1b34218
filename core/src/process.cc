/*
 * Runs child programs with piped or null standard streams and limits how long they may run or stay
 * quiet. Child::spawn starts the process and keeps this side's pipe ends; the caller then streams
 * stdout through read() and finishes with wait(), or lets run() do the whole exchange. The polling
 * loops share one shape: ended() checks for a stop request, the deadline and silence, then poll()
 * sleeps no longer than poll_wait() allows, and stream traffic renews the silence limit. pid_ and
 * reaped_ record whether a process still needs a kill and a waitpid, which the destructor performs
 * if nothing else has.
 */
#include "vesk/core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "vesk/core/interrupt.h"

extern char** environ;

namespace vesk_core::process {
namespace {

using Clock = std::chrono::steady_clock;
using fs::UniqueFd;

ProcessError sys_error(ProcessError::Kind kind, int err) { return ProcessError{kind, err, std::strerror(err)}; }

ProcessError timeout_error(std::chrono::milliseconds inactivity) {
  return ProcessError{ProcessError::Kind::Timeout, 0, fmt::format("timed out after {}s", seconds_text(inactivity))};
}

using fs::nul_free;

// The spawn call takes C strings, so an embedded NUL would silently cut a value short: "a\0b"
// would arrive as "a". Names in env_unset are left out because they are only compared and never
// passed on.
bool command_nul_free(const Command& c) {
  if (!nul_free(c.program)) return false;
  for (const auto& a : c.args)
    if (!nul_free(a)) return false;
  for (const auto& [name, value] : c.env_set)
    if (!nul_free(name) || !nul_free(value)) return false;
  return true;
}

// SIGPIPE blocked on the calling thread while alive; a SIGPIPE that the
// guarded writes raised (pending on this thread, not pending before) is taken
// off again before the old mask returns, so it is never delivered.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    sigset_t pending;
    // sigpending also reports a SIGPIPE that was waiting before the guard; remembering it keeps
    // the destructor from swallowing a signal the guarded writes did not cause.
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() {
    sigset_t pending;
    if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      // A zero timeout makes sigtimedwait return at once even if the signal has gone in the
      // meantime.
      const timespec zero{};
      while (sigtimedwait(&set_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  // The saved mask belongs to one thread and must be restored exactly once, on that same thread,
  // so the guard cannot be copied.
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t set_, old_;
  bool was_pending_ = false;
};

struct PipePair {
  UniqueFd read, write;
};

std::expected<PipePair, ProcessError> make_pipe() {
  int fds[2];
  // O_CLOEXEC makes the original descriptors vanish at exec while the dup2 copies on 0, 1 and 2
  // survive. A child that kept the write end of its own stdin would never see end of file there.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(sys_error(ProcessError::Kind::Spawn, errno));
  return PipePair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Matches a whole variable name: for "PATH", the entry "PATH=/bin" has '=' at index 4 and matches,
// while "PATHEXT=x" has 'E' there and does not.
bool name_is(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry[name.size()] == '=' && entry.substr(0, name.size()) == name;
}

// This process's environment with the command's removals and settings applied.
std::vector<std::string> child_environment(const Command& c) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool drop = false;
    // Inherited entries that are about to be set again are dropped too, so the child does not get
    // an old and a new value for one name.
    for (const auto& [name, value] : c.env_set) drop = drop || name_is(entry, name);
    for (const auto& name : c.env_unset) drop = drop || name_is(entry, name);
    if (!drop) env.emplace_back(entry);
  }
  for (const auto& [name, value] : c.env_set) {
    bool removed = false;
    // A name in both lists ends up absent: removal wins over setting.
    for (const auto& gone : c.env_unset) removed = removed || gone == name;
    if (!removed) env.push_back(name + "=" + value);
  }
  return env;
}

// Builds the null-terminated array that exec-style calls expect, so three strings give four
// pointers. The pointers lead into the strings themselves, so texts must outlive the result and
// stay unmodified.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Owns the spawn attribute and file-action objects for one spawn.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Decodes a waitpid status: a normal exit with 3 gives exited and code 3, and a death by SIGKILL
// leaves exited unset and gives signal 9.
ExitStatus status_of(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.exited = true;
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
  }
  return s;
}

// Reads what is available on `fd` into `sink` (nullptr drops it). False at
// the end of the stream or on an error other than an interruption.
bool drain_some(UniqueFd& fd, std::string* sink, int& err) {
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      if (sink != nullptr) sink->append(buf, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;
    err = errno;
    return false;
  }
}

}  // namespace

std::string seconds_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  // Whole seconds print without a fraction: 2000 ms gives "2" and 1500 ms gives "1.5".
  return ms % 1000 == 0 ? fmt::format("{}", ms / 1000) : fmt::format("{:g}", static_cast<double>(ms) / 1000.0);
}

std::string ExitStatus::describe() const {
  if (exited) return fmt::format("exit status: {}", code);
  const char* name = ::strsignal(signal);
  return fmt::format("signal: {} ({})", signal, name != nullptr ? name : "unknown signal");
}

std::expected<Child, ProcessError> Child::spawn(const Command& c) {
  if (!command_nul_free(c)) return std::unexpected(sys_error(ProcessError::Kind::Spawn, EINVAL));
  Child child;
  child.inactivity_ = c.inactivity;
  child.deadline_ = c.deadline;
  SpawnSetup setup;
  PipePair in, out, err;

  // Prepares one standard stream. In null mode the pair stays empty, so the matching Child stream
  // is empty as well and the polling loops skip it. File actions run in the child in the order
  // they were added, so the three streams are in place before any later closing of descriptors
  // from 3 up.
  auto wire = [&](Stdio mode, int target, bool child_reads, PipePair& pair) -> std::expected<void, ProcessError> {
    if (mode == Stdio::Null) {
      posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
      return {};
    }
    auto p = make_pipe();
    if (!p) return std::unexpected(p.error());
    pair = std::move(*p);
    posix_spawn_file_actions_adddup2(&setup.actions, child_reads ? pair.read.get() : pair.write.get(), target);
    return {};
  };
  if (auto ok = wire(c.stdin_mode, 0, true, in); !ok) return std::unexpected(ok.error());
  if (auto ok = wire(c.stdout_mode, 1, false, out); !ok) return std::unexpected(ok.error());
  if (auto ok = wire(c.stderr_mode, 2, false, err); !ok) return std::unexpected(ok.error());
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Nothing of this process's but the three streams reaches the program,
  // including descriptors another thread opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif

  // A process group of its own (a kill reaches its helpers); no blocked
  // signals and the default SIGPIPE, whatever the host chose for itself.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so clearing the mask alone would not bring back
  // the default action.
  sigaddset(&defaults, SIGPIPE);
  // Group 0 means a new group whose id equals the child's pid; kill() depends on this when it
  // signals -pid_.
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  // Each attribute takes effect only if its flag is set here.
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text;
  argv_text.reserve(c.args.size() + 1);
  argv_text.push_back(c.program);
  argv_text.insert(argv_text.end(), c.args.begin(), c.args.end());
  std::vector<std::string> env_text = child_environment(c);
  // These arrays point into argv_text and env_text, which must not change before the spawn call
  // below.
  std::vector<char*> argv = pointers(argv_text);
  std::vector<char*> envp = pointers(env_text);

  pid_t pid = -1;
  // A bare name is searched for along this process's PATH, not a PATH set for the child; a name
  // with a slash is used as a path.
  const int rc = c.program.find('/') == std::string::npos
                     ? ::posix_spawnp(&pid, c.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data())
                     : ::posix_spawn(&pid, c.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  // The posix_spawn functions return the error number directly instead of setting errno.
  if (rc != 0) return std::unexpected(sys_error(rc == ENOENT ? ProcessError::Kind::NotFound : ProcessError::Kind::Spawn, rc));
  child.pid_ = pid;
  // From here on the object owes the process a waitpid, and its destructor kills the process if
  // wait() has not collected it.
  child.reaped_ = false;
  // The deadline counts from the spawn, across all later calls; zero or less leaves ends_ at its
  // initial value.
  if (c.deadline.count() > 0) child.ends_ = Clock::now() + c.deadline;
  // Only this side's ends are kept. The child's ends close with the local pairs on return, without
  // which stdout and stderr would never reach end of file here.
  child.stdin_ = std::move(in.write);
  child.stdout_ = std::move(out.read);
  child.stderr_ = std::move(err.read);
  return child;
}

// The source is left with pid -1 and marked as reaped, so its destructor neither signals nor waits
// for the process that moved.
Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      reaped_(std::exchange(o.reaped_, true)),
      inactivity_(o.inactivity_),
      deadline_(o.deadline_),
      ends_(o.ends_),
      stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_)),
      err_(std::move(o.err_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // The process held so far is ended first; overwriting pid_ would otherwise leave it running
    // with nobody to reap it.
    if (!reaped_) reap_after_kill();
    pid_ = std::exchange(o.pid_, -1);
    reaped_ = std::exchange(o.reaped_, true);
    inactivity_ = o.inactivity_;
    deadline_ = o.deadline_;
    ends_ = o.ends_;
    stdin_ = std::move(o.stdin_);
    stdout_ = std::move(o.stdout_);
    stderr_ = std::move(o.stderr_);
    err_ = std::move(o.err_);
  }
  return *this;
}

Child::~Child() {
  if (!reaped_) reap_after_kill();
}

void Child::kill() noexcept {
  // The negative pid addresses the whole group. Once the process is reaped its pid may be reused,
  // so no signal is sent after that.
  if (!reaped_ && pid_ > 0) ::kill(-pid_, SIGKILL);
}

// Blocks until the process is collected, which SIGKILL keeps short because it cannot be caught.
// The streams are closed and the exit status is discarded, so a later wait() reports ECHILD; text
// already in err_ stays.
void Child::reap_after_kill() noexcept {
  kill();
  stdin_ = {};
  stdout_ = {};
  stderr_ = {};
  int raw;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

int Child::poll_wait(Clock::time_point silent_until) const {
  const Clock::time_point now = Clock::now();
  // Short slices, so that a stop request is seen while the child is quiet.
  const Clock::time_point until = std::min({silent_until, ends_, now + interrupt::kPollEvery});
  if (until <= now) return 0;
  // Rounds up: with 0.4 ms left, rounding down would give 0 and the loop would spin until the
  // limit passed.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
}

// Decides whether waiting must stop, with a stop request ahead of the deadline and the deadline
// ahead of silence. When it returns a reason, the child has already been killed and reaped. Unlike
// the deadline, a zero inactivity does not mean unlimited: it has passed by the first check.
std::optional<ProcessError> Child::ended(Clock::time_point silent_until) {
  std::optional<ProcessError> why;
  if (interrupt::check()) {
    why = ProcessError{ProcessError::Kind::Interrupted, 0, "interrupted"};
  } else {
    const Clock::time_point now = Clock::now();
    if (now >= ends_)
      why = ProcessError{ProcessError::Kind::Deadline, 0,
                         fmt::format("still running after {}s", seconds_text(deadline_))};
    else if (now >= silent_until)
      why = timeout_error(inactivity_);
  }
  if (why) reap_after_kill();
  return why;
}

std::expected<std::size_t, ProcessError> Child::read(char* buf, std::size_t size) {
  // Silence is measured afresh in each call, so time the caller spends between reads counts only
  // towards the deadline.
  auto silent_until = Clock::now() + inactivity_;
  while (stdout_) {
    std::array<pollfd, 2> fds{pollfd{stdout_.get(), POLLIN, 0}, pollfd{stderr_.get(), POLLIN, 0}};
    // Once stderr has ended its slot holds no valid descriptor, so poll() is given the first slot
    // only.
    const nfds_t n = stderr_ ? 2 : 1;
    if (auto stop = ended(silent_until)) return std::unexpected(std::move(*stop));
    const int ready = ::poll(fds.data(), n, poll_wait(silent_until));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(ProcessError::Kind::Io, errno));
    }
    if (ready == 0) continue;  // the bounds are checked at the top
    // Stderr is collected into err_ along the way; otherwise a child with much to say there would
    // block on a full pipe and stdout would stall. Any revents bit counts, since a hangup can
    // arrive without POLLIN and is then seen by the read.
    if (n == 2 && fds[1].revents != 0) {
      int e = 0;
      if (!drain_some(stderr_, &err_, e)) stderr_ = {};
      silent_until = Clock::now() + inactivity_;
    }
    if (fds[0].revents == 0) continue;
    for (;;) {
      const ssize_t got = ::read(stdout_.get(), buf, size);
      if (got > 0) return static_cast<std::size_t>(got);
      if (got == 0) {
        // With stdout_ closed, further calls skip the loop and return 0 again.
        stdout_ = {};
        return 0;
      }
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(ProcessError::Kind::Io, errno));
    }
  }
  return 0;
}

std::expected<ExitStatus, ProcessError> Child::wait() {
  if (reaped_) return std::unexpected(sys_error(ProcessError::Kind::Io, ECHILD));
  // A child that reads its input to the end can only finish once this side has closed it.
  stdin_ = {};
  auto silent_until = Clock::now() + inactivity_;
  // 1. The streams to their ends: output nobody reads is dropped, so the
  //    child never blocks on a full pipe.
  while (stdout_ || stderr_) {
    std::array<pollfd, 2> fds{};
    std::array<UniqueFd*, 2> owners{};
    nfds_t n = 0;
    for (UniqueFd* fd : {&stdout_, &stderr_})
      if (*fd) {
        fds[n] = pollfd{fd->get(), POLLIN, 0};
        owners[n++] = fd;
      }
    // A stream ends only when the last holder of its write end closes it, so a helper that keeps
    // stdout open holds wait() here until it lets go or a limit strikes.
    if (auto stop = ended(silent_until)) return std::unexpected(std::move(*stop));
    const int ready = ::poll(fds.data(), n, poll_wait(silent_until));
    if (ready < 0 && errno != EINTR) {
      // Saved first, because the kill and waitpid calls may change errno.
      const int e = errno;
      reap_after_kill();
      return std::unexpected(sys_error(ProcessError::Kind::Io, e));
    }
    // An interrupted or timed-out poll has ready at -1 or 0, and the loop body is then skipped.
    for (nfds_t i = 0; ready > 0 && i < n; ++i) {
      if (fds[i].revents == 0) continue;
      int e = 0;
      if (!drain_some(*owners[i], owners[i] == &stderr_ ? &err_ : nullptr, e)) *owners[i] = {};
      silent_until = Clock::now() + inactivity_;
    }
  }
  // 2. The exit, polled with a growing pause: the streams have ended, so a
  //    well-behaved child is gone or about to go.
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    int raw = 0;
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status_of(raw);
    }
    if (r < 0 && errno != EINTR) {
      const int e = errno;
      reaped_ = true;  // nothing left to reap (ECHILD: the host reaps its children itself)
      return std::unexpected(sys_error(ProcessError::Kind::Io, e));
    }
    // silent_until is no longer renewed in this phase: a child that closed its streams but keeps
    // running is killed once the inactivity limit since its last output has passed.
    if (auto stop = ended(silent_until)) return std::unexpected(std::move(*stop));
    std::this_thread::sleep_for(pause);
    // The pause runs 50, 100, 200 µs and so on; 12.8 ms is still below the bound and doubles once
    // more, so it settles at 25.6 ms.
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

std::expected<Output, ProcessError> run(const Command& command) {
  auto spawned = Child::spawn(command);
  if (!spawned) return std::unexpected(spawned.error());
  Child& child = *spawned;
  Output result;
  UniqueFd in = child.take_stdin();
  std::string_view input = command.input;
  // With nothing to send, closing at once gives the child end of file instead of a wait for input.
  if (in && input.empty()) in = {};
  // POLLOUT promises only some room, and a blocking write of a larger input would wait for the
  // child while the child waits for its output to be read. The flag affects only this end of the
  // pipe.
  if (in) ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
  {
    SigpipeBlock guard;  // writes into a child that quit fail with EPIPE
    auto silent_until = Clock::now() + command.inactivity;
    // The input and both outputs at once, so neither side waits on a full pipe.
    while (in || child.stdout_) {
      std::array<pollfd, 3> fds{};
      nfds_t n = 0;
      // Open streams are packed to the front, so positions shift: once the input is done, stdout
      // moves to slot 0 and stderr to slot 1. An index of -1 marks a stream that was not polled
      // this round.
      const int in_at = in ? static_cast<int>(n) : -1;
      if (in) fds[n++] = pollfd{in.get(), POLLOUT, 0};
      const int out_at = child.stdout_ ? static_cast<int>(n) : -1;
      if (child.stdout_) fds[n++] = pollfd{child.stdout_.get(), POLLIN, 0};
      const int err_at = child.stderr_ ? static_cast<int>(n) : -1;
      if (child.stderr_) fds[n++] = pollfd{child.stderr_.get(), POLLIN, 0};
      if (auto stop = child.ended(silent_until)) return std::unexpected(std::move(*stop));
      const int ready = ::poll(fds.data(), n, child.poll_wait(silent_until));
      if (ready < 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        child.reap_after_kill();
        return std::unexpected(sys_error(ProcessError::Kind::Io, e));
      }
      if (ready == 0) continue;
      if (in_at >= 0 && fds[in_at].revents != 0) {
        const ssize_t w = ::write(in.get(), input.data(), input.size());
        // Partial writes are normal: if 65536 of 100000 bytes are taken, 34464 stay for the next
        // round.
        if (w > 0) input.remove_prefix(static_cast<std::size_t>(w));
        // Closing after the last byte signals end of input. A failed write is not reported as an
        // error; the child's output and exit status are still collected.
        if ((w < 0 && errno != EINTR && errno != EAGAIN) || input.empty()) in = {};  // EPIPE: the child quit reading
        silent_until = Clock::now() + command.inactivity;
      }
      int e = 0;
      if (out_at >= 0 && fds[out_at].revents != 0) {
        if (!drain_some(child.stdout_, &result.out, e)) child.stdout_ = {};
        silent_until = Clock::now() + command.inactivity;
      }
      if (err_at >= 0 && fds[err_at].revents != 0) {
        if (!drain_some(child.stderr_, &child.err_, e)) child.stderr_ = {};
        silent_until = Clock::now() + command.inactivity;
      }
      if (e != 0) {
        child.reap_after_kill();
        return std::unexpected(sys_error(ProcessError::Kind::Io, e));
      }
    }
  }
  // The loop above may finish with stderr still open; wait() reads the rest into err_ before it
  // collects the exit.
  auto status = child.wait();
  if (!status) return std::unexpected(status.error());
  result.status = *status;
  // Taken only after wait(), which may still have appended to it.
  result.err = std::move(child.err_);
  return result;
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  // Lives until the write has returned, so a closed reader shows up as an error value instead of a
  // signal that could end the process.
  SigpipeBlock guard;
  return fs::write_all(fd, bytes);
}

}  // namespace vesk_core::process
