#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "vesk/code_domain/library_names.h"
#include "vesk/core/vocabulary.h"

using namespace vesk_code_domain;
namespace ct = vesk_core::cell_type;
namespace nk = vesk_core::node_kind;
using vesk_core::NodeId;

namespace {
ImportStmt mod(std::string path) { return ImportStmt{"m", import_target::Module{std::move(path), std::nullopt}, 0}; }
ImportStmt sym(std::string module, std::string name, std::uint32_t level = 0) {
  return ImportStmt{"m", import_target::Symbol{std::move(module), std::move(name), std::nullopt, level}, 0};
}
FileParse parse_with_nodes(std::vector<ImportStmt> imports, std::size_t nodes = 2) {
  FileParse p;
  p.imports = std::move(imports);
  for (std::size_t i = 0; i < nodes; ++i) p.nodes.push_back(vesk_core::Node{NodeId{i + 1}, {}, {}, {}});
  return p;
}
}  // namespace

TEST(LibraryNames, Table) {
  struct Case {
    const char* spec;
    const char* lang;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases{
      {"a.b/c/d/e", "go", "a.b/c/d"},        {"net/http", "go", std::nullopt},
      {"@s/p/q", "typescript", "@s/p"},      {"lib/fp", "typescript", "lib"},
      {"./util", "typescript", std::nullopt}, {"@s", "vue", "@s"},
      {"mylib::io", "rust", "mylib"},        {"std::io", "rust", std::nullopt},
      {"Self::new", "rust", std::nullopt},   {"package:http/http.dart", "dart", "http"},
      {"dart:async", "dart", std::nullopt},  {"com.acme.util.List", "java", "com.acme"},
      {"os.path", "python", "os"},           {"<boost/asio.hpp>", "c_cpp", "boost"},
      {"active_support/core_ext", "ruby", "active_support"},
      {" 'lodash' ", "javascript", "lodash"}, {"\"\"", "python", std::nullopt},
      {"\"<vector>\"", "c_cpp", "vector"},   {"./x", "ruby", std::nullopt},
      {"System", "csharp", "System"},
      // The first segment of any other language's spec, past leading separators.
      {"::a/b", "elixir", "a"},              {"a:b/c", "ruby", "a"},
      {"/:/", "ruby", std::nullopt},          {"//rack//x", "ruby", "rack"},
      {"rack", "ruby", "rack"},
  };
  for (const auto& c : cases) EXPECT_EQ(library_name(c.spec, c.lang), c.want) << c.spec << " / " << c.lang;
}

TEST(LibraryNames, TenNamesAscendingOnePerLibrary) {
  std::vector<ImportStmt> imports;
  for (char c = 'l'; c >= 'a'; --c) imports.push_back(mod(std::string(1, c) + ".sub"));
  imports.push_back(mod("Zed"));
  imports.push_back(mod("a.other"));
  imports.push_back(sym("rel", "x", 2));
  auto names = library_names(imports, "python");
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), "Zed");
  EXPECT_EQ(names.back(), "i");
}

TEST(LibraryNames, ImportsCellsPlainAndFiltered) {
  FileParse p = parse_with_nodes({});
  attach_imports_cell(p, "python");
  attach_imports_cell(p, "python");
  for (const auto& n : p.nodes) {
    ASSERT_EQ(n.cells.size(), 2u);
    EXPECT_EQ(n.cells[0], (vesk_core::Cell{ct::IMPORTS, vesk_core::CellPayload::json("[]")}));
  }
  p.imports = {mod("requests"), mod("app.models")};
  p.nodes[0].cells.insert(p.nodes[0].cells.begin(), vesk_core::Cell{ct::POSITION, vesk_core::CellPayload::json("{}")});
  LocalModuleIndex index;
  index.add_local_crate("app");
  EXPECT_EQ(attach_imports_cell_filtered(p, "python", index), (ImportsCounts{1, 1}));
  for (const auto& n : p.nodes) {
    std::size_t imports_cells = 0;
    for (const auto& c : n.cells) imports_cells += c.kind == ct::IMPORTS;
    EXPECT_EQ(imports_cells, 1u);
  }
  EXPECT_EQ(p.nodes[0].cells[0].kind, ct::POSITION);
  EXPECT_EQ(p.nodes[0].cells[1].payload.data, R"(["requests"])");
}

