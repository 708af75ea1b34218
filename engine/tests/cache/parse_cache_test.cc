#include "cache/parse_cache_fixtures.h"

// A parse whose encoding is at most STORED_MAX bytes is written as it is; a
// longer one is packed; either reads back equal from the file, and a save
// after the load writes it back as it was read.
TEST(ParseCacheFile, SmallParsesAreStoredAsTheyAreAndLongerOnesPacked) {
  // A module whose one text cell makes its encoding `length` bytes long; the
  // text packs well, but within the ratio the reader accepts at any length
  // (the numbers do not repeat within LZ4's window).
  const auto module_of = [](std::size_t length) {
    const auto parse_with = [](std::string text) {
      FileParse p;
      p.nodes.push_back(Node{NodeId{1}, RepoId{4}, Confidence::Strong, {Cell{CellTypeId{1}, CellPayload::text(text)}}});
      return p;
    };
    const std::size_t around = format::encode_parse(parse_with("")).size();
    std::string text;
    for (std::size_t line = 0; text.size() < length; ++line) text += "puts " + std::to_string(line * 7919 % 1000003) + "\n";
    text.resize(length - around);
    return parse_with(std::move(text));
  };
  struct Case {
    std::size_t length;
    bool packed;
  };
  const std::vector<Case> cases = {{200, false},
                                   {format::STORED_MAX - 1, false},
                                   {format::STORED_MAX, false},
                                   {format::STORED_MAX + 1, true},
                                   {4 * format::STORED_MAX, true}};
  for (const Case& k : cases) {
    const FileParse p = module_of(k.length);
    ASSERT_EQ(format::encode_parse(p).size(), k.length);
    TempDir repo;
    ParseCache c = ParseCache::empty();
    c.put("m.rb", 3, "ruby", p);
    c.put("n.rb", 5, "ruby", rich_parse(false));
    ASSERT_TRUE(c.save_changed(repo.path)) << k.length;
    ParseCache loaded = ParseCache::load(repo.path);
    ASSERT_EQ(loaded.entries.size(), 2u) << k.length;
    const CacheEntry& e = loaded.entries.at("m.rb");
    ASSERT_TRUE(e.is_encoded()) << k.length;
    EXPECT_EQ(e.encoded.packed(), k.packed) << k.length;
    EXPECT_EQ(e.encoded.bytes.size() < k.length, k.packed) << k.length;
    EXPECT_EQ(loaded.get("m.rb", 3, "ruby"), p) << k.length;
    const std::string kept(e.encoded.bytes);
    loaded.put("n.rb", 6, "ruby", rich_parse(true));
    ASSERT_TRUE(loaded.save_changed(repo.path, true)) << k.length;
    const ParseCache again = ParseCache::load(repo.path);
    EXPECT_EQ(again.entries.at("m.rb").encoded.bytes, kept) << k.length;
    EXPECT_EQ(again.get("m.rb", 3, "ruby"), p) << k.length;
  }
}

