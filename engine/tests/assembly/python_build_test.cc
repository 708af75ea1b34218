// Python repositories through the whole build: imports bind with their rules
// and calls through them, and a FastAPI route pairs with a TypeScript fetch.
#include "fixtures/temp_dir.h"
#include "assembly/build_checks.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/driver.h"

namespace {

namespace stdfs = std::filesystem;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::NodeId;

// Same idea as pairing by path shape: the server calls its parameter user_id and the client calls
// it id, so a comparison that included the names would never match.
TEST(PythonPairing, FastApiRoutePairsWithTypeScriptFetch) {
  vesk_test::TempDir d;
  // The decorator supplies both method and path. The handler also calls a local function, which
  // must not disturb the pairing.
  vesk_test::write_file(d.path / "svc" / "app" / "main.py",
        "from fastapi import FastAPI\napp = FastAPI()\n\n"
        "@app.get('/api/users/{user_id}')\ndef get_user(user_id: int):\n    return load(user_id)\n\n"
        "def load(user_id):\n    return None\n");
  vesk_test::write_file(d.path / "web" / "src" / "users.ts",
        "export async function loadUser(id: string) {\n  return fetch(`/api/users/${id}`);\n}\n");
  const std::vector<std::string> paths = {(d.path / "web").string(), (d.path / "svc").string()};
  const auto built_r = vesk_test::build_captured(paths);
  const auto& r = built_r.result;
  const std::string& err = built_r.err;
  // Fatal, since r is dereferenced from here on.
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->parse_errors.empty());

  const auto pairs = vesk_test::http_pairs(*r);
  // The escaped bytes are a UTF-8 ellipsis, the neutral placeholder that replaces the variable in
  // the client's URL.
  const std::string endpoint = "endpoint:GET:/api/users/${\xE2\x80\xA6}";
  // The route side keeps its parameter name as written, while the endpoint side does not.
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{endpoint, "GET /api/users/{user_id}"}})) << err;
}

TEST(PythonBuild, ImportsBindAndCallsFollowThem) {
  vesk_test::TempDir d;
  const stdfs::path repo = d.path / "repo";
  // pkg has an empty __init__.py and a/b has none, so the imports have to bind both with and
  // without that marker file.
  vesk_test::write_file(repo / "pkg" / "__init__.py", "");
  vesk_test::write_file(repo / "pkg" / "sub.py", "def run():\n    pass\n");
  vesk_test::write_file(repo / "a" / "b" / "util.py", "def helper():\n    pass\n");
  // Two kinds of import in one file: the first names a module inside a package, the second names a
  // function in a sibling module reached by a relative path. Each is then used in a call.
  vesk_test::write_file(repo / "a" / "b" / "c.py",
        "from pkg import sub\nfrom .util import helper\n\ndef main():\n    helper()\n    sub.run()\n");
  const auto built_r = vesk_test::build_captured(std::vector<std::string>{repo.string()});
  const auto& r = built_r.result;
  const std::string& err = built_r.err;
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->graph.repos.size(), 1u);
  const auto& g = r->graph.repos[0];
  // (category, from, to, rule) of the edges leaving a::b::c and its function.
  std::vector<std::vector<std::string>> got;
  for (const auto& e : g.edges) {
    if (e.category != ec::IMPORTS && e.category != ec::CALLS) continue;
    const std::string from = g.nav.qnames.at(e.from);
    // The prefix takes in the module a::b::c and its function a::b::c::main, and leaves out edges
    // that start in the imported files.
    if (!from.starts_with("a::b::c")) continue;
    const auto ev = vesk_code_domain::evidence::Evidence::of(e);
    // Evidence and its rule are both optional; a missing one is recorded as an empty string, so it
    // shows in the comparison instead of being dereferenced.
    got.push_back({e.category == ec::IMPORTS ? "IMPORTS" : "CALLS", from, g.nav.qnames.at(e.to),
                   ev && ev->rule ? *ev->rule : ""});
  }
  std::sort(got.begin(), got.end());
  // The symbol import ends at the module a::b::util, not at the function; the function is reached
  // by the call. helper() goes through the imported name, and sub.run() through an attribute of
  // the imported module, hence the two different rules.
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{
                     {"CALLS", "a::b::c::main", "a::b::util::helper", "import_binding"},
                     {"CALLS", "a::b::c::main", "pkg::sub::run", "attribute"},
                     {"IMPORTS", "a::b::c", "a::b::util", "symbol"},
                     {"IMPORTS", "a::b::c", "pkg::sub", "submodule"},
                 }))
      << err;
}

}  // namespace
