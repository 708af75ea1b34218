#include "assembly/text_facts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/cache/parse_cache.h"
#include "vesk/engine/walk/walk.h"

namespace stdfs = std::filesystem;
namespace tf = vesk_engine::assembly::text_facts;
using vesk_code_extractors::constants::ConstTable;
using vesk_test::slurp;
using vesk_test::TempDir;
using vesk_test::write_file;

namespace {

// A table as a repository's scan leaves it: names with further values, so
// that the order a merge binds them in shows.
ConstTable facts_sample_table() {
  ConstTable t;
  t.file_count = 1;
  t.bind("ZETA", "z");
  t.bind("ALPHA", "a1");
  t.bind("ALPHA", "a2");
  t.bind("MID", "m");
  t.bind("ALPHA", "a3");
  return t;
}

tf::FactStore facts_sample_store() {
  tf::FactStore s = tf::FactStore::decode("");
  s.put("pkg/a.py", 11, tf::Facts::of_const_table(facts_sample_table()));
  tf::Facts b = tf::Facts::of_const_table(ConstTable{});
  b.quiet_queue = tf::QuietFold{"0123456789abcdef", 2};
  b.quiet_event = tf::QuietFold{"fedcba9876543210", 0};
  s.put("pkg/b.py", 22, std::move(b));
  s.keep_reading("api/schema.graphql", 33, tf::Reading{7, 2, std::string("parse\0bytes", 11)});
  s.keep_reading("api/empty.graphql", 44, tf::Reading{7, 0, std::nullopt});
  return s;
}

// A change made before a rebuild, and what the rebuild then says of the texts
// it left unread.
struct RebuildStep {
  std::string name;
  std::function<void()> change;
  std::vector<std::string> lines;
};

// Makes each step's change, then an incremental and a full build through
// `build(incremental, err)`: the same graph and parse errors, the step's lines
// said by the rebuild, and `always` (when given) said by both builds.
template <class Build>
void expect_rebuilds_as_full(const std::vector<RebuildStep>& steps, Build build, const std::string& always = {}) {
  for (const RebuildStep& s : steps) {
    s.change();
    std::string err, full_err;
    auto inc = build(true, err);
    auto full = build(false, full_err);
    ASSERT_TRUE(inc) << s.name << ": " << inc.error();
    ASSERT_TRUE(full) << s.name;
    EXPECT_EQ(inc->graph, full->graph) << s.name;
    EXPECT_EQ(inc->parse_errors, full->parse_errors) << s.name;
    for (const std::string& line : s.lines) EXPECT_NE(err.find(line), std::string::npos) << s.name << "\n" << err;
    if (!always.empty()) {
      EXPECT_NE(err.find(always), std::string::npos) << s.name << "\n" << err;
      EXPECT_NE(full_err.find(always), std::string::npos) << s.name;
    }
  }
}

// A build of the repository at `path` whose diagnostic lines land in `err`.
auto one_repo_build(const std::string& path) {
  return [path](bool incremental, std::string& err) {
    testing::internal::CaptureStderr();
    auto r = vesk_engine::assembly::generate_one_opts(path, incremental, {});
    err = testing::internal::GetCapturedStderr();
    return r;
  };
}

// An edit of `file` that appends a new numbered comment line each time it is
// made, however many copies of it are made.
std::function<void()> appending_edit(stdfs::path file, std::string comment) {
  auto edits = std::make_shared<int>(0);
  return [file = std::move(file), comment = std::move(comment), edits] {
    write_file(file, slurp(file) + comment + " " + std::to_string(++*edits) + "\n");
  };
}

}  // namespace

// A kept table merges into a repository's table exactly as the scanned table
// would, further values and file count included.
TEST(TextFacts, AKeptTableMergesAsTheScannedOne) {
  ConstTable before;
  before.bind("ALPHA", "a0");
  ConstTable scanned = before, kept = before;
  scanned.merge_from(facts_sample_table());
  tf::Facts::of_const_table(facts_sample_table()).merge_consts_into(kept);
  EXPECT_EQ(kept.bound, scanned.bound);
  EXPECT_EQ(kept.alternates, scanned.alternates);
  EXPECT_EQ(kept.file_count, scanned.file_count);
}

// Facts come back for the same path and hash only, from the bytes the store
// writes; any damage, another build's stamp or another layout gives an empty
// store (every file then read and scanned again).
TEST(TextFacts, OnlyAnIntactStoreOfThisBuildServes) {
  const tf::FactStore store = facts_sample_store();
  const std::string bytes = store.encode();
  const tf::FactStore back = tf::FactStore::decode(bytes);
  EXPECT_FALSE(back.changed());
  ASSERT_EQ(back.size(), 4u);
  for (const auto& [path, hash] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"pkg/a.py", 11}, {"pkg/b.py", 22}, {"api/schema.graphql", 33}, {"api/empty.graphql", 44}}) {
    ASSERT_NE(back.find(path, hash), nullptr) << path;
    EXPECT_EQ(*back.find(path, hash), *store.find(path, hash)) << path;
  }
  EXPECT_EQ(back.find("api/schema.graphql", 33)->reading->parse, std::string("parse\0bytes", 11));
  EXPECT_FALSE(back.find("api/empty.graphql", 44)->reading->parse);
  EXPECT_EQ(back.find("pkg/a.py", 12), nullptr);
  EXPECT_EQ(back.find("pkg/c.py", 11), nullptr);
  EXPECT_EQ(back.encode(), bytes);

  std::string other_stamp = bytes;
  other_stamp[tf::MAGIC.size() + 8] ^= 1;
  std::string flipped = bytes;
  flipped[bytes.size() - 3] ^= 0x40;
  std::string huge_count = bytes;
  const std::size_t body = tf::MAGIC.size() + 8 + vesk_engine::cache::build_stamp().size() + 8;
  huge_count[body + 7] = '\x7f';
  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"cut short", bytes.substr(0, bytes.size() - 1)},
      {"a trailing byte", bytes + "x"},
      {"a byte flipped", flipped},
      {"another build's stamp", other_stamp},
      {"another magic", "VESKTXF0" + bytes.substr(tf::MAGIC.size())},
      {"the layout without readings", "VESKTXF2" + bytes.substr(tf::MAGIC.size())},
      {"the layout without quiet folds", "VESKTXF3" + bytes.substr(tf::MAGIC.size())},
      {"a count past the bytes", huge_count},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    const tf::FactStore s = tf::FactStore::decode(c.bytes);
    EXPECT_EQ(s.size(), 0u) << c.name;
    EXPECT_TRUE(s.changed()) << c.name;
  }
}