// A parse stored where it is made (encoded once, kept as those bytes) is the
// entry a put of the parse is: served back equal, and saved, as a whole file
// or as a delta against a loaded one, to the very same bytes.
TEST(ParseCacheFile, AParseStoredWhereItIsMadeSavesAsAPutOfItWould) {
  // A module whose text makes its encoding longer than a parse stored as it
  // is may be (a text that packs, within the ratio the reader accepts).
  const auto long_module = [] {
    std::string text;
    for (std::size_t line = 0; text.size() <= format::STORED_MAX; ++line)
      text += "puts " + std::to_string(line * 7919 % 1000003) + "\n";
    FileParse p;
    p.nodes.push_back(Node{NodeId{1}, RepoId{4}, Confidence::Strong, {Cell{CellTypeId{1}, CellPayload::text(text)}}});
    return p;
  };
  struct Case {
    const char* name;
    FileParse parse;
    bool packed;
  };
  const std::vector<Case> cases = {{"empty parse", FileParse{}, false},
                                   {"every record", rich_parse(false), false},
                                   {"every record, filled backwards", rich_parse(true), false},
                                   {"longer than stored as it is", long_module(), true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const StoredParse stored = format::store_parse(k.parse);
    EXPECT_EQ(stored.unpacked != 0, k.packed);
    EXPECT_EQ(stored.digest, stored_digest(stored.bytes));
    // In memory: the same entry, kept encoded, served back equal.
    ParseCache put = rich_cache(false);
    ParseCache kept = rich_cache(false);
    put.put("src/a.ts", 42, "typescript", k.parse);
    kept.put_stored("src/a.ts", 42, "typescript", stored);
    const CacheEntry& e = kept.entries.at("src/a.ts");
    ASSERT_TRUE(e.is_encoded());
    EXPECT_EQ(e.encoded.packed(), k.packed);
    EXPECT_EQ(kept.get("src/a.ts", 42, "typescript"), k.parse);
    EXPECT_EQ(kept.entries, put.entries);
    EXPECT_EQ(kept.stored, put.stored);
    const auto put_frame = format::encode_frame(put);
    const auto kept_frame = format::encode_frame(kept);
    ASSERT_TRUE(put_frame && kept_frame);
    EXPECT_EQ(kept_frame->bytes, put_frame->bytes);
    // On disk, after a load of the same file: the same file and delta.
    TempDir put_repo, kept_repo;
    ASSERT_TRUE(rich_cache(false).save_changed(put_repo.path));
    ASSERT_TRUE(rich_cache(false).save_changed(kept_repo.path));
    ParseCache put_loaded = ParseCache::load(put_repo.path);
    ParseCache kept_loaded = ParseCache::load(kept_repo.path);
    put_loaded.put("src/b.ts", 43, "typescript", k.parse);
    kept_loaded.put_stored("src/b.ts", 43, "typescript", stored);
    ASSERT_TRUE(put_loaded.save_changed(put_repo.path));
    ASSERT_TRUE(kept_loaded.save_changed(kept_repo.path));
    for (const std::string_view name : {CACHE_FILE, DELTA_FILE}) {
      const stdfs::path put_file = put_repo.path / ".vesk" / "graph" / name;
      const stdfs::path kept_file = kept_repo.path / ".vesk" / "graph" / name;
      ASSERT_EQ(stdfs::exists(kept_file), stdfs::exists(put_file)) << name;
      if (stdfs::exists(put_file)) EXPECT_EQ(slurp(kept_file), slurp(put_file)) << name;
    }
    EXPECT_EQ(ParseCache::load(kept_repo.path).get("src/b.ts", 43, "typescript"), k.parse);
  }
}

// Every node of a test file gets one cell more after the build (its origin):
// a parse looked up under a path named as a test is decoded with room for it
// in every node, and served equal all the same; any other, at its length.
TEST(ParseCache, ATestFilesNodesAreDecodedWithRoomForOneCellMore) {
  const FileParse parse = rich_parse(false);
  const StoredParse stored = format::store_parse(parse);
  struct Case {
    const char* path;
    bool room;
  };
  const Case cases[] = {{"pkg/a_test.go", true},  {"src/A.Spec.ts", true},  {"lib/test_a.py", true},
                        {"pkg/a_test.g", false},  {"pkg/atest.go", false},  {"lib/a_test_.py", false},
                        // A test directory alone is not judged for this.
                        {"tests/a.py", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    ParseCache c = ParseCache::empty();
    c.put_stored(k.path, 42, "go", stored);
    FileParse out;
    ASSERT_TRUE(c.get_into(k.path, 42, "go", out));
    EXPECT_EQ(out, parse);
    ASSERT_FALSE(out.nodes.empty());
    for (const Node& n : out.nodes) EXPECT_EQ(n.cells.capacity(), n.cells.size() + (k.room ? 1 : 0));
  }
}

// Every text comes back as it was written at every length around the ones a
// string holds within itself (0 to 40 bytes, multi-byte characters among
// them): in a cell, a name, a qualified name, a call's qualifier and labels,
// an import, a navigation fact and a field's or local's name and type, each
// decoded from the bytes right beside other texts.
TEST(ParseCache, TextsOfEveryShortLengthDecodeAsWritten) {
  // Distinct bytes at every place, so a byte copied to the wrong place shows.
  const std::string pool = "abcdefghijklmnopqrstuvwxyz\xc3\xa9" "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string t = pool.substr(length % 7, length);
    // Never cut inside the two-byte character: one byte further on instead.
    if (!vesk_core::json::is_valid_utf8(t)) t = pool.substr(length % 7 + 1, length);
    ASSERT_TRUE(vesk_core::json::is_valid_utf8(t));
    ASSERT_EQ(t.size(), length);
    SCOPED_TRACE(length);
    FileParse p;
    const NodeId id{length + 1};
    p.nodes.push_back(Node{id, RepoId{1}, Confidence::Strong, {Cell{CellTypeId{3}, CellPayload::text(t)}}});
    p.calls.push_back({id, cq::Attribute{t, t + "x"}, 1, t});
    p.calls.push_back({id, cq::Bare{t}, 2});
    p.imports.push_back({t, it::Symbol{t, "x" + t, t, 0}, 3});
    p.nav.names[id] = t;
    p.nav.qnames[id] = "q" + t;
    p.nav.method_sigs[id] = t;
    p.nav.facts[id] = {nf::DeclaresFn{t, "f" + t}};
    p.nav.field_types[id][t] = "T" + t;
    p.nav.local_types[id]["v" + t] = t;
    const auto back = format::decode_parse(format::encode_parse(p), /*slices=*/true);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, p);
  }
}