TEST(LibraryNames, JsonEscapesEveryControlCharacter) {
  std::vector<std::string> names{"a\"b", "c\\d", "t\tx"};
  EXPECT_EQ(imports_json(names), R"(["a\"b","c\\d","t\tx"])");
  EXPECT_EQ(imports_json(std::vector<std::string>{}), "[]");
}

TEST(LibraryNames, FilterRules) {
  LocalModuleIndex index;
  index.modules.insert("util");
  index.add_alias_prefix("@app/*");
  index.symbol_defs["Widget"] = 1;
  index.symbol_defs["Gadget"] = 2;
  index.module_defs["Tool"] = 1;

  // C/C++ headers are looked up without their extension but listed with it.
  EXPECT_EQ(filter_library_names(std::vector{mod("util.h"), mod("zlib.h")}, "c_cpp", index),
            (FilteredNames{{"zlib.h"}, 1}));
  EXPECT_EQ(filter_library_names(std::vector{mod(".h")}, "c_cpp", index), (FilteredNames{{".h"}, 0}));
  // Aliases apply to the TypeScript family only.
  EXPECT_EQ(filter_library_names(std::vector{mod("@app/models")}, "typescript", index), (FilteredNames{{}, 1}));
  EXPECT_EQ(filter_library_names(std::vector{mod("@app.io/models")}, "go", index),
            (FilteredNames{{"@app.io/models"}, 0}));
  // Symbols of JVM and Rust imports: a unique definition is local.
  EXPECT_EQ(filter_library_names(std::vector{sym("com.acme", "Widget")}, "java", index), (FilteredNames{{}, 1}));
  EXPECT_EQ(filter_library_names(std::vector{sym("com.acme", "Gadget")}, "java", index),
            (FilteredNames{{"com.acme"}, 0}));
  EXPECT_EQ(filter_library_names(std::vector{sym("com.tools", "Tool")}, "kotlin", index), (FilteredNames{{}, 1}));
  EXPECT_EQ(filter_library_names(std::vector{sym("com.acme", "Other")}, "java", index),
            (FilteredNames{{"com.acme"}, 0}));
  // A name kept by one import and dropped by another is kept and not counted.
  EXPECT_EQ(filter_library_names(std::vector{sym("com.acme", "Widget"), sym("com.acme", "Other")}, "java", index),
            (FilteredNames{{"com.acme"}, 0}));
}

// A memo shared by the files of one language gives each file the answers it
// gets alone, whichever file asked about a spec first.
TEST(LibraryNames, MemoGivesTheSameAnswersAcrossFiles) {
  LocalModuleIndex index;
  index.modules.insert("util");
  index.modules.insert("app::models");
  index.add_alias_prefix("@app/*");
  index.symbol_defs["Widget"] = 1;
  struct Case {
    std::string lang;
    std::vector<std::vector<ImportStmt>> files;
  };
  const std::vector<Case> cases = {
      {"python", {{mod("app.models"), mod("requests"), sym("util", "x")}, {mod("requests.auth"), mod("app.models")}}},
      {"typescript", {{mod("@app/models"), mod("lodash/fp")}, {mod("lodash"), mod("./rel"), mod("@app/models")}}},
      {"c_cpp", {{mod("util.h"), mod("zlib.h")}, {mod("<util.h>"), mod("zlib.h")}}},
      // The same spec judged by the imported symbol: the memo holds the spec only.
      {"java", {{sym("com.acme", "Widget")}, {sym("com.acme", "Other"), sym("com.acme", "Widget")}}},
  };
  for (const Case& c : cases) {
    SpecMemo memo;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(filter_library_names(c.files[i], c.lang, index, &memo), filter_library_names(c.files[i], c.lang, index))
          << c.lang << " file " << i;
    }
    EXPECT_FALSE(memo.empty()) << c.lang;
  }
}