// A constant table's digest follows what it answers from, its bound values
// and its further values, and nothing else.
TEST(TextFacts, ConstTableDigestFollowsTheBindings) {
  ConstTable base;
  base.bind("A", "1");
  base.bind("B", "2");
  base.file_count = 2;
  const std::string digest = tf::const_table_digest(base);
  ConstTable counted = base;
  counted.file_count = 9;
  EXPECT_EQ(tf::const_table_digest(counted), digest);
  struct Case {
    std::string name;
    std::function<void(ConstTable&)> change;
  };
  const std::vector<Case> cases = {
      {"a value changed", [](ConstTable& t) { t.bound["B"] = "3"; }},
      {"a name added", [](ConstTable& t) { t.bind("C", "1"); }},
      {"a further value", [](ConstTable& t) { t.bind("A", "9"); }},
      {"a name gone", [](ConstTable& t) { t.bound.erase("A"); }},
  };
  std::set<std::string> seen{digest};
  for (const Case& c : cases) {
    ConstTable t = base;
    c.change(t);
    EXPECT_TRUE(seen.insert(tf::const_table_digest(t)).second) << c.name;
  }
}

// The bytes a store writes, field by field as the layout lays them out: an
// encoding made another way (one buffer, the digest filled in last) must
// give the same file.
TEST(TextFacts, TheLayoutFieldByField) {
  auto u64 = [](std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto text = [&](std::string& out, std::string_view t) {
    u64(out, t.size());
    out.append(t);
  };
  tf::FactStore s = tf::FactStore::decode("");
  ConstTable t;
  t.file_count = 3;
  t.bind("K", "v");
  tf::Facts a = tf::Facts::of_const_table(t, 5);
  a.quiet_queue = tf::QuietFold{"0123456789abcdef", 4};
  s.put("a.py", 11, std::move(a));
  s.keep_reading("b.graphql", 22, tf::Reading{7, 2, std::string("pa\0rse", 6)});
  s.keep_reading("c/package.json", 33, tf::Reading{7, 0, std::nullopt});
  std::string body;
  u64(body, 3);
  text(body, "a.py");
  u64(body, 11);
  for (std::uint64_t v : {1, 3, 5, 1}) u64(body, v);
  text(body, "K");
  text(body, "v");
  u64(body, 0);
  u64(body, 1);  // a quiet queue fold, no quiet event fold
  text(body, "0123456789abcdef");
  u64(body, 4);
  text(body, "b.graphql");
  u64(body, 22);
  for (std::uint64_t v : {0, 0, 0, 0, 2, 7, 2}) u64(body, v);
  text(body, std::string("pa\0rse", 6));
  u64(body, 0);
  text(body, "c/package.json");
  u64(body, 33);
  for (std::uint64_t v : {0, 0, 0, 0, 1, 7, 0, 0}) u64(body, v);
  std::string want(tf::MAGIC);
  text(want, vesk_engine::cache::build_stamp());
  u64(want, XXH64(body.data(), body.size(), 0));
  want += body;
  EXPECT_EQ(s.encode(), want);

  // A path given twice (never written so, but read as any damage may come):
  // its first facts stay and the store still reads through to its end.
  std::string twice;
  u64(twice, 2);
  for (std::uint64_t hash : {11, 12}) {
    text(twice, "a.py");
    u64(twice, hash);
    for (std::uint64_t v : {1, 3, 5, 1}) u64(twice, v);
    text(twice, hash == 11 ? "K" : "L");
    text(twice, "v");
    for (std::uint64_t v : {0, 0}) u64(twice, v);
  }
  std::string twice_store(tf::MAGIC);
  text(twice_store, vesk_engine::cache::build_stamp());
  u64(twice_store, XXH64(twice.data(), twice.size(), 0));
  twice_store += twice;
  const tf::FactStore first = tf::FactStore::decode(twice_store);
  EXPECT_FALSE(first.changed());
  EXPECT_EQ(first.size(), 1u);
  ASSERT_NE(first.find("a.py", 11), nullptr);
  EXPECT_EQ(first.find("a.py", 11)->const_pairs, (std::vector<std::pair<std::string, std::string>>{{"K", "v"}}));
  EXPECT_EQ(first.find("a.py", 12), nullptr);
}

// A store is written only when an entry changed or went.
TEST(TextFacts, SavedOnlyWhenChanged) {
  TempDir repo;
  const stdfs::path file = repo.path / ".vesk" / "graph" / std::string(tf::FACTS_FILE);
  ASSERT_TRUE(facts_sample_store().save_changed(repo.path).value());
  tf::FactStore loaded = tf::FactStore::load(repo.path);
  ASSERT_EQ(loaded.size(), 4u);
  loaded.put("pkg/a.py", 11, tf::Facts::of_const_table(facts_sample_table()));
  loaded.keep_reading("api/schema.graphql", 33, tf::Reading{7, 2, std::string("parse\0bytes", 11)});
  loaded.retain({"pkg/a.py", "pkg/b.py"});
  EXPECT_TRUE(loaded.save_changed(repo.path).value());
  loaded = tf::FactStore::load(repo.path);
  ASSERT_EQ(loaded.size(), 2u);
  loaded.retain({"pkg/a.py", "pkg/b.py"});
  EXPECT_FALSE(loaded.save_changed(repo.path).value());
  loaded.retain({"pkg/a.py"});
  EXPECT_TRUE(loaded.save_changed(repo.path).value());
  EXPECT_EQ(tf::FactStore::load(repo.path).size(), 1u);

  // A linked graph directory holds nothing of this repository.
  TempDir linked;
  stdfs::create_directory_symlink(repo.path / ".vesk", linked.path / ".vesk");
  EXPECT_EQ(tf::FactStore::load(linked.path).size(), 0u);
  EXPECT_FALSE(tf::FactStore::decode("").save_changed(linked.path));
  EXPECT_TRUE(stdfs::exists(file));
}

// A schema's kept reading stays beside the facts of the same text only: the
// constant scan's later facts keep it, a text with another hash drops it, and
// a reading of another text replaces that text's facts.
TEST(TextFacts, AReadingStaysWithItsTextOnly) {
  const tf::Reading reading{7, 1, std::string("p")};
  struct Case {
    std::string name;
    std::function<void(tf::FactStore&)> then;
    std::uint64_t hash;
    bool consts, kept;
  };
  const std::vector<Case> cases = {
      {"consts of the same text", [](tf::FactStore& s) { s.put("s.graphql", 1, tf::Facts::of_const_table(ConstTable{})); },
       1, true, true},
      {"consts of another text", [](tf::FactStore& s) { s.put("s.graphql", 2, tf::Facts::of_const_table(ConstTable{})); },
       2, true, false},
      {"a reading of another text",
       [&](tf::FactStore& s) {
         s.put("s.graphql", 1, tf::Facts::of_const_table(ConstTable{}));
         s.keep_reading("s.graphql", 2, reading);
       },
       2, false, true},
  };
  for (const Case& c : cases) {
    tf::FactStore s = tf::FactStore::decode("");
    s.keep_reading("s.graphql", 1, reading);
    c.then(s);
    const tf::Facts* f = s.find("s.graphql", c.hash);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->const_files.has_value(), c.consts) << c.name;
    EXPECT_EQ(f->reading == reading, c.kept) << c.name;
    EXPECT_EQ(s.find("s.graphql", 3 - c.hash), nullptr) << c.name;
  }
}