// An edge's record naming no file is completed after the build with a file
// (nearly always its parse's own), a line and a basis: a parse looked up
// under a path of any length is decoded with room for all three, so the
// completion writes into the record's own text, for a record with a rule or
// without; and it reads back as the completed record.
TEST(ParseCache, ADecodedRecordIsCompletedInPlaceWithItsOwnPathAtAnyLength) {
  namespace ev = vesk_code_domain::evidence;
  const std::vector<ev::Evidence> records = {ev::Evidence::make("parser:ruby"),
                                             ev::Evidence::make("extractor:rails_routes").with_rule("resources")};
  FileParse parse;
  for (std::size_t i = 0; i < records.size(); ++i)
    parse.edges.push_back(Edge{NodeId{1}, NodeId{2 + i}, vesk_core::edge_category::CALLS, Confidence::Strong,
                               {records[i].to_cell()}});
  const StoredParse stored = format::store_parse(parse);
  // Short, at the edge of the fixed room, and the lengths of deep paths.
  for (const std::size_t length : {4u, 30u, 31u, 32u, 49u, 112u, 300u}) {
    const std::string path = std::string(length - 3, 'x') + ".rb";
    ASSERT_EQ(path.size(), length);
    SCOPED_TRACE(path);
    ParseCache c = ParseCache::empty();
    c.put_stored(path, 42, "ruby", stored);
    FileParse out;
    ASSERT_TRUE(c.get_into(path, 42, "ruby", out));
    ASSERT_EQ(out, parse);
    for (std::size_t i = 0; i < records.size(); ++i) {
      Edge& edge = out.edges[i];
      ev::Evidence spill;
      ev::RecordPlace place;
      const std::optional<ev::EvidenceRef> read = ev::read_ref(edge.cells, spill, place);
      ASSERT_TRUE(read);
      ASSERT_FALSE(read->file);
      ev::EvidenceRef completed = *read;
      completed.file = path;
      completed.line = 4294967295u;  // the most digits a line takes
      completed.basis = ev::Basis::FromNode;  // the longest basis
      const char* text = edge.cells[place.cell].payload.data.data();
      ev::attach_completed(edge, place, completed);
      EXPECT_EQ(edge.cells[place.cell].payload.data.data(), text) << "completed into a new text";
      ev::Evidence want = records[i];
      want.file = path;
      want.line = 4294967295u;
      want.basis = ev::Basis::FromNode;
      EXPECT_EQ(ev::Evidence::of(edge), want);
    }
  }
}

// An entry whose hash matches but whose block is damaged is parsed again, and
// the build's tallies count it as reparsed, not reused.
TEST(ParseCacheFile, ADamagedEntryCountsAsReparsed) {
  TempDir repo;
  const std::vector<std::pair<std::string, std::string>> src = {
      {"a.py", "def f():\n    return 1\n" + std::string(400, '#') + "\n"},
      {"b.py", "def g():\n    return 2\n"}};
  const vesk_parser_go::GoModules no_go;
  ParseCache first = ParseCache::empty();
  testing::internal::CaptureStderr();
  const auto fresh = vesk_engine::route::parse_repo_files(src, RepoId{5}, no_go, &first, "r");
  ASSERT_TRUE(first.save_changed(repo.path));
  testing::internal::GetCapturedStderr();
  // The last bytes of the file are the last entry's (b.py's) parse.
  const stdfs::path file = repo.path / ".vesk" / "graph" / "parse_cache.bin";
  std::string bytes = slurp(file);
  bytes.back() = static_cast<char>(bytes.back() ^ 0x20);
  spit(file, bytes);
  ParseCache loaded = ParseCache::load(repo.path);
  ASSERT_EQ(loaded.entries.size(), 2u);
  testing::internal::CaptureStderr();
  const auto again = vesk_engine::route::parse_repo_files(src, RepoId{5}, no_go, &loaded, "r");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(again.by_language, fresh.by_language);
  EXPECT_NE(err.find("reused 1, reparsed 1, failed 0"), std::string::npos) << err;
  EXPECT_EQ(loaded.reused, 1u);
  EXPECT_EQ(loaded.reparsed, 1u);
  ASSERT_TRUE(loaded.last_diff);
  EXPECT_EQ(loaded.last_diff->reused, std::vector<std::string>{"a.py"});
  EXPECT_EQ(loaded.last_diff->reparsed, std::vector<std::string>{"b.py"});
}

