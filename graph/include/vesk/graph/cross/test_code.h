#pragma once
// Nodes that only test code declares: a request a test makes (a fetch in a
// spec file, a test helper's http.Get) or a route of a test's mock server.
// They are not part of the system: the HTTP resolver pairs a test's request
// only inside its own repository and project and a mock server's route with
// no request, and the service map draws no link between services for them.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/config.h"
#include "vesk/core/ids.h"

namespace vesk_graph::test_code {

// Which files of one repository hold test code: the test paths (a test
// file name, a file under a test folder), the files its overlay declares
// tests (`[walk] tests`), and the files of a project that marks itself a
// test project (the nearest project above a file decides). The one answer
// every step asks that drops or scopes test code by its file; a default one
// knows the test paths alone.
class TestFiles {
 public:
  // (folder, whether its project marks a test project); "" for the top.
  using Projects = std::vector<std::pair<std::string, bool>>;

  TestFiles() = default;
  TestFiles(std::optional<vesk_code_domain::vesk_config::TestPaths> declared, Projects projects);

  bool operator()(std::string_view file) const;
  // Whether the repository marks test files beyond their paths (declared
  // patterns or a test project).
  bool beyond_paths() const { return declared_.has_value() || test_projects_; }
  const std::optional<vesk_code_domain::vesk_config::TestPaths>& declared() const { return declared_; }
  // Whether the file lies in a test project (its nearest project is one).
  bool in_test_project(std::string_view file) const;

 private:
  std::optional<vesk_code_domain::vesk_config::TestPaths> declared_;
  Projects projects_;
  bool test_projects_ = false;
};

// Whether every file the cells name (the "file" of POSITION, ENDPOINT_HIT and
// ROUTE_METHOD cells) is a test path, and at least one file is named.
bool only_in_tests(std::span<const vesk_core::Cell* const> cells);
bool only_in_tests(std::span<const vesk_core::Cell> cells);
// The same with the test files `files` tells.
bool only_in_tests(std::span<const vesk_core::Cell> cells, const TestFiles& files);

// When the cells name a test path and a file that is none, the cells that
// name a test path are removed (the code's declaration of a route is the
// route, whatever a test's mock server registers under the same name).
// Returns how many were removed.
std::size_t drop_test_sites(std::vector<vesk_core::Cell>& cells, const TestFiles& files = {});

}  // namespace vesk_graph::test_code