// A deferred text is read only when asked for, and a file changed under its
// record is caught when it is read.
TEST(TextFacts, DeferredTextsReadOnDemandAndCatchAChangedFile) {
  namespace vw = vesk_engine::walk;
  TempDir repo;
  write_file(repo.path / "a.py", "A = 1\n");
  write_file(repo.path / "b.py", "B = 2\n");
  const vw::WalkResult first = vw::walk_source_files(repo.path, {nullptr, true});
  vw::KnownFiles known;
  known.taken_at_ns = vw::wall_clock_ns() + 1;
  for (const auto& [rel, r] : first.records) known.files[rel] = r;

  vw::WalkResult w = vw::walk_source_files(repo.path, {&known, true});
  vw::DeferredTexts texts(w);
  EXPECT_EQ(texts.deferred_count(), 2u);
  EXPECT_EQ(texts.bytes(), 12u);
  EXPECT_TRUE(texts.deferred(1));
  EXPECT_TRUE(texts.need(1));
  EXPECT_FALSE(texts.deferred(1));
  EXPECT_TRUE(texts.need(1));
  EXPECT_EQ(w.sources[1].second, "B = 2\n");
  EXPECT_EQ(w.sources[0].second, "");
  EXPECT_EQ(texts.read_count(), 1u);
  EXPECT_FALSE(texts.stale());

  // The text no longer gives the recorded hash.
  known.files["a.py"].hash ^= 1;
  vw::WalkResult lied = vw::walk_source_files(repo.path, {&known, true});
  vw::DeferredTexts stale(lied);
  EXPECT_FALSE(stale.need(0));
  EXPECT_TRUE(stale.stale());
  EXPECT_FALSE(stale.need(1));
}