// Kept entries of both forms: packed ones (every parse but one made longer
// than a parse stored as it is may be) and a stored one.
TEST(ParseCacheFile, OneChangedEntryLeavesEveryOtherEntrysBytesAsRead) {
  TempDir repo;
  ParseCache c = rich_cache(false);
  const std::string stored_path = "Z.ts";
  for (auto& [path, e] : c.entries) {
    if (path == stored_path) continue;
    // A module text that packs well, but within the ratio the reader accepts.
    std::string text;
    for (std::size_t line = 0; text.size() <= format::STORED_MAX; ++line)
      text += "const v" + std::to_string(line) + " = " + std::to_string(line * 7919 % 1000) + ";\n";
    e.parse.nodes.push_back(Node{NodeId{99}, RepoId{77}, Confidence::Strong, {Cell{CellTypeId{3}, CellPayload::text(text)}}});
  }
  ASSERT_TRUE(c.save_changed(repo.path));
  ParseCache loaded = ParseCache::load(repo.path);
  ASSERT_EQ(loaded.entries, c.entries);
  std::map<std::string, std::string> kept;
  for (const auto& [path, e] : loaded.entries) {
    ASSERT_TRUE(e.is_encoded()) << path;
    ASSERT_EQ(e.encoded.packed(), path != stored_path) << path;
    kept[path] = std::string(e.encoded.bytes);
  }
  loaded.put("src/a.ts", 42, "typescript", rich_parse(true));
  const auto frame = format::encode_frame(loaded);
  ASSERT_TRUE(frame);
  for (const auto& [path, bytes] : kept)
    if (path != "src/a.ts") EXPECT_NE(frame->bytes.find(bytes), std::string::npos) << path;
  ASSERT_TRUE(loaded.save_changed(repo.path));
  ParseCache again = ParseCache::load(repo.path);
  EXPECT_EQ(again.entries, loaded.entries);
  EXPECT_EQ(again.entries.at("src/a.ts").hash, 42u);
}

