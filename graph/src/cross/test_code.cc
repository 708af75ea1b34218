// Nodes that only test code declares.
#include "vesk/graph/cross/test_code.h"

#include <optional>
#include <string_view>

#include "vesk/code_domain/position_text.h"
#include "vesk/code_domain/test_paths.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/cross/host.h"

namespace vesk_graph::test_code {

namespace {

namespace ct = vesk_core::cell_type;

// The file a cell places its node in, when it names one.
std::optional<std::string_view> file_of(const vesk_core::Cell& cell) {
  if (cell.kind != ct::POSITION && cell.kind != ct::ENDPOINT_HIT && cell.kind != ct::ROUTE_METHOD) return std::nullopt;
  // A JSON payload is settled here, whether or not it has a file field. Plain text is read for
  // positions only.
  if (cell.payload.kind == vesk_core::PayloadKind::Json) return resolvers::host::str_field(cell.payload.data, "file");
  if (cell.kind == ct::POSITION && cell.payload.kind == vesk_core::PayloadKind::Text)
    if (auto pos = vesk_code_domain::read_text_position(cell.payload.data)) return pos->file;
  return std::nullopt;
}

// The at argument turns an element into a cell, so one body serves spans of cells and of pointers.
// One file outside the tests settles the answer as false. Cells that name no file are passed over,
// and if none names a file the answer is false too.
template <class Cells, class At, class IsTest>
bool only_in_tests_with(const Cells& cells, At at, const IsTest& is_test) {
  bool named = false;
  for (const auto& entry : cells) {
    const auto file = file_of(at(entry));
    if (!file || file->empty()) continue;
    if (!is_test(*file)) return false;
    named = true;
  }
  return named;
}

bool is_test_file(std::string_view file) { return vesk_code_domain::is_test_path(file).has_value(); }

}  // namespace

TestFiles::TestFiles(std::optional<vesk_code_domain::vesk_config::TestPaths> declared, Projects projects)
    : declared_(std::move(declared)), projects_(std::move(projects)) {
  // Reads the member, because the parameter has been moved from. The flag spares files the project
  // walk when no project is a test project.
  for (const auto& p : projects_) test_projects_ = test_projects_ || p.second;
}

bool TestFiles::operator()(std::string_view file) const {
  return is_test_file(file) || (declared_ && declared_->matches(file)) || (test_projects_ && in_test_project(file));
}

// The longest project directory that holds the file decides. With app as false and app/e2e as
// true, app/e2e/x.ts is in a test project, while app/e2ex.ts falls back to app because the next
// character must be a slash. An empty directory holds every file.
bool TestFiles::in_test_project(std::string_view file) const {
  const std::pair<std::string, bool>* best = nullptr;
  for (const auto& p : projects_) {
    const bool under = p.first.empty() || (file.size() > p.first.size() && file.starts_with(p.first) &&
                                           file[p.first.size()] == '/');
    if (under && (best == nullptr || p.first.size() > best->first.size())) best = &p;
  }
  return best != nullptr && best->second;
}

// The pointers are dereferenced unchecked, so none may be null.
bool only_in_tests(std::span<const vesk_core::Cell* const> cells) {
  return only_in_tests_with(cells, [](const vesk_core::Cell* c) -> const vesk_core::Cell& { return *c; }, is_test_file);
}

bool only_in_tests(std::span<const vesk_core::Cell> cells) {
  return only_in_tests_with(cells, [](const vesk_core::Cell& c) -> const vesk_core::Cell& { return c; }, is_test_file);
}

bool only_in_tests(std::span<const vesk_core::Cell> cells, const TestFiles& files) {
  return only_in_tests_with(cells, [](const vesk_core::Cell& c) -> const vesk_core::Cell& { return c; }, files);
}

std::size_t drop_test_sites(std::vector<vesk_core::Cell>& cells, const TestFiles& files) {
  bool test = false, code = false;
  for (const auto& c : cells) {
    const auto file = file_of(c);
    if (!file || file->empty()) continue;
    (files(*file) ? test : code) = true;
  }
  // Sites are dropped only from a mixed list. A node placed in tests alone keeps its cells, and a
  // mixed one keeps its other files and the cells that name no file.
  if (!test || !code) return 0;
  return std::erase_if(cells, [&files](const vesk_core::Cell& c) {
    const auto file = file_of(c);
    return file && !file->empty() && files(*file);
  });
}

}  // namespace vesk_graph::test_code