// A rebuild after one file changed reads no other code file when the parse
// cache and the kept facts serve them, and gives what a full build gives;
// without usable facts it reads and scans them as before, with the same result.
TEST(TextFacts, AOneFileRebuildReadsOnlyThatFile) {
  TempDir repo;
  write_file(repo.path / "pkg" / "settings.py", "API_BASE = \"http://users.internal/api\"\nTOPIC = \"orders\"\n");
  write_file(repo.path / "pkg" / "client.py",
             "import requests\nfrom pkg.settings import API_BASE\n\ndef users():\n    return requests.get(API_BASE + "
             "\"/users\")\n");
  write_file(repo.path / "pkg" / "other.py", "def g():\n    return 1\n");
  write_file(repo.path / "README.md", "# Notes\n");
  const std::string path = repo.path.string();
  const stdfs::path facts_file = repo.path / ".vesk" / "graph" / std::string(tf::FACTS_FILE);
  const auto build = one_repo_build(path);
  const auto edit_client = appending_edit(repo.path / "pkg" / "client.py", "#");
  const std::vector<RebuildStep> steps = {
      {"cold", [] {}, {}},
      {"one file edited", edit_client, {"0 of 2 unchanged code texts read"}},
      {"the facts damaged", [&] {
         edit_client();
         std::string bytes = slurp(facts_file);
         bytes[bytes.size() - 2] ^= 1;
         write_file(facts_file, bytes);
       }, {"2 of 2 unchanged code texts read"}},
      {"again with the facts remade", edit_client, {"0 of 2 unchanged code texts read"}},
      {"the facts gone", [&] {
         edit_client();
         stdfs::remove(facts_file);
       }, {"2 of 2 unchanged code texts read"}},
      {"the parse cache gone", [&] {
         edit_client();
         stdfs::remove(repo.path / ".vesk" / "graph" / "parse_cache.bin");
       }, {"2 of 2 unchanged code texts read"}},
  };
  expect_rebuilds_as_full(steps, build, "[const] repo table: 2 bindings from 1 files");
}

// A rebuild scans an edited text for constants in that text's own language,
// whatever the languages of the texts beside it: the same table and graph as
// a full build, whichever file of a two-language repository was edited.
TEST(TextFacts, ARebuildScansAnEditedTextInItsOwnLanguage) {
  TempDir repo;
  write_file(repo.path / "a" / "consts.js", "export const TOPIC = \"orders\";\n");
  write_file(repo.path / "pkg" / "settings.py", "API_BASE = \"http://users.internal/api\"\n");
  write_file(repo.path / "pkg" / "client.py",
             "import requests\nfrom pkg.settings import API_BASE\n\ndef users():\n    return requests.get(API_BASE + "
             "\"/users\")\n");
  const auto build = one_repo_build(repo.path.string());
  const std::vector<RebuildStep> steps = {
      {"cold", [] {}, {}},
      {"the Python settings edited", appending_edit(repo.path / "pkg" / "settings.py", "#"), {}},
      {"the Python client edited", appending_edit(repo.path / "pkg" / "client.py", "#"), {}},
      {"the JavaScript constants edited", appending_edit(repo.path / "a" / "consts.js", "//"), {}},
  };
  expect_rebuilds_as_full(steps, build, "[const] repo table: 2 bindings from 2 files");
}

// A store a parse cache delta carried is the newer one: it serves when it
// decodes, and the facts file only when it does not.
TEST(TextFacts, ACarriedStoreServesBeforeTheFile) {
  TempDir repo;
  ASSERT_TRUE(facts_sample_store().save_changed(repo.path).value());
  tf::FactStore newer = tf::FactStore::decode("");
  newer.put("pkg/c.py", 55, tf::Facts::of_const_table(facts_sample_table()));
  const std::string carried = newer.encode();
  std::string other_build = carried;
  other_build[tf::MAGIC.size() + 8] ^= 1;  // the stamp's first byte
  struct Case {
    const char* name;
    std::optional<std::string_view> carried;
    std::size_t size;  // of the store loaded
    bool from_carried;
  };
  const std::vector<Case> cases = {
      {"none carried", std::nullopt, 4, false},
      {"carried", carried, 1, true},
      {"carried, cut short", std::string_view(carried).substr(0, carried.size() - 1), 4, false},
      {"carried, of another build", other_build, 4, false},
  };
  for (const Case& k : cases) {
    const tf::FactStore loaded = tf::FactStore::load(repo.path, k.carried);
    EXPECT_EQ(loaded.size(), k.size) << k.name;
    EXPECT_FALSE(loaded.changed()) << k.name;
    EXPECT_EQ(loaded.find("pkg/c.py", 55) != nullptr, k.from_carried) << k.name;
    EXPECT_EQ(loaded.find("pkg/a.py", 11) != nullptr, !k.from_carried) << k.name;
  }
  // A linked graph directory holds nothing, whatever was carried.
  TempDir linked;
  stdfs::create_directory_symlink(repo.path / ".vesk", linked.path / ".vesk");
  EXPECT_EQ(tf::FactStore::load(linked.path, carried).size(), 0u);
}