// A save writes kept entries from the loaded file and the rest from memory:
// whatever changed since the load, the file holds exactly the bytes of the
// same entries encoded afresh.
TEST(ParseCacheFile, ASaveAfterChangesWritesTheBytesOfAFreshEncoding) {
  struct Case {
    const char* name;
    std::function<void(ParseCache&, const ParseCache& other)> change;
  };
  const std::vector<Case> cases = {
      {"first entry reparsed", [](ParseCache& c, const ParseCache&) { c.put("Z.ts", 7, "typescript", rich_parse(true)); }},
      {"middle entry reparsed",
       [](ParseCache& c, const ParseCache&) { c.put("src/a.ts", 8, "typescript", rich_parse(true)); }},
      {"last entry reparsed", [](ParseCache& c, const ParseCache&) { c.put("\xc3\xa9.py", 9, "typescript", {}); }},
      {"entry dropped", [](ParseCache& c, const ParseCache&) { c.entries.erase("src/a"); }},
      {"entry added", [](ParseCache& c, const ParseCache&) { c.put("src/0.ts", 1, "typescript", rich_parse(false)); }},
      {"entry of another file, same path",
       [](ParseCache& c, const ParseCache& o) { c.entries.insert_or_assign("src/a", o.entries.at("src/a")); }},
      {"entry of another file, new path",
       [](ParseCache& c, const ParseCache& o) { c.entries.insert_or_assign("src/c.ts", o.entries.at("src/b.ts")); }},
      {"kept entry's hash changed in memory",
       [](ParseCache& c, const ParseCache&) { c.entries.at("src/b.ts").hash ^= 1; }},
  };
  // Entries of another cache file, under hashes of their own.
  TempDir other_repo;
  ParseCache made = rich_cache(true);
  for (auto& [path, e] : made.entries) ++e.hash;
  ASSERT_TRUE(made.save_changed(other_repo.path));
  const ParseCache other = ParseCache::load(other_repo.path);
  for (const Case& k : cases) {
    TempDir repo;
    ASSERT_TRUE(rich_cache(false).save_changed(repo.path));
    ParseCache loaded = ParseCache::load(repo.path);
    k.change(loaded, other);
    // Whichever file the save chose (a delta, or the whole file when the
    // change passes the delta's share), the load reads the same entries.
    auto saved = loaded.save_changed(repo.path);
    ASSERT_TRUE(saved) << k.name;
    EXPECT_TRUE(*saved) << k.name;
    EXPECT_TRUE(ParseCache::load(repo.path).entries == loaded.entries) << k.name;
    // The whole file asked for: it holds exactly the bytes of a fresh
    // encoding, and no delta is left beside it.
    ASSERT_TRUE(loaded.save_changed(repo.path, true)) << k.name;
    EXPECT_FALSE(stdfs::exists(repo.path / ".vesk" / "graph" / "parse_cache.delta")) << k.name;
    ParseCache fresh = ParseCache::empty();
    fresh.repo_canonical = loaded.repo_canonical;
    fresh.go_modules = loaded.go_modules;
    for (const auto& [path, e] : loaded.entries) fresh.put(path, e.hash, e.route, e.decoded());
    const auto expected = format::encode_frame(fresh);
    ASSERT_TRUE(expected) << k.name;
    // Compared whole: a difference would print kilobytes of packed bytes.
    EXPECT_TRUE(slurp(repo.path / ".vesk" / "graph" / "parse_cache.bin") == std::string(expected->bytes)) << k.name;
    EXPECT_TRUE(ParseCache::load(repo.path).entries == loaded.entries) << k.name;
  }
}

TEST(ParseCacheFile, AnEarlierLayoutFileIsReadAndRewrittenInTheCurrentOne) {
  TempDir repo;
  const ParseCache c = rich_cache(false);
  const std::string body = format::encode_body(c);
  const stdfs::path file = repo.path / ".vesk" / "graph" / "parse_cache.bin";
  spit(file, frame(build_stamp(), body.size(), lz4(body)));
  ParseCache loaded = ParseCache::load(repo.path);
  EXPECT_EQ(loaded.entries, c.entries);
  for (const auto& [path, e] : c.entries) EXPECT_EQ(loaded.get(path, e.hash, "typescript"), e.parse) << path;
  auto saved = loaded.save_changed(repo.path);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(*saved);
  EXPECT_EQ(slurp(file).substr(0, 8), "VESKPCZ5");
  EXPECT_EQ(ParseCache::load(repo.path).entries, c.entries);
}