TEST(LocalModuleIndex, AddParse) {
  FileParse p;
  const NodeId m{1}, pkg{2}, cls{3}, cls2{4}, modrs{5}, anon{6};
  p.nav.record(m, "users", "app::api::users.py", nk::MODULE);
  p.nav.record(pkg, "util", "lib::com.acme.util", nk::PACKAGE);
  p.nav.record(cls, "Widget", "x::Widget", nk::CLASS);
  p.nav.record(cls2, "Widget", "y::Widget", nk::STRUCT);
  p.nav.record(modrs, "mod", "crate::net::mod", nk::MODULE);
  p.nav.kinds[anon] = nk::MODULE;
  p.nav.qnames[anon] = "anon::thing";
  LocalModuleIndex idx;
  idx.add_parse(p);
  for (auto want : {"app", "app::api", "app::api::users", "users", "api::users", "com", "com::acme",
                    "com::acme::util", "lib::com", "acme::util", "net", "crate::net", "anon::thing"}) {
    EXPECT_TRUE(idx.modules.contains(want)) << want;
  }
  EXPECT_FALSE(idx.modules.contains("users.py"));
  EXPECT_EQ(idx.symbol_defs.at("Widget"), 2u);
  EXPECT_EQ(idx.module_defs.at("users"), 1u);
  EXPECT_FALSE(idx.module_defs.contains(""));
  for (auto same : {"app.api", "app/api", "app:api", "app\\api", "app::api"}) EXPECT_TRUE(idx.is_local_path(same)) << same;
  EXPECT_FALSE(idx.is_local_path("..."));
  EXPECT_FALSE(idx.is_local_path(""));
}

// Without definition counts the modules are the same and no name is counted.
TEST(LocalModuleIndex, AddParseWithoutDefinitionCounts) {
  FileParse p;
  p.nav.record(NodeId{1}, "users", "app::api::users.py", nk::MODULE);
  p.nav.record(NodeId{2}, "Widget", "x::Widget", nk::CLASS, NodeId{1});
  LocalModuleIndex counted, bare;
  bare.count_defs = false;
  counted.add_parse(p);
  bare.add_parse(p);
  EXPECT_EQ(bare.modules, counted.modules);
  EXPECT_TRUE(bare.modules.contains("app::api"));
  EXPECT_TRUE(bare.symbol_defs.empty());
  EXPECT_TRUE(bare.module_defs.empty());
  EXPECT_EQ(counted.symbol_defs.at("Widget"), 1u);
}

// Files of one directory share their leading parts, which the index records
// once: in any order of files, it holds exactly what the files give one by one.
TEST(LocalModuleIndex, SharedLeadingPartsInAnyOrder) {
  const std::vector<std::pair<std::string, std::string>> modules = {
      {"x", "a::b::c::x.py"}, {"y", "a::b::c::y.py"}, {"z", "a::b::z.py"},
      {"w", "a::b::c::d::w.py"}, {"mod", "k::net::mod"}, {"top", "top.py"}, {"c", "a::b::c.py"}};
  std::vector<FileParse> files;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    FileParse& p = files.emplace_back();
    p.nav.record(NodeId{i + 1}, modules[i].first, modules[i].second, nk::MODULE);
  }
  LocalModuleIndex::TextSet want;
  for (const FileParse& p : files) {
    LocalModuleIndex one;
    one.add_parse(p);
    want.insert(one.modules.begin(), one.modules.end());
  }
  const std::vector<std::vector<std::size_t>> orders = {
      {0, 1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1, 0}, {3, 0, 2, 6, 1, 5, 4}, {2, 3, 1, 0, 6, 4, 5}};
  for (const auto& order : orders) {
    LocalModuleIndex idx;
    idx.count_defs = false;
    for (std::size_t i : order) idx.add_parse(files[i]);
    EXPECT_EQ(idx.modules, want) << "starting with " << modules[order.front()].second;
  }
}