// A one-file rebuild whose parse cache writes a delta keeps the facts in it:
// the facts file is left alone (one file replaced, not two), and the next
// rebuild is served by the delta's facts even with that file damaged.
TEST(TextFacts, AOneFileRebuildKeepsTheFactsInTheParseCacheDelta) {
  TempDir repo;
  write_file(repo.path / "pkg" / "settings.py", "API_BASE = \"http://users.internal/api\"\n");
  write_file(repo.path / "pkg" / "client.py",
             "import requests\nfrom pkg.settings import API_BASE\n\ndef users():\n    return requests.get(API_BASE + "
             "\"/users\")\n");
  // Enough other files that one file's parse stays within the delta's share.
  for (int i = 0; i < 8; ++i)
    write_file(repo.path / "pkg" / ("m" + std::to_string(i) + ".py"),
               "def f" + std::to_string(i) + "(x):\n    return x + " + std::to_string(i) + "\n\nclass C" +
                   std::to_string(i) + ":\n    def run(self):\n        return f" + std::to_string(i) + "(1)\n");
  const std::string path = repo.path.string();
  const stdfs::path graph = repo.path / ".vesk" / "graph";
  const stdfs::path facts_file = graph / std::string(tf::FACTS_FILE);
  const auto edit_client = appending_edit(repo.path / "pkg" / "client.py", "#");
  std::optional<ino_t> facts_inode;
  const auto inode_of = [](const stdfs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? std::optional<ino_t>(st.st_ino) : std::nullopt;
  };
  const std::vector<RebuildStep> steps = {
      {"cold", [] {}, {}},
      {"one file edited", [&] {
         facts_inode = inode_of(facts_file);
         edit_client();
       }, {"0 of 9 unchanged code texts read", ", with the text facts)"}},
      {"the facts file damaged", [&] {
         // The rebuild before left the file as the cold build wrote it.
         EXPECT_EQ(inode_of(facts_file), facts_inode);
         edit_client();
         std::string bytes = slurp(facts_file);
         bytes[bytes.size() - 2] ^= 1;
         write_file(facts_file, bytes);
       }, {"0 of 9 unchanged code texts read", ", with the text facts)"}},
      {"the delta gone", [&] {
         edit_client();
         stdfs::remove(graph / "parse_cache.delta");
       }, {"9 of 9 unchanged code texts read", ", with the text facts)"}},
      {"again, the delta back", edit_client, {"0 of 9 unchanged code texts read", ", with the text facts)"}},
  };
  expect_rebuilds_as_full(steps, one_repo_build(path), "[const] repo table: 1 bindings from 1 files");
}