TEST(ParseCache, LookupsDiffAndPruning) {
  ParseCache c = ParseCache::empty();
  FileParse pa;
  pa.nodes.push_back(Node{NodeId{1}, RepoId{1}, Confidence::Strong, {}});
  c.put("a.ts", 10, "typescript", pa);
  c.put("b.ts", 20, "typescript", FileParse{});

  // get: exact hash and route only; a copy.
  EXPECT_EQ(c.get("a.ts", 10, "typescript"), pa);
  EXPECT_FALSE(c.get("a.ts", 11, "typescript"));
  EXPECT_FALSE(c.get("a.ts", 10, "js"));
  EXPECT_FALSE(c.get("c.ts", 10, "typescript"));

  const std::vector<Lookup> looked = {{"c.ts", 1}, {"a.ts", 10}, {"b.ts", 21}};
  const CacheDiff d = c.diff(looked);
  EXPECT_EQ(d.reused, (std::vector<std::string>{"a.ts"}));
  EXPECT_EQ(d.reparsed, (std::vector<std::string>{"b.ts", "c.ts"}));
  EXPECT_TRUE(d.evicted.empty());

  // A path listed twice: the later hash decides; unlisted cached paths are evicted.
  const std::vector<Lookup> twice = {{"a.ts", 99}, {"a.ts", 10}};
  const CacheDiff d2 = c.diff(twice);
  EXPECT_EQ(d2.reused, (std::vector<std::string>{"a.ts"}));
  EXPECT_EQ(d2.evicted, (std::vector<std::string>{"b.ts"}));

  // Listed and cached paths walked side by side in byte order: cached paths
  // left out before, between and after the listed ones, new paths among them,
  // repeats apart in the list, and bytes above 0x7f (after every ASCII byte).
  {
    ParseCache w = ParseCache::empty();
    for (const char* p : {"a.py", "c.py", "e.py", "g.py", "z.py", "\xc3\xa9.py"}) w.put(p, 7, "python", FileParse{});
    struct Case {
      const char* name;
      std::vector<Lookup> listed;
      std::vector<std::string> reused, reparsed, evicted;
    };
    const Case cases[] = {
        {"interleaved", {{"b.py", 7}, {"c.py", 7}, {"f.py", 7}, {"g.py", 8}},
         {"c.py"}, {"b.py", "f.py", "g.py"}, {"a.py", "e.py", "z.py", "\xc3\xa9.py"}},
        {"unordered, repeated apart", {{"z.py", 1}, {"\xc3\xa9.py", 7}, {"a.py", 7}, {"z.py", 7}, {"a.py", 3}},
         {"z.py", "\xc3\xa9.py"}, {"a.py"}, {"c.py", "e.py", "g.py"}},
        {"past every cached path", {{"\xc3\xa9z.py", 7}}, {}, {"\xc3\xa9z.py"},
         {"a.py", "c.py", "e.py", "g.py", "z.py", "\xc3\xa9.py"}},
        {"nothing listed", {}, {}, {}, {"a.py", "c.py", "e.py", "g.py", "z.py", "\xc3\xa9.py"}},
    };
    for (const Case& k : cases) {
      const CacheDiff got = w.diff(k.listed);
      EXPECT_EQ(got.reused, k.reused) << k.name;
      EXPECT_EQ(got.reparsed, k.reparsed) << k.name;
      EXPECT_EQ(got.evicted, k.evicted) << k.name;
    }
    EXPECT_EQ(ParseCache::empty().diff(std::vector<Lookup>{{"b.py", 1}, {"a.py", 2}}).reparsed,
              (std::vector<std::string>{"a.py", "b.py"}));
  }

  c.retain_paths({"a.ts", "zzz"});
  EXPECT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.evicted, 1u);
  c.retain_paths({"a.ts"});
  EXPECT_EQ(c.evicted, 0u);
}

// The routing keeps the entries of the paths it routed, given as views in any
// order with repeats: walked beside the entries, the same entries stay as with
// a set of the paths.
TEST(ParseCache, RetainListedKeepsTheRoutedPaths) {
  struct Case {
    const char* name;
    std::vector<std::string_view> live;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"unordered with repeats", {"e.py", "a.py", "a.py"}, {"a.py", "e.py"}},
      {"paths the cache lacks, between and after", {"b.py", "c.py", "zz.py"}, {"c.py"}},
      {"bytes above 0x7f", {"\xc3\xa9.py", "z.py"}, {"z.py", "\xc3\xa9.py"}},
      {"nothing routed", {}, {}},
  };
  for (const Case& k : cases) {
    ParseCache listed = ParseCache::empty();
    for (const char* p : {"a.py", "c.py", "e.py", "z.py", "\xc3\xa9.py"}) listed.put(p, 7, "python", FileParse{});
    ParseCache by_set = listed;
    retain_listed(listed, k.live);
    std::unordered_set<std::string> set;
    for (std::string_view p : k.live) set.emplace(p);
    by_set.retain_paths(set);
    std::vector<std::string> kept;
    for (const auto& [path, entry] : listed.entries) kept.push_back(path);
    EXPECT_EQ(kept, k.kept) << k.name;
    EXPECT_EQ(listed.entries, by_set.entries) << k.name;
    EXPECT_EQ(listed.evicted, 5 - k.kept.size()) << k.name;
    EXPECT_EQ(listed.evicted, by_set.evicted) << k.name;
  }
}

