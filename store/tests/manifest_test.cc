/*
 * Checks the manifest as text, as a file on disk and as rows, and then the path helpers of the
 * layout. A fully filled manifest is written and parsed back, and a table of JSON texts runs
 * through two readers: a full one that checks all it declares, and a lenient one that needs only
 * the schema version and looks at fewer fields. The file tests show that the schema version is
 * judged before the rest, and that oversized or linked files are refused. The exact texts and
 * messages are part of what is checked, so a change of wording in the store shows up here.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"
#include "vesk/store/layout.h"
#include "vesk/store/manifest.h"

using namespace vesk_store;
using namespace vesk_store::layout;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;

namespace {

TEST(Manifest, MinimalLayoutHasExactlyTheFourKeysPrettyWithoutNewline) {
  Manifest m;
  m.engine_version = "0.5.1";
  m.build_stamp = "0.5.1+p0123456789abcdef";
  // The whole text is compared, so indentation, key order and the missing final newline all count.
  // Empty lists and an absent cross entry are left out, except for shards, which is written even
  // when empty because the full reader requires it.
  EXPECT_EQ(manifest_text(m),
            "{\n"
            "  \"schema_version\": 2,\n"
            "  \"engine_version\": \"0.5.1\",\n"
            "  \"build_stamp\": \"0.5.1+p0123456789abcdef\",\n"
            "  \"shards\": []\n"
            "}");
}

// Fills each optional part with values that are easy to get wrong: the largest u64 as an id,
// quotes and control characters in an error, a repository row with and without root and rev, and
// an empty stamp.
Manifest full_manifest() {
  Manifest m;
  m.engine_version = "0.5.1";
  m.build_stamp = "s";
  m.shards = {{"repo-1-00", "repo-1-00.gmap", "00000000000000ff", "code"},
              {"api-notes", "api-notes.gmap", "1111111111111111", "notes"}};
  m.cross = ShardEntry{"cross_stack", "cross_stack.gmap", "2222222222222222", "code"};
  m.repos = {{RepoId{UINT64_MAX}, "api", std::string("../.."), std::string("abc")}, {RepoId{3}, "", std::nullopt, std::nullopt}};
  m.parse_errors = {"a.py: bad \"quote\"\n\ttab"};
  m.external_inputs = {{".vesk/overlay.toml", "3333333333333333"}};
  m.pass_undo = {{NodeId{UINT64_MAX}, "weak"}};
  // Repository 10 is given before 9, and as text "10" also sorts before "9". Only ordering by
  // number puts 9 first in the output.
  m.external_inputs_by_repo = {{RepoId{10}, {{".vesk/a", "1"}}}, {RepoId{9}, {}}};
  m.members = {{"api", "gmap", ""}};
  return m;
}

TEST(Manifest, FullManifestRoundTripsAndOrdersKeys) {
  const Manifest m = full_manifest();
  const std::string text = manifest_text(m);
  auto back = parse_manifest(text);
  ASSERT_TRUE(back) << back.error();
  // Compares all of the manifest at once, so a field that is written but not read back, or the
  // reverse, fails here.
  EXPECT_EQ(*back, m);
  // graph_type only when not "code"; by-repo keys by numeric value; the exact u64 maximum.
  EXPECT_EQ(text.find("\"graph_type\": \"code\""), std::string::npos);
  EXPECT_NE(text.find("\"graph_type\": \"notes\""), std::string::npos);
  EXPECT_LT(text.find("\"9\": {}"), text.find("\"10\": {"));
  // Written digit for digit; a trip through a double would round this number.
  EXPECT_NE(text.find("\"id\": 18446744073709551615"), std::string::npos);
  const char* order[] = {"schema_version", "engine_version", "build_stamp",  "shards",
                         "cross",          "repos",          "parse_errors", "external_inputs",
                         "pass_undo",      "external_inputs_by_repo", "members"};
  std::size_t last = 0;
  for (const char* k : order) {
    // The newline and two spaces before the quote match only keys at the outermost level, so a
    // nested key of the same name is not picked up. The first key is found at offset 1, just after
    // the brace, which is why starting from 0 works.
    std::size_t at = text.find(std::string("\n  \"") + k + "\"");
    ASSERT_NE(at, std::string::npos) << k;
    EXPECT_GT(at, last) << k;
    last = at;
  }
  // A row without root and rev writes neither.
  EXPECT_NE(text.find("\"id\": 3,\n      \"label\": \"\"\n    }"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

TEST(Manifest, InvalidUtf8IsWrittenReadably) {
  Manifest m;
  m.parse_errors = {std::string("bad \xff byte")};
  auto back = parse_manifest(manifest_text(m));
  ASSERT_TRUE(back) << back.error();
  // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, whose encoding is EF BF BD, so
  // the manifest stays valid JSON and the text around the byte survives.
  EXPECT_EQ(back->parse_errors[0], "bad \xEF\xBF\xBD byte");
}

// One JSON text with the outcome expected of each reader. A null json stands for a deeply nested
// text that the test builds itself.
struct ReadCase {
  const char* name;
  const char* json;
  const char* full;     // nullptr: full reading succeeds; else a substring of its error
  const char* lenient;  // same for the tolerant reading
};

// Where the two columns differ, the lenient reader is passing over a field it does not use: shards
// may be missing, doubled or a number, and members, pass_undo and by-repo rows may be malformed.
// Broken syntax, excessive nesting, a bad schema version and bad repository rows fail both. In the
// array form the six elements suit the full reader, but are too many for the lenient one.
const ReadCase kCases[] = {
    {"smallest", R"({"schema_version":2,"shards":[]})", nullptr, nullptr},
    {"no shards", R"({"schema_version":2})", "missing field `shards`", nullptr},
    {"no schema", R"({"shards":[]})", "missing field `schema_version`", "missing field `schema_version`"},
    {"schema too big", R"({"schema_version":4294967296,"shards":[]})", "expected u32", "expected u32"},
    {"schema negative", R"({"schema_version":-1,"shards":[]})", "expected u32", "expected u32"},
    {"schema fraction", R"({"schema_version":2.0,"shards":[]})", "floating point", "floating point"},
    {"schema exponent", R"({"schema_version":2e0,"shards":[]})", "floating point", "floating point"},
    {"cross null", R"({"schema_version":2,"shards":[],"cross":null})", nullptr, nullptr},
    {"graph_type null", R"({"schema_version":2,"shards":[{"name":"a","path":"a.gmap","content_hash":"x","graph_type":null}]})",
     "invalid type: null, expected a string", nullptr},
    {"root and rev null", R"({"schema_version":2,"shards":[],"repos":[{"id":1,"label":"a","root":null,"rev":null}]})",
     nullptr, nullptr},
    {"label null", R"({"schema_version":2,"shards":[],"repos":[{"id":1,"label":null}]})", "expected a string",
     "expected a string"},
    {"repo without id", R"({"schema_version":2,"shards":[],"repos":[{"label":"a"}]})", "missing field `id`",
     "missing field `id`"},
    {"member without source", R"({"schema_version":2,"shards":[],"members":[{"name":"a"}]})",
     "missing field `source`", nullptr},
    {"member without stamp", R"({"schema_version":2,"shards":[],"members":[{"name":"a","source":"gmap"}]})", nullptr,
     nullptr},
    {"trailing garbage", R"({"schema_version":2,"shards":[]} x)", "trailing characters", "trailing characters"},
    {"trailing white space", "{\"schema_version\":2,\"shards\":[]} \r\n\t", nullptr, nullptr},
    {"duplicate key", R"({"schema_version":2,"shards":[],"shards":[]})", "duplicate field `shards`", nullptr},
    {"duplicate in row", R"({"schema_version":2,"shards":[{"name":"a","name":"b","path":"p","content_hash":"h"}]})",
     "duplicate field `name`", nullptr},
    {"undeclared keys skipped", R"({"schema_version":2,"shards":[{"name":"a","path":"p","content_hash":"h","x":[{}]}],"later":{"a":[1,2]}})",
     nullptr, nullptr},
    {"shards a number", R"({"schema_version":2,"shards":5})", "expected a sequence", nullptr},
    {"pass_undo row without node", R"({"schema_version":2,"shards":[],"pass_undo":[{"confidence":"weak"}]})",
     "missing field `node`", nullptr},
    {"array form", R"([2,"0.5.1","s",[["a","a.gmap","h"]],null,[[7,"l"]]])", nullptr, "invalid length 6"},
    {"array form too long", R"({"schema_version":2,"shards":[["a","a.gmap","h","code","extra"]]})",
     "invalid length 5", nullptr},
    {"array form too short", R"({"schema_version":2,"shards":[["a","a.gmap"]]})",
     "invalid length 2, expected struct ShardEntry with 4 elements", nullptr},
    {"not an object", R"("manifest")", "expected struct Manifest", "expected struct LenientManifest"},
    {"by-repo key not a number", R"({"schema_version":2,"shards":[],"external_inputs_by_repo":{"x1":{}}})",
     "repository id", nullptr},
    {"by-repo key too big", R"({"schema_version":2,"shards":[],"external_inputs_by_repo":{"18446744073709551616":{}}})",
     "repository id", nullptr},
    {"deep nesting", nullptr, "recursion limit exceeded", "recursion limit exceeded"},
    {"truncated", R"({"schema_version":2,"shards":[)", "EOF while parsing", "EOF while parsing"},
};

TEST(Manifest, ReadingRulesTable) {
  for (const auto& c : kCases) {
    std::string json = c.json ? c.json : "";
    if (!c.json) {
      // 300 nested arrays under an undeclared key. The value would be skipped, yet its depth still
      // counts against the recursion limit for both readers.
      json = R"({"schema_version":2,"shards":[],"x":)" + std::string(300, '[') + std::string(300, ']') + "}";
    }
    auto full = parse_manifest(json);
    if (c.full) {
      ASSERT_FALSE(full) << c.name;
      EXPECT_NE(full.error().find(c.full), std::string::npos) << c.name << ": " << full.error();
      // Each error of the full reader must also give a position, including errors about missing or
      // unknown content and not only those about syntax.
      EXPECT_NE(full.error().find(" at line "), std::string::npos) << c.name << ": " << full.error();
    } else {
      EXPECT_TRUE(full) << c.name << ": " << full.error();
    }
    auto lenient = parse_lenient_manifest(json);
    if (c.lenient) {
      ASSERT_FALSE(lenient) << c.name;
      EXPECT_NE(lenient.error().find(c.lenient), std::string::npos) << c.name << ": " << lenient.error();
    } else {
      EXPECT_TRUE(lenient) << c.name << ": " << lenient.error();
    }
  }
}

TEST(Manifest, DefaultsAndExactIntegers) {
  // The doubled "k" stands inside a map, where a repeat is allowed; a repeated field of a struct
  // is an error, as the table above shows.
  auto m = parse_manifest(
      R"({"schema_version":2,"shards":[{"name":"a","path":"a.gmap","content_hash":"h"}],
          "repos":[{"id":18446744073709551615,"label":"x"}],
          "pass_undo":[{"node":18446744073709551615,"confidence":"strong"}],
          "external_inputs":{"k":"1","k":"2"}})");
  ASSERT_TRUE(m) << m.error();
  // Fields left out get defaults: the engine version is empty and a shard's graph type is "code",
  // which is why the writer can omit that type.
  EXPECT_EQ(m->engine_version, "");
  EXPECT_EQ(m->shards[0].graph_type, "code");
  EXPECT_FALSE(m->cross);
  EXPECT_EQ(m->repos[0].id.value, UINT64_MAX);
  EXPECT_EQ(m->pass_undo[0].node.value, UINT64_MAX);
  EXPECT_EQ(m->external_inputs.at("k"), "2");  // a later map key wins
  auto err = parse_manifest("{\n  \"schema_version\": 2,\n  \"shards\": 1\n}");
  ASSERT_FALSE(err);
  // Lines are counted from 1, and the wrong value stands on the third.
  EXPECT_NE(err.error().find("at line 3 column"), std::string::npos) << err.error();
}

TEST(Manifest, ReadManifestProbesTheSchemaFirst) {
  testing_util::TempDir d;
  const auto dir = d.path;
  // The directory is still empty, so this is the answer for a manifest that does not exist: an I/O
  // error that does call for a rebuild.
  auto r = read_manifest(dir);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<store_error::Io>());
  EXPECT_TRUE(r.error().needs_rebuild());
  EXPECT_FALSE(read_manifest_lenient(dir));

  testing_util::write_file(dir / "manifest.json",
                           R"({"schema_version":3,"shards":"other","build_stamp":"b","repos":[{"id":5,"label":"l"}]})");
  r = read_manifest(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unsupported manifest schema version 3 (this build supports 2)");
  // The lenient reader accepts a foreign schema version, so a caller can still learn the stamp and
  // the repositories of a layout it cannot open.
  auto lenient = read_manifest_lenient(dir);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->schema_version, 3u);
  EXPECT_EQ(lenient->build_stamp, "b");
  ASSERT_EQ(lenient->repos.size(), 1u);

  // With the supported version the same kind of mistake in shards is now reported as a JSON error.
  testing_util::write_file(dir / "manifest.json", R"({"schema_version":2,"shards":{}})");
  r = read_manifest(dir);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<store_error::ManifestJson>());
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(r.error().message().rfind("manifest json: ", 0), 0u);
}

TEST(Manifest, OversizedOrLinkedManifestIsRefusedUnread) {
  testing_util::TempDir d;
  const auto dir = d.path;
  {
    testing_util::write_file(dir / "manifest.json", "");
    // Extending the empty file gives it the size without writing the data. The size has to be
    // judged before the contents are loaded, or the test would pull 2 GiB into memory.
    std::filesystem::resize_file(dir / "manifest.json", std::uintmax_t{2} << 30);  // sparse 2 GiB
  }
  auto r = read_manifest(dir);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<store_error::Io>());
  EXPECT_NE(r.error().message().find("larger than"), std::string::npos) << r.error().message();
  EXPECT_FALSE(read_manifest_lenient(dir));
  std::filesystem::remove(dir / "manifest.json");
  testing_util::write_file(dir / "real.json", R"({"schema_version":2,"shards":[]})");
  // The link leads to a small, valid manifest, so being a link is the only ground for the refusal.
  std::filesystem::create_symlink(dir / "real.json", dir / "manifest.json");
  EXPECT_FALSE(read_manifest(dir));
}

TEST(Manifest, PassUndoRowsBothWays) {
  // Node 9 appears twice, with the largest id between its rows, so the test sees both the sorting
  // and the treatment of duplicates.
  std::vector<std::pair<NodeId, Confidence>> list = {
      {NodeId{9}, Confidence::Weak}, {NodeId{UINT64_MAX}, Confidence::Strong}, {NodeId{9}, Confidence::Medium}};
  auto rows = pass_undo_entries(list);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (PassUndo{NodeId{9}, "weak"}));
  // Rows are ordered by node, and those of one node keep their given order: weak stays before
  // medium, which sorting by the word would reverse. That order matters because reading back keeps
  // the first row.
  EXPECT_EQ(rows[1], (PassUndo{NodeId{9}, "medium"}));
  EXPECT_EQ(rows[2], (PassUndo{NodeId{UINT64_MAX}, "strong"}));

  auto back = pass_undo_from_entries(rows);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);  // the first row per node survives
  EXPECT_EQ((*back)[0], (std::pair{NodeId{9}, Confidence::Weak}));

  auto bad = pass_undo_from_entries({{NodeId{7}, "Strong"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "manifest json: pass_undo: node 7 has unknown confidence \"Strong\"");
  auto ctl = pass_undo_from_entries({{NodeId{7}, "we\"ak\n"}});
  ASSERT_FALSE(ctl);
  // The expected text is a raw string, so the backslashes are really in the message: the quote and
  // the newline are escaped, and the message stays on one line.
  EXPECT_NE(ctl.error().message().find(R"("we\"ak\n")"), std::string::npos);
}

TEST(Layout, DirectoryHelpers) {
  EXPECT_EQ(default_gmap_dir("/work/repo"), std::filesystem::path("/work/repo/.vesk/graph"));
  // The same bytes as the path operator's joins, whatever the root's form.
  for (const char* root : {"/work/repo", "/work/repo/", "", ".", "/", "rel/dir", "/work//repo", "a/./b/"})
    EXPECT_EQ(default_gmap_dir(root).native(), (std::filesystem::path(root) / ".vesk" / "graph").native()) << root;
  // The root is found only when the path ends in .vesk/graph. Trailing and doubled slashes make no
  // difference, a relative path with nothing in front gives ".", and a directory below graph is
  // not accepted.
  struct {
    const char* dir;
    const char* root;  // nullptr: none
  } cases[] = {{"/work/repo/.vesk/graph", "/work/repo"}, {"/work/repo/.vesk/graph/", "/work/repo"},
               {".vesk/graph", "."},                     {"/.vesk/graph", "/"},
               {"/work/repo/graph", nullptr},            {"/work/repo/.vesk/graph/flows", nullptr},
               {"graph", nullptr},                       {"/work//repo//.vesk//graph", "/work/repo"}};
  for (const auto& c : cases) {
    auto r = repo_root_of_gmap_dir(c.dir);
    if (!c.root) {
      EXPECT_FALSE(r) << c.dir;
    } else {
      ASSERT_TRUE(r) << c.dir;
      // Paths are compared element by element, not as text, so this does not fix how the slashes
      // of the result are spelled.
      EXPECT_EQ(*r, std::filesystem::path(c.root)) << c.dir;
    }
  }
  for (const char* bad : {"", ".", "..", "../x.gmap", "a/b.gmap", "a\\b.gmap", "/abs.gmap", ".hidden.gmap"})
    EXPECT_FALSE(is_plain_shard_path(bad)) << bad;
  EXPECT_TRUE(is_plain_shard_path("repo-1.gmap"));
  // A stem is stricter than a shard path: spaces, "+", control characters and letters outside
  // ASCII are refused as well.
  for (const char* bad : {"", ".x", "a b", "a/b", "a\\b", "caf\xc3\xa9", "a+b", "x\n"})
    EXPECT_FALSE(is_plain_stem(bad)) << bad;
  // A dot is refused only at the front, where it would make a hidden file; inside the name or at
  // its end it is accepted.
  for (const char* good : {"a", "Repo_1.v2-x", "x."}) EXPECT_TRUE(is_plain_stem(good)) << good;
}

}  // namespace
