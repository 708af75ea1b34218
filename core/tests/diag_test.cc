/*
 * Tests debug switches read from the environment and diagnostic lines written to stderr. The
 * switch tests set variables and compare the answers under two rules, relying on a variable's
 * first reading being kept for the process. The line tests point descriptor 2 at a file or a pipe,
 * write through diag_line, restore the saved descriptor, and then check the captured bytes.
 */
#include "vesk/core/diag.h"
#include "vesk/core/diag_hold.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/temp_dir.h"

namespace vd = vesk_core::diag;

TEST(Diag, SwitchRules) {
  struct Case {
    const char* value;  // nullptr: unset
    bool exactly_one, non_empty_not_zero;
  };
  // The lone 0xFF byte is neither empty nor "0", yet both rules are expected to answer false for
  // it.
  const Case cases[] = {
      {nullptr, false, false}, {"1", true, true},    {"0", false, false},   {"", false, false},
      {"true", false, true},   {"11", false, true},  {"1 ", false, true},   {"00", false, true},
      {"\xff", false, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each case needs its own variable name, since a reused one would answer with the value read
    // first.
    const std::string var = "VESK_DIAGTEST" + std::to_string(i++) + "_DEBUG";
    if (c.value) ::setenv(var.c_str(), c.value, 1);
    EXPECT_EQ(vd::debug_switch(var, vd::SwitchRule::ExactlyOne), c.exactly_one) << var;
    EXPECT_EQ(vd::debug_switch(var, vd::SwitchRule::NonEmptyNotZero), c.non_empty_not_zero) << var;
  }
}

TEST(Diag, ReadOncePerProcess) {
  ::setenv("VESK_DIAGONCE_DEBUG", "1", 1);
  EXPECT_TRUE(vd::debug_switch("VESK_DIAGONCE_DEBUG", vd::SwitchRule::ExactlyOne));
  ::setenv("VESK_DIAGONCE_DEBUG", "0", 1);
  EXPECT_TRUE(vd::debug_switch("VESK_DIAGONCE_DEBUG", vd::SwitchRule::ExactlyOne));
  ASSERT_TRUE(vd::env_once("VESK_DIAGONCE_DEBUG").has_value());
  EXPECT_EQ(*vd::env_once("VESK_DIAGONCE_DEBUG"), "1");
  ::unsetenv("VESK_DIAGONCE_DEBUG");
}

// Lines written concurrently from many threads come out whole.
TEST(Diag, LinesDoNotInterleave) {
  const vesk_test::TempDir tmp;
  const std::filesystem::path path = tmp.path / "stderr.txt";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // Flushed before the switch so that text already buffered does not land in the captured file.
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  constexpr int kThreads = 8, kLines = 200;
  {
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([t] {
        // Each thread repeats its own letter 3000 times, so bytes from another thread would show
        // up in the comparison.
        const std::string line = "[test] thread=" + std::to_string(t) + " " + std::string(3000, 'a' + t);
        for (int i = 0; i < kLines; ++i) vd::diag_line(line);
      });
    // Joining first makes the line below the final one in the file.
    for (auto& th : ts) th.join();
  }
  vd::diag_line("[test] last\n");  // an existing newline is not doubled
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fd);
  std::ifstream in(path);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    if (line == "[test] last") continue;
    ASSERT_EQ(line.rfind("[test] thread=", 0), 0u) << line.substr(0, 40);
    // The prefix "[test] thread=" is 14 characters, so index 14 holds the thread number; one digit
    // is enough only while kThreads is at most 10.
    const int t = line[14] - '0';
    EXPECT_EQ(line, "[test] thread=" + std::to_string(t) + " " + std::string(3000, 'a' + t));
  }
  // 8 threads times 200 lines, plus the last one, makes 1601.
  EXPECT_EQ(count, kThreads * kLines + 1);
}

// Lines written while lines are held come out together when the outermost
// hold ends, in order, and not before; past the hold's window a line goes out
// at once with those held before it; with no hold a line is written at once.
TEST(Diag, HeldLinesComeOutTogetherAtTheOutermostEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  // Drains what has reached the pipe so far. The zero poll timeout matters because the write end
  // stays open, so a read on an empty pipe would block instead of reporting the end.
  auto pending = [&] {
    std::string got;
    char buf[256];
    while (true) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) break;
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  };
  constexpr std::chrono::hours kLong{24};
  // Captured here and compared only after stderr is restored.
  std::string at_inner_end, at_outer_end, unheld, past_window;
  {
    const vd::HeldLines outer(kLong);
    vd::diag_line("[test] one");
    {
      // An inner hold's own window does not count.
      const vd::HeldLines inner(std::chrono::milliseconds{0});
      vd::diag_line("[test] two\n");
    }
    at_inner_end = pending();
    vd::diag_line("[test] three");
  }
  at_outer_end = pending();
  vd::diag_line("[test] four");
  unheld = pending();
  {
    // A zero window has already passed when the line is written, so it must arrive while the hold
    // is still alive.
    const vd::HeldLines closed(std::chrono::milliseconds{0});
    vd::diag_line("[test] five");
    past_window = pending();
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(at_inner_end, "");
  EXPECT_EQ(at_outer_end, "[test] one\n[test] two\n[test] three\n");
  EXPECT_EQ(unheld, "[test] four\n");
  EXPECT_EQ(past_window, "[test] five\n");
}