// A file's modules and packages share their leading segments; the modules
// one parse adds are exactly those its nodes add one by one, in any order.
TEST(LocalModuleIndex, AddParseEqualsItsNodesAddedAlone) {
  struct Row {
    vesk_core::NodeKindId kind;
    std::string name, qname;
  };
  const std::vector<std::vector<Row>> cases = {
      {{nk::MODULE, "base", "lib::active_record::base.rb"},
       {nk::PACKAGE, "ActiveRecord", "lib::active_record::base::ActiveRecord"},
       {nk::PACKAGE, "Base", "lib::active_record::base::ActiveRecord::Base"},
       {nk::PACKAGE, "Inner", "lib::active_record::base::ActiveRecord::Base::Inner"},
       {nk::PACKAGE, "X", "lib::active_support::X"},
       {nk::PACKAGE, "lib", "lib"}},
      {{nk::MODULE, "mod", "crate::net::mod"}, {nk::MODULE, "tcp", "crate::net::tcp"}, {nk::MODULE, "crate", "crate"},
       {nk::MODULE, "mod", "crate::mod"}},
      {{nk::PACKAGE, "util", "lib::com.acme.util"}, {nk::PACKAGE, "acme", "lib::com.acme"},
       {nk::MODULE, "c", "a/b/c.py"}, {nk::MODULE, "c", "a::b::c"}, {nk::PACKAGE, "b", "a::b"},
       {nk::MODULE, "x", "::"}},
  };
  for (std::size_t ci = 0; ci < cases.size(); ++ci) {
    FileParse whole;
    LocalModuleIndex alone;
    for (std::size_t i = 0; i < cases[ci].size(); ++i) {
      const Row& r = cases[ci][i];
      whole.nav.record(NodeId{i + 1}, r.name, r.qname, r.kind);
      FileParse one;
      one.nav.record(NodeId{i + 1}, r.name, r.qname, r.kind);
      alone.add_parse(one);
    }
    LocalModuleIndex idx;
    idx.add_parse(whole);
    EXPECT_EQ(idx.modules, alone.modules) << "case " << ci;
    EXPECT_EQ(idx.module_defs, alone.module_defs) << "case " << ci;

    // Told first which paths it will be asked about (every other one it
    // holds, in any spelling, and paths no part matches), an index answers
    // each as the whole index does and holds nothing else.
    std::vector<std::string> held(idx.modules.begin(), idx.modules.end());
    std::sort(held.begin(), held.end());
    std::vector<std::string> asked = {"nope", "lib::nope", "ActiveRecord::Nope", "net::mod::x", "Base::Inner::x"};
    for (std::size_t i = 0; i < held.size(); i += 2) {
      std::string dotted = held[i];
      for (std::size_t at; (at = dotted.find("::")) != std::string::npos;) dotted.replace(at, 2, i % 4 ? "/" : ".");
      asked.push_back(dotted);
    }
    LocalModuleIndex told;
    for (const std::string& a : asked) told.expect_path(a);
    told.add_parse(whole);
    for (const std::string& a : asked) EXPECT_EQ(told.is_local_path(a), idx.is_local_path(a)) << "case " << ci << " " << a;
    for (const std::string& m : told.modules) EXPECT_TRUE(told.expected.contains(m)) << "case " << ci << " " << m;
    EXPECT_EQ(told.module_defs, idx.module_defs) << "case " << ci;
    if (held.size() > 1) EXPECT_THROW(told.is_local_path(held[1]), std::logic_error) << "case " << ci;

    // The import filter's way: the specs named and told, the parse added,
    // then judged; answers as a memo filled while filtering.
    for (const char* lang : {"python", "ruby", "java", "c_cpp", "typescript"}) {
      std::vector<ImportStmt> imports;
      for (const std::string& a : asked) imports.push_back(mod(a));
      imports.push_back(sym("x::Base", "Inner"));
      imports.push_back(mod(asked.back()));
      SpecMemo memo;
      LocalModuleIndex flow;
      expect_import_specs(imports, lang, memo, flow);
      flow.add_parse(whole);
      judge_expected_specs(lang, flow, memo);
      EXPECT_EQ(filter_library_names(imports, lang, flow, &memo), filter_library_names(imports, lang, idx))
          << "case " << ci << " " << lang;
    }
  }
}