// A queue or event fold that folded nothing in a text is not made again
// while the constant table answers alike: the text is left unread and its
// unresolved count kept; a constant added anywhere makes the fold scan it
// again.
TEST(TextFacts, AFoldThatFoldedNothingWaitsForOtherConstants) {
  struct Case {
    std::string name, constants, folds, quiet, more_constants, line;  // line: the fold's own, up to "sites"
  };
  const Case cases[] = {
      {"queue", "export const ORDERS = 'orders';\n",
       "import { Kafka } from 'kafkajs';\nimport { ORDERS } from './names';\n"
       "export async function publish() {\n  await producer.send({ topic: ORDERS, messages: [] });\n}\n",
       "import { Kafka } from 'kafkajs';\n"
       "export async function pay() {\n  await producer.send({ topic: PAYMENTS, messages: [] });\n}\n",
       "export const ORDERS = 'orders';\nexport const PAYMENTS = 'payments';\n", "[queue-const] folded {} topic sites"},
      {"event", "export const Events = { USER_CREATED: 'user.created' };\n",
       "import { Events } from './names';\nexport function signup() {\n  emitter.emit(Events.USER_CREATED);\n}\n",
       "import { Events } from './names';\nexport function leave() {\n  emitter.emit(Events.USER_GONE);\n}\n",
       "export const Events = { USER_CREATED: 'user.created', USER_GONE: 'user.gone' };\n",
       "[event-const] folded {} event sites"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir repo;
    write_file(repo.path / "src" / "names.ts", c.constants);
    write_file(repo.path / "src" / "folds.ts", c.folds);
    write_file(repo.path / "src" / "quiet.ts", c.quiet);
    write_file(repo.path / "src" / "other.ts", "export function other() { return 1; }\n");
    auto fold_line = [&](std::string_view sites, std::string_view rest) {
      std::string line = c.line;
      return line.replace(line.find("{}"), 2, sites) + std::string(rest);
    };
    const std::vector<RebuildStep> steps = {
        {"cold", [] {}, {fold_line("1", " in 1 files (unresolved=1)")}},
        {"another file edited", [&] { write_file(repo.path / "src" / "other.ts", "export const other = 2;\n"); },
         {fold_line("1", " in 1 files (unresolved=1)"), ": 1 of 3 unchanged code texts read"}},
        {"the missing constant defined", [&] { write_file(repo.path / "src" / "names.ts", c.more_constants); },
         {fold_line("2", " in 2 files (unresolved=0)"), ": 2 of 2 unchanged code texts read"}},
    };
    expect_rebuilds_as_full(steps, one_repo_build(repo.path.string()));
  }
}

// An unchanged GraphQL schema is neither read nor read again on a rebuild:
// what reading it gave is kept with its facts. An edited schema, a damaged
// store or an unusable kept parse reads it again; every rebuild gives what a
// full build gives and says the same schema line.
TEST(TextFacts, AnUnchangedSchemaIsServedFromItsReading) {
  TempDir repo;
  const stdfs::path schema = repo.path / "api" / "schema.graphql";
  write_file(schema, "type Query {\n  users: [User]\n  user(id: ID!): User\n}\n");
  write_file(repo.path / "api" / "empty.graphql", "type User { name: String }\n");
  write_file(repo.path / "src" / "main.ts", "export function run() { return 1; }\n");
  const std::string path = repo.path.string();
  const stdfs::path facts_file = repo.path / ".vesk" / "graph" / std::string(tf::FACTS_FILE);
  const auto build = one_repo_build(path);
  const auto edit_main = appending_edit(repo.path / "src" / "main.ts", "//");
  // Keeps the schema's reading alone, its parse replaced by bytes of the
  // same length that do not decode (the store itself intact).
  auto spoil_kept_parse = [&] {
    const std::uint64_t hash = vesk_engine::cache::content_hash(slurp(schema));
    const tf::FactStore kept = tf::FactStore::load(repo.path);
    const tf::Facts* f = kept.find("api/schema.graphql", hash);
    ASSERT_TRUE(f && f->reading && f->reading->parse);
    tf::Reading bad = *f->reading;
    bad.parse = std::string(bad.parse->size(), '\xff');
    tf::FactStore spoiled = tf::FactStore::decode("");
    spoiled.keep_reading("api/schema.graphql", hash, bad);
    ASSERT_TRUE(spoiled.save_changed(repo.path).value());
  };
  const std::vector<RebuildStep> steps = {
      {"cold", [] {}, {}},
      {"another file edited", edit_main, {"0 of 2 unchanged code texts read", "[graphql-sdl] files=2 resolvers=3"}},
      {"the schema edited", [&] {
         write_file(schema, slurp(schema) + "type Mutation {\n  drop: Int\n}\n");
         edit_main();
       }, {"0 of 1 unchanged code texts read", "[graphql-sdl] files=2 resolvers=5"}},
      {"again, served", edit_main, {"0 of 2 unchanged code texts read", "[graphql-sdl] files=2 resolvers=5"}},
      {"the store damaged", [&] {
         edit_main();
         std::string bytes = slurp(facts_file);
         bytes[bytes.size() - 2] ^= 1;
         write_file(facts_file, bytes);
       }, {"2 of 2 unchanged code texts read", "[graphql-sdl] files=2 resolvers=5"}},
      {"the kept parse spoiled", [&] {
         edit_main();
         spoil_kept_parse();
       }, {"2 of 2 unchanged code texts read", "[graphql-sdl] files=2 resolvers=5"}},
      {"again after the spoiled parse", edit_main, {"0 of 2 unchanged code texts read"}},
  };
  expect_rebuilds_as_full(steps, build, "[graphql-sdl] files=2");
}

// A package manifest's reading is kept like a schema's: after another file
// changed it serves (and stays kept, though the constant scan, which drops
// the facts of files it passes over, has no language for a manifest); an
// edited manifest, a spoiled kept parse or a manifest that declares
// executables (whose marker line each build says) is read again; a deleted
// manifest's reading goes. Every rebuild gives what a full build gives.
TEST(TextFacts, AnUnchangedManifestIsServedFromItsReading) {
  TempDir repo;
  const stdfs::path manifest = repo.path / "package.json";
  write_file(manifest, R"({"name": "app", "dependencies": {"left-pad": "1", "express": "4"}})");
  write_file(repo.path / "tools" / "package.json", R"({"name": "tool", "bin": {"tool": "cli.js"}})");
  write_file(repo.path / "web" / "package.json", R"({"devDependencies": {"vite": "5"}})");
  write_file(repo.path / "src" / "main.ts", "export function run() { return 1; }\n");
  const auto build = one_repo_build(repo.path.string());
  const auto edit_main = appending_edit(repo.path / "src" / "main.ts", "//");
  const std::string bins_line = "[cli-decl] manifest bins=1 (pyproject=0 setup=0 npm=1 cargo=0) path=tools/package.json";
  // What the store keeps of a manifest's current text: its reading, when any.
  auto kept_reading = [&](const std::string& rel) -> std::optional<tf::Reading> {
    const tf::FactStore kept = tf::FactStore::load(repo.path);
    const tf::Facts* f = kept.find(rel, vesk_engine::cache::content_hash(slurp(repo.path / rel)));
    if (!f || !f->reading) return std::nullopt;
    return f->reading;
  };
  auto expect_kept = [&](const std::string& step) {
    EXPECT_TRUE(kept_reading("package.json")) << step;
    EXPECT_TRUE(kept_reading("web/package.json")) << step;
    EXPECT_FALSE(kept_reading("tools/package.json")) << step;
  };
  const std::vector<RebuildStep> steps = {
      {"cold", [] {}, {}},
      {"another file edited", edit_main, {}},
      {"again, served", [&] {
         expect_kept("after the first rebuild");
         edit_main();
       }, {}},
      {"the manifest edited", [&] {
         expect_kept("after the second rebuild");
         write_file(manifest, R"({"name": "app", "dependencies": {"left-pad": "1", "koa": "2"}})");
         edit_main();
       }, {}},
      {"the kept parse spoiled", [&] {
         expect_kept("after the manifest edit");
         const std::uint64_t hash = vesk_engine::cache::content_hash(slurp(manifest));
         tf::FactStore spoiled = tf::FactStore::load(repo.path);
         tf::Reading bad = *spoiled.find("package.json", hash)->reading;
         ASSERT_TRUE(bad.parse);
         bad.parse = std::string(bad.parse->size(), '\xff');
         spoiled.keep_reading("package.json", hash, bad);
         ASSERT_TRUE(spoiled.save_changed(repo.path).value());
         edit_main();
       }, {}},
      {"a manifest deleted", [&] {
         expect_kept("after the spoiled parse");
         stdfs::remove(repo.path / "web" / "package.json");
         edit_main();
       }, {}},
  };
  expect_rebuilds_as_full(steps, build, bins_line);
  EXPECT_TRUE(kept_reading("package.json"));
  const tf::FactStore last = tf::FactStore::load(repo.path);
  EXPECT_EQ(last.find("web/package.json", vesk_engine::cache::content_hash(R"({"devDependencies": {"vite": "5"}})")),
            nullptr);
}

// A held path outlives a retain whose live set lacks it; a reading kept
// without a hold does not, nor does a path held by another store.
TEST(TextFacts, HeldPathsOutliveRetain) {
  const std::string bytes = facts_sample_store().encode();
  tf::FactStore s = tf::FactStore::decode(bytes);
  s.hold("api/empty.graphql");
  s.keep_reading("deploy/package.json", 55, tf::Reading{7, 0, std::string("p")});
  s.hold("deploy/package.json");
  s.keep_reading("other/package.json", 66, tf::Reading{7, 0, std::string("q")});
  s.retain({"pkg/a.py"});
  EXPECT_NE(s.find("pkg/a.py", 11), nullptr);
  EXPECT_NE(s.find("api/empty.graphql", 44), nullptr);
  EXPECT_NE(s.find("deploy/package.json", 55), nullptr);
  EXPECT_EQ(s.find("other/package.json", 66), nullptr);
  EXPECT_EQ(s.find("pkg/b.py", 22), nullptr);
  EXPECT_EQ(s.find("api/schema.graphql", 33), nullptr);
  EXPECT_TRUE(s.changed());
  tf::FactStore fresh = tf::FactStore::decode(bytes);
  fresh.retain({});
  EXPECT_EQ(fresh.size(), 0u);
}

// A retain keeps exactly the live paths, however they are given: out of
// order, repeated, or beside paths that sort apart from them only by a byte
// below '/' (which a walk lists in another order than the store keeps).
TEST(TextFacts, RetainKeepsExactlyTheLivePathsInAnyOrder) {
  const std::vector<std::string> stored = {"a-b.py", "a.py",   "a/b.py", "a/b/c.py", "a0.py",
                                           "b.py",   "b/a.py", "c.py",   "z.py"};
  struct Case {
    std::string name;
    std::vector<std::string_view> live;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"walk order", {"a/b/c.py", "a/b.py", "a-b.py", "a.py", "a0.py", "b/a.py", "b.py"},
       {"a-b.py", "a.py", "a/b.py", "a/b/c.py", "a0.py", "b.py", "b/a.py"}},
      {"reversed with repeats", {"z.py", "c.py", "c.py", "a.py", "a.py"}, {"a.py", "c.py", "z.py"}},
      {"only the last", {"z.py"}, {"z.py"}},
      {"only the first", {"a-b.py"}, {"a-b.py"}},
      {"none stored among them", {"a", "a/b", "d.py", "b.p"}, {}},
      {"all", {"z.py", "c.py", "b/a.py", "b.py", "a0.py", "a/b/c.py", "a/b.py", "a.py", "a-b.py"}, stored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tf::FactStore s = tf::FactStore::decode("");
    for (std::size_t i = 0; i < stored.size(); ++i) s.put(stored[i], i + 1, tf::Facts{});
    s.retain(c.live);
    EXPECT_EQ(s.size(), c.kept.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      const bool want = std::find(c.kept.begin(), c.kept.end(), stored[i]) != c.kept.end();
      EXPECT_EQ(s.find(stored[i], i + 1) != nullptr, want) << stored[i];
    }
  }
}

// Several repositories built together: after one file of one of them
// changed, each repository reads none of its unchanged code files (kept facts
// and cached parses serve them) and the result is a full build's; with one
// repository's facts gone, that one reads and scans its files again.
TEST(TextFacts, AOneFileRebuildOfSeveralRepositoriesReadsOnlyThatFile) {
  TempDir a, b;
  write_file(a.path / "pkg" / "settings.py", "API_BASE = \"http://users.internal/api\"\n");
  write_file(a.path / "pkg" / "client.py",
             "import requests\nfrom pkg.settings import API_BASE\n\ndef users():\n    return requests.get(API_BASE + "
             "\"/users\")\n");
  write_file(b.path / "src" / "names.ts", "export const TOPIC = \"orders\";\n");
  write_file(b.path / "src" / "main.ts", "import { TOPIC } from './names';\nexport function run() { return TOPIC; }\n");
  write_file(b.path / "README.md", "# B\n");
  const std::vector<std::string> paths = {a.path.string(), b.path.string()};
  auto build = [&](bool incremental, std::string& err) {
    testing::internal::CaptureStderr();
    auto r = vesk_engine::assembly::generate_many_opts(paths, incremental, {});
    err = testing::internal::GetCapturedStderr();
    return r;
  };
  int edits = 0;
  auto edit_client = [&] {
    write_file(a.path / "pkg" / "client.py", slurp(a.path / "pkg" / "client.py") + "# " + std::to_string(++edits) + "\n");
  };
  const std::vector<RebuildStep> steps = {
      {"cold", [] {}, {}},
      {"one file edited", edit_client,
       {paths[0] + ": 0 of 1 unchanged code texts read", paths[1] + ": 0 of 2 unchanged code texts read"}},
      {"the other repository's facts gone", [&] {
         edit_client();
         stdfs::remove(b.path / ".vesk" / "graph" / std::string(tf::FACTS_FILE));
       }, {paths[0] + ": 0 of 1 unchanged code texts read", paths[1] + ": 2 of 2 unchanged code texts read"}},
  };
  expect_rebuilds_as_full(steps, build);
}

namespace {

// Builds the repository at `path` incrementally, writes `text` to `edited`,
// builds again and checks that rebuild against a full build; returns what the
// rebuild wrote to stderr.
std::string rebuild_after_edit_matches_full(const std::string& path, const stdfs::path& edited,
                                            const std::string& text, const std::string& name) {
  testing::internal::CaptureStderr();
  const bool first = vesk_engine::assembly::generate_one_opts(path, true, {}).has_value();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(first) << name;
  write_file(edited, text);
  testing::internal::CaptureStderr();
  auto inc = vesk_engine::assembly::generate_one_opts(path, true, {});
  std::string err = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  auto full = vesk_engine::assembly::generate_one_opts(path, false, {});
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(inc) << name;
  EXPECT_TRUE(full) << name;
  if (inc && full) {
    EXPECT_EQ(inc->graph, full->graph) << name;
    EXPECT_EQ(inc->parse_errors, full->parse_errors) << name;
  }
  return err;
}

}  // namespace

// Go wrapper inference reads an unchanged Go text only when an earlier build
// marked it as naming a collection, and every Go text once a wrapper is found;
// either way the rebuild gives what a full build gives.
TEST(TextFacts, GoWrapperInferenceReadsOnlyMarkedTexts) {
  struct Case {
    std::string name;
    std::string store;  // store.go
    std::string line;   // what the one-file rebuild says of the unchanged texts
  };
  const std::vector<Case> cases = {
      {"no collection named", "package app\n\nfunc Find(name string) string {\n\treturn name\n}\n",
       "0 of 2 unchanged code texts read"},
      {"a collection wrapper",
       "package app\n\nfunc Find(db *mongo.Database, name string) {\n\tdb.Collection(name).FindOne(nil, nil)\n}\n",
       "2 of 2 unchanged code texts read"},
  };
  for (const Case& c : cases) {
    TempDir repo;
    write_file(repo.path / "go.mod", "module example.com/app\n\ngo 1.20\n");
    write_file(repo.path / "store.go", c.store);
    write_file(repo.path / "users.go", "package app\n\nfunc Users(db *mongo.Database) {\n\tFind(db, \"users\")\n}\n");
    write_file(repo.path / "main.go", "package app\n\nfunc main() {}\n");
    const std::string err = rebuild_after_edit_matches_full(
        repo.path.string(), repo.path / "main.go", "package app\n\nfunc main() {}\n\n// edited\n", c.name);
    EXPECT_NE(err.find(c.line), std::string::npos) << c.name << "\n" << err;
  }
}

// The queue constant fold reads an unchanged text holding queue sites only
// when an earlier build judged that one of its rows could read a topic
// through constants, the event fold one holding event sites only when its
// scan asked for a constant, and neither a text where it folded nothing
// under the same constants; either way the rebuild gives what a full build
// gives.
TEST(TextFacts, QueueFoldReadsOnlyTextsThatMayFold) {
  // A Redis-gated subscribe whose argument is never folded (the gate word
  // stands in a licence line), a Kafka subscribe whose topic is a constant of
  // the file, and one whose topic no constant names.
  const std::string never = "// you can redistribute it\nclass Tube { void run() { publisher.subscribe(subscriber); } }\n";
  const std::string may = "import kafka\nconst TOPIC = 'orders';\nconsumer.subscribe({ topic: TOPIC })\n";
  const std::string unnamed = "import kafka\nconsumer.subscribe({ topic: ELSEWHERE })\n";
  // An event named by a literal (the scan asks no constant), one named by a
  // constant of the file, and one by a constant no file names.
  const std::string literal_event = "export function signup() {\n  emitter.emit('user.created');\n}\n";
  const std::string const_event =
      "const Events = { USER_CREATED: 'user.created' };\n"
      "export function signup() {\n  emitter.emit(Events.USER_CREATED);\n}\n";
  const std::string unnamed_event = "export function signup() {\n  emitter.emit(Events.USER_GONE);\n}\n";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string line;  // what the one-file rebuild says of the unchanged texts
  };
  const std::vector<Case> cases = {
      {"no row may fold", {{"Tube.java", never}}, "0 of 1 unchanged code texts read"},
      {"a row may fold", {{"a.js", may}}, "1 of 1 unchanged code texts read"},
      {"both", {{"Tube.java", never}, {"a.js", may}}, "1 of 2 unchanged code texts read"},
      {"an event named outright", {{"e.ts", literal_event}}, "0 of 1 unchanged code texts read"},
      {"an event named by a constant", {{"e.ts", const_event}}, "1 of 1 unchanged code texts read"},
      {"events of both kinds", {{"e.ts", literal_event}, {"f.ts", const_event}}, "1 of 2 unchanged code texts read"},
      {"queue and event sites in one text", {{"a.js", may + literal_event}}, "1 of 1 unchanged code texts read"},
      {"a row that folded nothing", {{"a.js", unnamed}}, "0 of 1 unchanged code texts read"},
      {"an event that folded nothing", {{"e.ts", unnamed_event}}, "0 of 1 unchanged code texts read"},
      {"rows that folded and did not", {{"a.js", may}, {"b.js", unnamed}}, "1 of 2 unchanged code texts read"},
  };
  for (const Case& c : cases) {
    TempDir repo;
    for (const auto& [name, text] : c.files) write_file(repo.path / name, text);
    write_file(repo.path / "main.js", "function main() {}\n");
    const std::string err = rebuild_after_edit_matches_full(repo.path.string(), repo.path / "main.js",
                                                            "function main() {}\n// edited\n", c.name);
    EXPECT_NE(err.find(c.line), std::string::npos) << c.name << "\n" << err;
  }
}
