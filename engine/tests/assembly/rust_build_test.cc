// Rust crates through the build: use trees bound through the crate index,
// re-exports settling over iterations, path, self and receiver calls, enum
// variant uses, and the Rust summary lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "assembly/build_checks.h"
#include "fixtures/temp_dir.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/core/vocabulary.h"

namespace rust_build_test {
namespace {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::NodeId;

// An edge in comparable text form. An empty emitter or rule means that the edge carried no such
// evidence.
struct RustEdge {
  std::string from, to, emitter, rule;
};

// Every edge of the one repository as (from qname, to qname, emitter, rule).
std::vector<RustEdge> rust_edges(const vesk_engine::assembly::GenerateResult& r, vesk_core::EdgeCategoryId category) {
  std::vector<RustEdge> out;
  for (const auto& g : r.graph.repos)
    for (const auto& e : g.edges) {
      if (e.category != category) continue;
      // A node without a qualified name becomes "?", so a nameless endpoint shows up as a failed
      // match in a test instead of a dereference of end().
      auto name = [&](NodeId n) {
        auto q = g.nav.qnames.find(n);
        return q == g.nav.qnames.end() ? std::string("?") : q->second;
      };
      const auto ev = vesk_code_domain::evidence::Evidence::of(e);
      // Evidence and its rule are both optional, so each is checked before it is read. An edge
      // without them is still listed, with empty strings.
      out.push_back({name(e.from), name(e.to), ev ? ev->emitter : "", ev && ev->rule ? *ev->rule : ""});
    }
  return out;
}

// Returns a copy of the first match in edge order. When several edges join the same pair, the
// rules of the later ones stay hidden, so a test that cares about a particular rule has to walk
// the list itself.
std::optional<RustEdge> rust_edge(const std::vector<RustEdge>& edges, std::string_view from, std::string_view to) {
  for (const auto& e : edges)
    if (e.from == from && e.to == to) return e;
  return std::nullopt;
}

// Server is declared in server.rs but implemented in handler.rs, and its field's type lives in
// net.rs. Resolving self.client.send() therefore needs facts from three files.
void write_cargo_fixture(const std::filesystem::path& root) {
  using vesk_test::write_file;
  write_file(root / "Cargo.toml", "[package]\nname = \"demo-app\"\nversion = \"0.1.0\"\n");
  write_file(root / "src/main.rs", R"(mod net;
mod a;
mod b;
mod server;
mod handler;
use crate::net::connect;

enum Color { Red, Green }

fn main() {
    connect();
    net::connect();
    let c = Color::Red;
}
)");
  write_file(root / "src/net.rs", R"(pub fn connect() {}
pub struct Client;
impl Client {
    pub fn send(&self) {}
}
)");
  // Thing sits in an inline module and is lifted to a by the pub use, so the import in b.rs has to
  // pass through one re-export to reach it.
  write_file(root / "src/a.rs", R"(pub mod inner {
    pub struct Thing;
}
pub use inner::Thing;
)");
  write_file(root / "src/b.rs", "use crate::a::Thing;\n");
  write_file(root / "src/server.rs", R"(use crate::net::Client;
pub struct Server {
    client: Client,
}
)");
  write_file(root / "src/handler.rs", R"(use crate::server::Server;
impl Server {
    fn run(&self) {
        self.helper();
        self.client.send();
    }
    fn helper(&self) {}
}
)");
}

TEST(RustBuild, CrateUsesPathsSelfAndReceiverCallsBind) {
  vesk_test::TempDir dir;
  write_cargo_fixture(dir.path);
  const std::vector<std::string> paths{dir.path.string()};
  // r is the build result and err the text captured during the build. The summary lines are
  // searched for in err, which also serves as the failure message.
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->parse_errors.empty());