// Told one path alone, an index holds that path exactly when the whole index
// does: every leading, trailing and crate part of a module's path, and each
// leading part of a package's last name, is found by its own first and last
// segments, which no other told path shares here.
TEST(LocalModuleIndex, EachPartToldAloneIsFound) {
  FileParse p;
  p.nav.record(NodeId{1}, "schema", "lib::active_record::connection::schema.rb", nk::MODULE);
  p.nav.record(NodeId{2}, "mod", "crate::net::tcp::mod", nk::MODULE);
  p.nav.record(NodeId{3}, "Inner", "lib::active_record::Base::Inner", nk::PACKAGE);
  p.nav.record(NodeId{4}, "util", "lib::com.acme.util", nk::PACKAGE);
  LocalModuleIndex whole;
  whole.add_parse(p);
  ASSERT_GE(whole.modules.size(), 20u);
  for (const std::string& part : whole.modules) {
    LocalModuleIndex told;
    told.expect_path(part);
    told.add_parse(p);
    EXPECT_EQ(told.modules, LocalModuleIndex::TextSet{part}) << part;
  }
  for (const char* other : {"lib::schema", "net::mod", "active_record::Inner", "tcp::net", "acme::com", "active_record::Base"}) {
    ASSERT_FALSE(whole.modules.contains(other)) << other;
    LocalModuleIndex told;
    told.expect_path(other);
    told.add_parse(p);
    EXPECT_TRUE(told.modules.empty()) << other;
    EXPECT_FALSE(told.is_local_path(other)) << other;
  }
}

// Told the same paths again, in other spellings and interleaved with paths
// that share one end segment with them, an index holds and answers exactly
// as one told each path once.
TEST(LocalModuleIndex, PathsToldAgainAnswerAsToldOnce) {
  FileParse p;
  p.nav.record(NodeId{1}, "schema", "lib::active_record::connection::schema.rb", nk::MODULE);
  p.nav.record(NodeId{2}, "tcp", "crate::net::tcp", nk::MODULE);
  p.nav.record(NodeId{3}, "Inner", "lib::active_record::Base::Inner", nk::PACKAGE);
  const std::vector<std::string> once = {"lib::active_record", "crate::net", "active_record::Base", "net::tcp",
                                         "Base::Inner", "lib::nope"};
  const std::vector<std::string> again = {"lib.active_record", "lib/active_record", "crate",      "crate/net",
                                          "lib::active_record", "crate::tcp",       "Base/Inner", "crate.net",
                                          "active_record.Base", "net/tcp",          "lib/nope",   "lib"};
  LocalModuleIndex one, many;
  for (const std::string& a : once) one.expect_path(a);
  one.expect_path("crate");
  one.expect_path("crate::tcp");
  one.expect_path("lib");
  for (const std::string& a : again) many.expect_path(a);
  one.add_parse(p);
  many.add_parse(p);
  EXPECT_EQ(many.expected, one.expected);
  EXPECT_EQ(many.expected_first, one.expected_first);
  EXPECT_EQ(many.expected_last, one.expected_last);
  EXPECT_EQ(many.modules, one.modules);
  for (const std::string& a : again) EXPECT_EQ(many.is_local_path(a), one.is_local_path(a)) << a;
  EXPECT_TRUE(many.is_local_path("net::tcp"));
  EXPECT_FALSE(many.is_local_path("crate::tcp"));
  EXPECT_FALSE(many.is_local_path("lib::nope"));
}

TEST(LocalModuleIndex, Aliases) {
  LocalModuleIndex idx;
  idx.add_alias_prefix("*");
  idx.add_alias_prefix("~/*");
  idx.add_alias_prefix("  @lib ");
  EXPECT_TRUE(idx.alias_exact.contains("@lib"));
  EXPECT_EQ(idx.alias_prefixes, std::set<std::string>{"~/"});
  EXPECT_TRUE(idx.is_alias_import("@lib"));
  EXPECT_TRUE(idx.is_alias_import("'@lib'"));
  EXPECT_FALSE(idx.is_alias_import("@lib/x"));
  EXPECT_TRUE(idx.is_alias_import("\"~/components\""));
  EXPECT_FALSE(idx.is_alias_import("''"));
}