TEST(ParseCache, ValidateContextEmptiesOnAnyKeyChange) {
  ParseCache c = ParseCache::empty();
  testing::internal::CaptureStderr();
  c.validate_context("git:x", "");  // empty cache: keys set silently
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (int i = 0; i < 40; ++i) c.put("f" + std::to_string(i), 1, "go", FileParse{});
  c.validate_context("git:x", "");
  EXPECT_EQ(c.entries.size(), 40u);
  testing::internal::CaptureStderr();
  c.validate_context("git:x", ".=example.com/m");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[incremental] build context changed (repo identity or go.mod module set), discarding 40 cached "
            "parses\n");
  EXPECT_TRUE(c.entries.empty());
  EXPECT_EQ(c.go_modules, ".=example.com/m");
  EXPECT_EQ(c.repo_canonical, "git:x");
}

TEST(ParseCacheFile, SaveLoadAndUnchangedSecondSave) {
  TempDir repo;
  ParseCache c = rich_cache(false);
  testing::internal::CaptureStderr();
  auto first = c.save_changed(repo.path);
  const std::string saved_line = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(*first);
  EXPECT_EQ(saved_line.rfind("[incremental] saved 5 entries (btree, lz4 ", 0), 0u) << saved_line;
  EXPECT_NE(saved_line.find(" via parse_cache.bin."), std::string::npos);
  const stdfs::path file = repo.path / ".vesk" / "graph" / "parse_cache.bin";
  EXPECT_EQ(slurp(repo.path / ".vesk" / "graph" / ".gitignore"),
            "# written by vesk - this directory is regenerated\n*\n");

  struct stat before {};
  ::stat(file.c_str(), &before);
  ::usleep(20000);

  testing::internal::CaptureStderr();
  ParseCache loaded = ParseCache::load(repo.path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(loaded.entries, c.entries);
  EXPECT_EQ(loaded.repo_canonical, c.repo_canonical);

  testing::internal::CaptureStderr();
  auto second = loaded.save_changed(repo.path);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[incremental] unchanged 5 entries - parse_cache.bin not rewritten\n");
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  struct stat after {};
  ::stat(file.c_str(), &after);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // The file replaced behind the loaded cache's back (here by one of another
  // cache): the unchanged cache is written again.
  ParseCache other = ParseCache::empty();
  ASSERT_TRUE(other.save_changed(repo.path));
  auto restored = loaded.save_changed(repo.path);
  ASSERT_TRUE(restored);
  EXPECT_TRUE(*restored);
  EXPECT_EQ(ParseCache::load(repo.path).entries, c.entries);

  // A changed cache is rewritten.
  loaded.entries.erase("Z.ts");
  auto third = loaded.save_changed(repo.path);
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
  EXPECT_EQ(ParseCache::load(repo.path).entries.size(), 4u);
}

TEST(ParseCacheFile, UnusableFilesLoadEmptyWithOneLine) {
  TempDir repo;
  const stdfs::path file = repo.path / ".vesk" / "graph" / "parse_cache.bin";
  const std::string dash = "\u2014";
  struct Case {
    std::string bytes;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"12345", "[incremental] parse_cache.bin unreadable (no frame header) " + dash + " full reparse\n"},
      {"VESKPCZ1", "[incremental] parse_cache.bin unreadable (bad frame stamp) " + dash + " full reparse\n"},
      {frame("0.0.1+pdeadbeefdeadbeef", 0, ""), "[incremental] cache stamp mismatch (disk=0.0.1+pdeadbeefdeadbeef build=" +
                                                    std::string(build_stamp()) + ") " + dash + " full reparse\n"},
  };
  for (const Case& c : cases) {
    spit(file, c.bytes);
    testing::internal::CaptureStderr();
    ParseCache loaded = ParseCache::load(repo.path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_TRUE(loaded.entries.empty());
    EXPECT_EQ(loaded.stamp, build_stamp());
  }
  // Missing file, or a directory in its place: empty and silent.
  stdfs::remove(file);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ParseCache::load(repo.path).entries.empty());
  stdfs::create_directory(file);
  EXPECT_TRUE(ParseCache::load(repo.path).entries.empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ParseCacheFile, SymlinksAreAbsentAndNeverWrittenThrough) {
  TempDir repo;
  TempDir elsewhere;
  // A real cache outside the repository, reached through a linked `.vesk`.
  ParseCache c = rich_cache(false);
  ASSERT_TRUE(c.save_changed(elsewhere.path));
  const std::string outside_bytes = slurp(elsewhere.path / ".vesk" / "graph" / "parse_cache.bin");
  stdfs::create_directory_symlink(elsewhere.path / ".vesk", repo.path / ".vesk");
  EXPECT_TRUE(ParseCache::load(repo.path).entries.empty());
  ParseCache other = ParseCache::empty();
  auto saved = other.save_changed(repo.path);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message.find("symbolic link"), std::string::npos);
  EXPECT_TRUE(ParseCache::purge(repo.path));
  EXPECT_EQ(slurp(elsewhere.path / ".vesk" / "graph" / "parse_cache.bin"), outside_bytes);

  // A linked cache file itself.
  TempDir repo2;
  stdfs::create_directories(repo2.path / ".vesk" / "graph");
  stdfs::create_symlink(elsewhere.path / ".vesk" / "graph" / "parse_cache.bin",
                        repo2.path / ".vesk" / "graph" / "parse_cache.bin");
  EXPECT_TRUE(ParseCache::load(repo2.path).entries.empty());
  EXPECT_FALSE(other.save_changed(repo2.path));
  EXPECT_EQ(slurp(elsewhere.path / ".vesk" / "graph" / "parse_cache.bin"), outside_bytes);

  // A linked graph directory under a real `.vesk`.
  TempDir repo3;
  stdfs::create_directories(repo3.path / ".vesk");
  stdfs::create_directory_symlink(elsewhere.path / ".vesk" / "graph", repo3.path / ".vesk" / "graph");
  EXPECT_TRUE(ParseCache::load(repo3.path).entries.empty());
  auto through_graph = other.save_changed(repo3.path);
  ASSERT_FALSE(through_graph);
  EXPECT_NE(through_graph.error().message.find("symbolic link"), std::string::npos);
  EXPECT_TRUE(ParseCache::purge(repo3.path));
  EXPECT_EQ(slurp(elsewhere.path / ".vesk" / "graph" / "parse_cache.bin"), outside_bytes);
}

