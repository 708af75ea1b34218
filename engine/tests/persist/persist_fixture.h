/*
 * Sets up what a persistence test saves and reads back what the save left on disk. Files move as
 * raw bytes, so a comparison sees line feeds unchanged, and a file's modification time tells
 * whether a second save touched it. Printed lines are checked by running the save under capture
 * and searching the text.
 */
#pragma once
// Shared helpers of the persistence tests: scratch directories, files, a small
// hand-made graph and environment switches.
#include "fixtures/edges.h"
#include "fixtures/temp_dir.h"
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/types.h"

namespace persist_fixture {

namespace stdfs = std::filesystem;

using vesk_test::TempDir;

inline void write(const stdfs::path& p, std::string_view text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline std::string slurp(const stdfs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline timespec mtime(const stdfs::path& p) {
  // Zeroed first, so a failing lstat yields time 0. A symbolic link reports its own time, not its
  // target's.
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mtim;
}

inline bool same_time(timespec a, timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Sets a variable for one scope. The destructor unsets it and does not bring back an earlier
// value. The name is kept as a pointer, so it must outlive the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~EnvVar() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// One repository graph of a few nodes and edges.
inline vesk_graph::types::RepoGraph tiny_repo(std::uint64_t repo, std::uint64_t seed) {
  vesk_graph::types::RepoGraph g;
  g.repo = vesk_core::RepoId{repo};
  for (std::uint64_t i = 0; i < 3; ++i) {
    vesk_core::Node n;
    // Seed 1 gives ids 100, 101 and 102, so graphs with different seeds share no node id.
    n.id = vesk_core::NodeId{seed * 100 + i};
    n.repo = g.repo;
    g.nodes.push_back(n);
    g.nav.qnames[n.id] = "m::n" + std::to_string(seed * 100 + i);
    g.nav.kinds[n.id] = vesk_core::node_kind::FUNCTION;
  }
  g.edges.push_back(vesk_test::edge(seed * 100, seed * 100 + 1, vesk_core::edge_category::CALLS));
  return g;
}

// Runs `f` with standard error captured; returns what it printed.
template <class F>
std::string stderr_of(F&& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

inline bool has(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace persist_fixture
