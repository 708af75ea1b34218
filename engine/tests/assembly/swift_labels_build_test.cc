// Swift calls through a whole build: a call binds only to a declaration whose
// argument labels match it, and a private or fileprivate declaration only to
// calls in its own file.
#include "fixtures/temp_dir.h"
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "assembly/build_checks.h"
#include "vesk/core/vocabulary.h"

namespace swift_labels_build_test {
namespace {

TEST(SwiftLabelsBuild, CallsBindByLabelsAndFilePrivacy) {
  vesk_test::TempDir d;
  const auto app = d.path / "Sources" / "App";
  // filter(_:) is the library's: the call inside filter(by:) is no self-loop.
  vesk_test::write_file(app / "QueryBuilder+URL.swift",
                        "extension QueryBuilder {\n"
                        "    func filter(by url: URL) -> Self {\n        filter(\\.$url == url.absoluteString)\n    }\n"
                        "    func recent(by url: URL) -> Self {\n        filter(by: url)\n    }\n}\n");
  vesk_test::write_file(app / "String+Buffer.swift",
                        "extension String {\n    fileprivate init(buffer: ByteBuffer) { self.init() }\n"
                        "    fileprivate func trimmedLine() -> String { self }\n"
                        "    func firstLine() -> String { trimmedLine() }\n}\n");
  vesk_test::write_file(app / "Greeting.swift",
                        "extension String {\n    init(greeting name: String) {\n"
                        "        self.init(buffer: ByteBuffer(string: name))\n    }\n"
                        "    func greet() -> String { trimmedLine() }\n}\n");
  const std::vector<std::string> paths = {d.path.string()};
  const auto built = vesk_test::build_captured(paths);
  ASSERT_TRUE(built.result) << built.result.error();
  std::set<std::string> calls;
  for (const auto& g : built.result->graph.repos)
    for (const auto& e : g.edges)
      if (e.category == vesk_core::edge_category::CALLS) calls.insert(g.nav.qnames.at(e.from) + " -> " + g.nav.qnames.at(e.to));
  EXPECT_EQ(calls, (std::set<std::string>{"Sources::App::QueryBuilder::recent -> Sources::App::QueryBuilder::filter",
                                          "Sources::App::String::firstLine -> Sources::App::String::trimmedLine"}));
}

}  // namespace
}  // namespace swift_labels_build_test