// However the repository's path is spelled (with or without a trailing
// slash), a linked `.vesk` or graph directory is found, and the refusal names
// the link as the path operator joins it.
TEST(ParseCacheFile, LinkedGraphDirFoundForEverySpellingOfTheRepository) {
  TempDir elsewhere;
  stdfs::create_directories(elsewhere.path / ".vesk" / "graph");
  struct Case {
    std::string name;
    std::string link;  // under the repository: "" (none), ".vesk" or ".vesk/graph"
    bool slash;        // the repository's path given with a trailing slash
  };
  const std::vector<Case> cases = {
      {"plain", "", false},           {"plain, slash", "", true},
      {"vesk linked", ".vesk", false}, {"vesk linked, slash", ".vesk", true},
      {"graph linked", ".vesk/graph", false}, {"graph linked, slash", ".vesk/graph", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir repo;
    if (c.link == ".vesk") stdfs::create_directory_symlink(elsewhere.path / ".vesk", repo.path / ".vesk");
    if (c.link == ".vesk/graph") {
      stdfs::create_directories(repo.path / ".vesk");
      stdfs::create_directory_symlink(elsewhere.path / ".vesk" / "graph", repo.path / ".vesk" / "graph");
    }
    const stdfs::path given = c.slash ? stdfs::path(repo.path.native() + "/") : repo.path;
    EXPECT_EQ(graph_dir_linked(given), !c.link.empty());
    const auto dir = writable_graph_dir(given);
    if (c.link.empty()) {
      ASSERT_TRUE(dir);
      EXPECT_EQ(*dir, graph_dir(given));
      continue;
    }
    ASSERT_FALSE(dir);
    const stdfs::path link = c.link == ".vesk" ? given / ".vesk" : given / ".vesk" / "graph";
    EXPECT_EQ(dir.error().message, "refusing to write through symbolic link " + link.string());
  }
}

TEST(ParseCacheFile, PurgeIsIdempotent) {
  TempDir repo;
  EXPECT_TRUE(ParseCache::purge(repo.path));
  ASSERT_TRUE(ParseCache::empty().save_changed(repo.path));
  EXPECT_TRUE(stdfs::exists(repo.path / ".vesk" / "graph" / "parse_cache.bin"));
  EXPECT_TRUE(ParseCache::purge(repo.path));
  EXPECT_FALSE(stdfs::exists(repo.path / ".vesk" / "graph" / "parse_cache.bin"));
  EXPECT_TRUE(ParseCache::purge(repo.path));
}

TEST(ParseCache, ContentHashIsPlainXxh64) {
  EXPECT_EQ(content_hash(""), 0xEF46DB3751D8E999ull);
}