  const auto imports = rust_edges(*r, ec::IMPORTS);
  const auto main_net = rust_edge(imports, "src::main", "src::net");
  ASSERT_TRUE(main_net) << err;
  EXPECT_EQ(main_net->emitter, "graph:rust_paths");
  EXPECT_EQ(main_net->rule, "crate");
  // main.rs both declares mod net and imports from it. Counting the matches, each adding 0 or 1,
  // proves that this leaves a single edge between the two files.
  std::size_t from_main_to_net = 0;
  for (const auto& e : imports) from_main_to_net += e.from == "src::main" && e.to == "src::net";
  EXPECT_EQ(from_main_to_net, 1u);

  const auto calls = rust_edges(*r, ec::CALLS);
  const auto bare = rust_edge(calls, "src::main::main", "src::net::connect");
  ASSERT_TRUE(bare) << err;
  // main reaches connect twice, once bare and once as net::connect(). Both calls give the same
  // endpoints, so the rules of all matching edges are gathered, and the "child" rule of the path
  // form is accepted wherever it stands.
  std::vector<std::string> rules;
  for (const auto& e : calls)
    if (e.from == "src::main::main" && e.to == "src::net::connect") rules.push_back(e.rule);
  EXPECT_NE(std::find(rules.begin(), rules.end(), "child"), rules.end()) << err;

  // The method names follow the file that holds the impl, so they start with src::handler although
  // the struct is declared in src::server.
  const auto self_call = rust_edge(calls, "src::handler::Server::run", "src::handler::Server::helper");
  ASSERT_TRUE(self_call) << err;
  EXPECT_EQ(self_call->rule, "self_method");
  EXPECT_EQ(self_call->emitter, "graph:rust_paths");
  const auto field_call = rust_edge(calls, "src::handler::Server::run", "src::net::Client::send");
  ASSERT_TRUE(field_call) << err;
  EXPECT_EQ(field_call->rule, "receiver_type");
  // The one cross-file field is client: it is read through self in handler.rs but declared in
  // server.rs.
  EXPECT_NE(err.find("[rust-recv] typed receivers via hook: impl_elsewhere=0 cross_file_self_field=1"),
            std::string::npos)
      << err;

  const auto uses = rust_edges(*r, ec::USES);
  const auto red = rust_edge(uses, "src::main::main", "src::main::Color::Red");
  ASSERT_TRUE(red) << err;
  EXPECT_EQ(red->rule, "enum_variant");