// Whether a module has a bare name is answered alike with and without making
// it, and a bare name's last "::" segment is the short name, whatever colons
// the qualified name holds.
TEST(LocalModuleIndex, BareNamesTellAndEndInTheShortName) {
  const std::pair<const char*, const char*> cases[] = {
      {"pkg::users.py", "users"}, {"users.py", "users"},   {"pkg::users.test.py", "users"},
      {"pkg::users", "users"},    {"pkg::users.", "users"}, {"pkg::users.py", ""},
      {"a:::users.py", "users"},  {"a::::users.py", "users"}, {"::users.py", "users"},
      {"a:b::users.py", "users"}, {"pkg::users.p:y", "users"}, {"pkg::u:s.py", "u:s"},
      {"pkg::users.py", "user"},  {"pkg::users.py", "users.py"}, {"x::y::", "y"},
  };
  for (const auto& [qname, stem] : cases) {
    const auto bare = bare_module_qname(qname, stem);
    EXPECT_EQ(has_bare_module_qname(qname, stem), bare.has_value()) << qname << " / " << stem;
    if (!bare) continue;
    const auto cut = bare->rfind("::");
    EXPECT_EQ(cut == std::string::npos ? *bare : bare->substr(cut + 2), stem) << qname << " / " << stem;
  }
}

TEST(LocalModuleIndex, NamingHelpers) {
  EXPECT_EQ(bare_module_qname("pkg::users.py", "users"), "pkg::users");
  EXPECT_EQ(bare_module_qname("users.py", "users"), "users");
  EXPECT_FALSE(bare_module_qname("pkg::users.test.py", "users"));
  EXPECT_FALSE(bare_module_qname("pkg::users", "users"));
  EXPECT_FALSE(bare_module_qname("pkg::users.", "users"));
  EXPECT_FALSE(bare_module_qname("pkg::users.py", ""));
  EXPECT_EQ(dir_stem_qname("docs/api/openapi.yaml"), "docs::api::openapi");
  EXPECT_EQ(dir_stem_qname("a\\b\\c.tar.gz"), "a::b::c.tar");
  EXPECT_EQ(dir_stem_qname("README.md"), "README");
  EXPECT_EQ(dir_stem_qname("/x.json"), "::x");
  EXPECT_EQ(dir_stem_qname(".env"), ".env");
  EXPECT_EQ(dir_stem_qname("a/.."), "a::..");
  EXPECT_EQ(dir_stem_qname("a/"), "a::");
  EXPECT_EQ(line_of("a\nb\nc", 0), 0u);
  EXPECT_EQ(line_of("a\nb\nc", 2), 1u);
  EXPECT_EQ(line_of("a\nb\nc", 99), 2u);
  EXPECT_EQ(line_of("\n\n\n", 2), 2u);
  EXPECT_EQ(import_segments("a..b//c"), (std::vector<std::string_view>{"a", "b", "c"}));
}

// The sieve before a told set's hashed lookups holds every text it was given,
// of any length or first byte, and passes over texts none of them could be.
TEST(LocalModuleIndex, SieveHoldsEveryTextItWasGiven) {
  const std::vector<std::string> given = {"a", "lib", "ActiveRecord", std::string(62, 'x'), std::string(63, 'y'),
                                          std::string(200, 'z'), "\xC3\xA9t\xC3\xA9", "\xFF", "_", "9lives"};
  LocalModuleIndex::Sieve sieve;
  for (const std::string& g : given) sieve.add(g);
  for (const std::string& g : given) EXPECT_TRUE(sieve.may_hold(g)) << g.size();
  // Lengths 63 and up share one mark.
  EXPECT_TRUE(sieve.may_hold(std::string(64, 'x')));
  const std::pair<std::string, std::string> apart[] = {
      {"lib", "ab"},            // a length none has
      {"lib", "mib"},           // a first byte none has
      {"ActiveRecord", "Bctiverecord"},
  };
  LocalModuleIndex::Sieve one;
  for (const auto& [held, other] : apart) {
    LocalModuleIndex::Sieve s;
    s.add(held);
    EXPECT_TRUE(s.may_hold(held)) << held;
    EXPECT_FALSE(s.may_hold(other)) << held << " " << other;
  }
  EXPECT_FALSE(one.may_hold("")) << "an empty sieve holds nothing";
  EXPECT_FALSE(one.may_hold("a"));
}

// Each language name takes its own rule, and a name near one (another case,
// a byte more or less) takes the rule of languages without one.
TEST(LibraryNames, EachLanguageNameTakesItsRule) {
  // The probes' names under each rule: Go, the JavaScript family, Solidity,
  // Rust, Dart, the JVM family, Python, C/C++, and any other language.
  const std::vector<std::string> probes = {"a.b/c/d/e::f", ".x/y", "@s/p/q", "package:http/x", "Up::x"};
  using Names = std::vector<std::optional<std::string>>;
  const std::map<char, Names> by_rule = {
      {'g', {"a.b/c/d", ".x/y", std::nullopt, std::nullopt, std::nullopt}},
      {'j', {"a.b", std::nullopt, "@s/p", "package:http", "Up::x"}},
      {'s', {"a.b", std::nullopt, "@s/p", "package:http", "Up::x"}},
      {'r', {"a.b/c/d/e", ".x/y", "@s/p/q", "package:http/x", std::nullopt}},
      {'d', {std::nullopt, std::nullopt, std::nullopt, "http", std::nullopt}},
      {'v', {"a.b/c/d/e::f", ".x/y", "@s/p/q", "package:http/x", "Up::x"}},
      {'p', {"a", "", "@s/p/q", "package:http/x", "Up::x"}},
      {'c', {"a.b", ".x", "@s", "package:http", "Up::x"}},
      {'o', {"a.b", std::nullopt, "@s", "package", "Up"}},
  };
  const std::vector<std::pair<std::string, char>> langs = {
      {"go", 'g'},         {"typescript", 'j'}, {"javascript", 'j'}, {"vue", 'j'},      {"react", 'j'},
      {"angular", 'j'},    {"solidity", 's'},   {"rust", 'r'},       {"dart", 'd'},     {"java", 'v'},
      {"kotlin", 'v'},     {"scala", 'v'},      {"csharp", 'v'},     {"python", 'p'},   {"c_cpp", 'c'},
      {"ruby", 'o'},       {"js", 'o'},         {"php", 'o'},        {"swift", 'o'},    {"elixir", 'o'},
      {"clojure", 'o'},    {"terraform", 'o'},  {"Go", 'o'},         {"gO", 'o'},       {"rusT", 'o'},
      {"javaa", 'o'},      {"jav", 'o'},        {"Typescript", 'o'}, {"typescripT", 'o'}, {"c_cp", 'o'},
      {"vuex", 'o'},       {"reacts", 'o'},     {"kotlim", 'o'},     {"pythom", 'o'},   {"", 'o'},
      {"solidit", 'o'},    {"angulaR", 'o'},    {"dar", 'o'},        {"scal", 'o'},     {"csharq", 'o'},
  };
  for (const auto& [lang, rule] : langs) {
    const Names& want = by_rule.at(rule);
    for (std::size_t i = 0; i < probes.size(); ++i) {
      auto got = library_name(probes[i], lang);
      // Python's rule names the text before the first "." (nothing, for ".x/y"): no library.
      EXPECT_EQ(got, want[i] == std::optional<std::string>("") ? std::nullopt : want[i]) << lang << " " << probes[i];
    }
    const bool symbols = lang == "java" || lang == "kotlin" || lang == "scala" || lang == "rust";
    EXPECT_EQ(judges_symbol_imports(lang), symbols) << lang;
    // Only the JavaScript family reads path aliases.
    LocalModuleIndex index;
    index.add_alias_prefix("@app/*");
    const std::vector<ImportStmt> imports = {mod("@app/x")};
    EXPECT_EQ(filter_library_names(imports, lang, index).dropped, rule == 'j' ? 1u : 0u) << lang;
  }
}