  // The single hop is b's import of Thing, which goes through a's pub use of inner::Thing.
  EXPECT_NE(err.find("reexport_hops=1"), std::string::npos) << err;
  EXPECT_NE(err.find("[rust-uses] scopes="), std::string::npos);
  // The inline module is a's inner, which holds a struct and no function. Color declares two
  // variants, but main names only Red, hence one use found and one bound.
  EXPECT_NE(err.find("[rust-items] inline_mods=1 fns_in_inline_mods=0 enum_variants=2 variant_uses=1/1"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[rust-paths] path calls resolved"), std::string::npos) << err;
}

// A re-export chain settles one link per round, each round seeing only the
// last one's tables: every link, and the use at its end, must still bind
// once the link before it has.
TEST(RustBuild, ReexportChainsSettleOneLinkPerRound) {
  vesk_test::TempDir dir;
  using vesk_test::write_file;
  write_file(dir.path / "Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n");
  // main imports from d, the far end of the chain d, c, b, a, so its two names can bind only after
  // the three files between have settled.
  write_file(dir.path / "src/main.rs", "mod a;\nmod b;\nmod c;\nmod d;\nuse crate::d::Thing;\nuse crate::d::Other;\n");
  write_file(dir.path / "src/a.rs", "pub struct Thing;\npub struct Plain;\n");
  write_file(dir.path / "src/b.rs", "pub use crate::a::Thing;\npub use crate::a::Plain as Other;\n");
  write_file(dir.path / "src/c.rs", "pub use crate::b::Thing;\npub use crate::b::Other;\n");
  write_file(dir.path / "src/d.rs", "pub use crate::c::Thing;\npub use crate::c::Other;\n");
  const std::vector<std::string> paths{dir.path.string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  // Four scopes import two names each, giving 8 bindings. The two in b point straight at a's
  // items; the other six, in c, d and main, go through a re-export. Only b renames, so alias is 1
  // even though Other travels further.
  EXPECT_NE(err.find("[rust-uses] scopes=4 bindings=8 (reexport_hops=6 alias=1 fn_scoped=0 glob=0) unresolved=0 "),
            std::string::npos)
      << err;
  const auto& g = r->graph.repos.at(0);
  // a is left out because it defines the items and imports nothing.
  for (const char* scope : {"src::main", "src::b", "src::c", "src::d"}) {
    const auto m = g.symbols.modules_by_qname.find(scope);
    ASSERT_NE(m, g.symbols.modules_by_qname.end()) << scope;
    const auto& names = g.symbols.import_bindings.at(m->second);
    // Each scope must map to the defining item, not to the next link. Other stays the local key
    // while its target keeps the declared name Plain. The at() calls throw on a lost binding,
    // which also fails the test.
    EXPECT_EQ(g.nav.qnames.at(names.at("Thing")), "src::a::Thing") << scope;
    EXPECT_EQ(g.nav.qnames.at(names.at("Other")), "src::a::Plain") << scope;
  }
}

TEST(RustBuild, ScopedBareCallsGlobsAndMissedUses) {
  vesk_test::TempDir dir;
  using vesk_test::write_file;
  write_file(dir.path / "Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n");
  // util has no item called missing, and extlib is no crate of this fixture, so both file-level
  // uses stay unresolved. The other two uses sit in an inline module and in a function body.
  write_file(dir.path / "src/main.rs", R"(mod util;
use crate::util::missing;
use extlib::Thing;
mod tests {
    use super::*;
    fn helper() {}
    fn check() { helper(); }
    struct Probe;
    impl Probe {
        fn probe(&self) {}
    }
}
fn run() {
    use crate::util::tool;
    tool();
}
)");
  write_file(dir.path / "src/util.rs", "pub fn tool() {}\n");
  const std::vector<std::string> paths{dir.path.string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();

  const auto imports = rust_edges(*r, ec::IMPORTS);
  // The whole list is compared, so an extra edge, such as one for extlib, fails the test as surely
  // as a missing one.
  std::vector<std::string> seen;
  for (const auto& e : imports) seen.push_back(e.from + ">" + e.to + ":" + e.rule);
  // The missed leaf and the function's own use share one edge; the glob of
  // the inline module would import the file into itself and adds none.
  EXPECT_EQ(seen, std::vector<std::string>{"src::main>src::util:crate"}) << err;

  const auto calls = rust_edges(*r, ec::CALLS);
  const auto in_mod = rust_edge(calls, "src::main::tests::check", "src::main::tests::helper");
  ASSERT_TRUE(in_mod) << err;
  EXPECT_EQ(in_mod->rule, "mod_item");
  EXPECT_EQ(in_mod->emitter, "graph:rust_paths");
  const auto fn_use = rust_edge(calls, "src::main::run", "src::util::tool");
  ASSERT_TRUE(fn_use) << err;
  EXPECT_EQ(fn_use->rule, "fn_use");

  // The three scopes are the file, the tests module and the body of run. The only named binding is
  // tool, which is also the function-scoped one.
  EXPECT_NE(err.find("[rust-uses] scopes=3 bindings=1 (reexport_hops=0 alias=0 fn_scoped=1 glob=1) unresolved=2 "
                     "imports_edges=1"),
            std::string::npos)
      << err;
  // The inline module's two functions and its impl's method count; the
  // file's own function does not.
  EXPECT_NE(err.find("[rust-items] inline_mods=1 fns_in_inline_mods=3 enum_variants=0 variant_uses=0/0 "
                     "enum_self_calls=0 mod_scoped_calls=1"),
            std::string::npos)
      << err;
  // Every call in this fixture is a bare name, with no path or self call, and the path summary
  // line is expected to be absent.
  EXPECT_EQ(err.find("[rust-paths]"), std::string::npos) << err;
}

// A base path names the enum its referring function sees: a function's own
// `use` shadows the file's enum, so one base text settles differently per
// function, and arm after arm of one function reuses what it settled.
TEST(RustBuild, EnumVariantUsesSettlePerReferringFunction) {
  vesk_test::TempDir dir;
  using vesk_test::write_file;
  write_file(dir.path / "Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n");
  // own sees paint's Color with Red and Blue, so its Green misses. file sees the local Color with
  // Red and Green, so its Blue misses. That makes four bound uses out of six.
  write_file(dir.path / "src/main.rs", R"(mod paint;
enum Color { Red, Green }
fn own() {
    use crate::paint::Color;
    let a = Color::Red;
    let b = Color::Blue;
    let c = Color::Green;
}
fn file() {
    let a = Color::Red;
    let b = Color::Green;
    let c = Color::Blue;
}
)");
  write_file(dir.path / "src/paint.rs", "pub enum Color { Red, Blue }\n");
  const std::vector<std::string> paths{dir.path.string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> seen;
  for (const auto& e : rust_edges(*r, ec::USES))
    if (e.rule == "enum_variant") seen.push_back(e.from + ">" + e.to);
  // Sorting removes any dependence on edge order, so want must be kept in sorted order too.
  // Duplicates survive the sort and would fail the comparison.
  std::sort(seen.begin(), seen.end());
  const std::vector<std::string> want = {
      "src::main::file>src::main::Color::Green", "src::main::file>src::main::Color::Red",
      "src::main::own>src::paint::Color::Blue", "src::main::own>src::paint::Color::Red"};
  EXPECT_EQ(seen, want) << err;
  EXPECT_NE(err.find("variant_uses=4/6"), std::string::npos) << err;
}

TEST(RustBuild, WorkspaceCratesBindByCrateName) {
  vesk_test::TempDir dir;
  using vesk_test::write_file;
  write_file(dir.path / "Cargo.toml", "[workspace]\nmembers = [\"crates/util\", \"crates/app\"]\n");
  // The package name has a hyphen, while Rust source spells the crate my_util, so the lookup has
  // to treat the two as equal.
  write_file(dir.path / "crates/util/Cargo.toml", "[package]\nname = \"my-util\"\nversion = \"0.1.0\"\n");
  write_file(dir.path / "crates/util/src/lib.rs", "pub mod text;\npub fn helper() {}\n");
  write_file(dir.path / "crates/util/src/text.rs", "pub fn shout() {}\n");
  write_file(dir.path / "crates/app/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n");
  write_file(dir.path / "crates/app/src/main.rs", R"(use my_util::text::shout;
fn main() {
    my_util::helper();
    shout();
}
)");
  const std::vector<std::string> paths{dir.path.string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  ASSERT_TRUE(r) << r.error();
  const auto imports = rust_edges(*r, ec::IMPORTS);
  // The use names a function, but the import edge ends at the module holding it. Qualified names
  // follow the directory layout, not the crate name.
  const auto use_edge = rust_edge(imports, "crates::app::src::main", "crates::util::src::text");
  ASSERT_TRUE(use_edge) << err;
  EXPECT_EQ(use_edge->rule, "crate_name");
  const auto calls = rust_edges(*r, ec::CALLS);
  // This call has no use behind it: the crate name in the path leads straight to the crate's root
  // file, lib.rs.
  const auto path_call = rust_edge(calls, "crates::app::src::main::main", "crates::util::src::lib::helper");
  ASSERT_TRUE(path_call) << err;
  EXPECT_EQ(path_call->rule, "crate_name");
  // Only the existence of the edge is checked here; its rule is left open.
  EXPECT_TRUE(rust_edge(calls, "crates::app::src::main::main", "crates::util::src::text::shout")) << err;
  // The root manifest has a workspace section but no package, so only the two members count.
  EXPECT_NE(err.find("crates=2"), std::string::npos) << err;
}

}  // namespace
}  // namespace rust_build_test
