#include "cache/parse_cache_fixtures.h"

// ---- the delta: what changed since the cache file was written, beside it;
// read on top of it, folded into it once it grows, and ignored (its entries
// parsed again) whenever it cannot be used.

namespace cache_delta_fixture {

namespace stdfs = std::filesystem;
using namespace vesk_engine::cache;
using vesk_code_domain::FileParse;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::CellTypeId;
using vesk_core::Confidence;
using vesk_core::Node;
using vesk_core::NodeId;
using vesk_core::RepoId;

// A parse of its own per seed: a module node whose source text differs.
FileParse seeded_parse(int seed) {
  FileParse p;
  std::string source = "// file " + std::to_string(seed) + "\n";
  for (int i = 0; i < 12; ++i) source += "export const v" + std::to_string(seed * 100 + i) + " = " + std::to_string(i) + ";\n";
  p.nodes.push_back(Node{NodeId{static_cast<std::uint64_t>(seed) + 1}, RepoId{7}, Confidence::Strong,
                         {Cell{CellTypeId{1}, CellPayload::text(source)}}});
  p.nav.names[NodeId{static_cast<std::uint64_t>(seed) + 1}] = "m" + std::to_string(seed);
  return p;
}

std::string path_of(int i) { return "src/f" + std::to_string(100 + i) + ".ts"; }

// `n` entries, each a parse of its own.
ParseCache cache_of(int n) {
  ParseCache c = ParseCache::empty();
  c.repo_canonical = "dir:r";
  for (int i = 0; i < n; ++i) c.put(path_of(i), static_cast<std::uint64_t>(i) + 1, "typescript", seeded_parse(i));
  return c;
}

stdfs::path graph_of(const vesk_test::TempDir& d) { return d.path / ".vesk" / "graph"; }

std::string delta_path_text(const vesk_test::TempDir& d) { return (graph_of(d) / "parse_cache.delta").string(); }

// Saves with the save's lines kept.
std::string save_lines(const ParseCache& c, const stdfs::path& repo, bool whole = false) {
  testing::internal::CaptureStderr();
  auto saved = c.save_changed(repo, whole);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(saved) << (saved ? "" : saved.error().message);
  return err;
}

// Loads with the load's lines kept.
ParseCache load_lines(const stdfs::path& repo, std::string& err) {
  testing::internal::CaptureStderr();
  ParseCache c = ParseCache::load(repo);
  err = testing::internal::GetCapturedStderr();
  return c;
}

// A delta file built by hand over `rest`, with `rest`'s true digest.
std::string delta_bytes(std::uint64_t base_digest, std::uint64_t base_length, std::string_view rest,
                        std::string_view stamp = build_stamp()) {
  return std::string(format::DELTA_MAGIC) + le64(stamp.size()) + std::string(stamp) + le64(base_digest) +
         le64(base_length) + le64(XXH3_64bits(rest.data(), rest.size())) + std::string(rest);
}

// The head of the line a delta save prints.
std::string fmt_delta_line(std::size_t changed, std::size_t dropped, std::size_t entries) {
  return "[incremental] saved " + std::to_string(changed) + " changed entries and " + std::to_string(dropped) +
         " dropped paths of " + std::to_string(entries) + " in parse_cache.delta (";
}


// Each kind of change is written as a delta (the file itself untouched), read
// back on top of the file, and not written again while nothing changes.
TEST(ParseCacheDelta, ChangesSinceTheFileAreWrittenBesideItAndReadBack) {
  struct Case {
    const char* name;
    std::function<void(ParseCache&)> change;
    std::size_t changed, dropped;
  };
  const std::vector<Case> cases = {
      {"one entry parsed again", [](ParseCache& c) { c.put(path_of(3), 99, "typescript", seeded_parse(50)); }, 1, 0},
      {"one entry added", [](ParseCache& c) { c.put("src/new.ts", 5, "typescript", seeded_parse(51)); }, 1, 0},
      {"one entry dropped", [](ParseCache& c) { c.entries.erase(path_of(7)); }, 0, 1},
      {"a kept entry's hash changed in memory", [](ParseCache& c) { c.entries.at(path_of(2)).hash ^= 4; }, 1, 0},
      {"a kept entry's route changed in memory", [](ParseCache& c) { c.entries.at(path_of(5)).route = "javascript"; },
       1, 0},
      {"a kept entry under another path",
       [](ParseCache& c) { c.entries.insert_or_assign("src/moved.ts", c.entries.at(path_of(4))); }, 1, 0},
      {"one parsed again, one dropped",
       [](ParseCache& c) {
         c.put(path_of(0), 98, "typescript", seeded_parse(52));
         c.entries.erase(path_of(19));
       },
       1, 1},
  };
  for (const Case& k : cases) {
    vesk_test::TempDir repo;
    save_lines(cache_of(20), repo.path);
    const std::string base = vesk_test::slurp(graph_of(repo) / "parse_cache.bin");
    ParseCache loaded = ParseCache::load(repo.path);
    k.change(loaded);
    const std::string saved = save_lines(loaded, repo.path);
    EXPECT_EQ(saved.rfind(fmt_delta_line(k.changed, k.dropped, loaded.entries.size()), 0), 0u) << k.name << saved;
    EXPECT_TRUE(vesk_test::slurp(graph_of(repo) / "parse_cache.bin") == base) << k.name;
    std::string err;
    ParseCache back = load_lines(repo.path, err);
    EXPECT_EQ(err, "") << k.name;
    EXPECT_TRUE(back.entries == loaded.entries) << k.name;
    for (const auto& [path, e] : loaded.entries)
      EXPECT_EQ(back.get(path, e.hash, e.route), e.decoded()) << k.name << " " << path;
    // Read back and saved with nothing changed: neither file is written.
    struct stat before {};
    ASSERT_EQ(::stat(delta_path_text(repo).c_str(), &before), 0) << k.name;
    EXPECT_EQ(save_lines(back, repo.path),
              "[incremental] unchanged " + std::to_string(back.entries.size()) +
                  " entries - parse_cache.delta not rewritten\n")
        << k.name;
    struct stat after {};
    ::stat(delta_path_text(repo).c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino) << k.name;
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec) << k.name;
  }
}

// The text facts store's bytes a save keeps ride in the delta it writes or
// leaves, the facts file beside it untouched; a save that leaves no delta
// writes them to the facts file, so that a save of the cache alone never
// loses what a delta carried.
TEST(ParseCacheDelta, TextFactsRideInTheDeltaOrGoToTheirFile) {
  struct Case {
    const char* name;
    bool from_delta;  // loaded with a delta that carries "F1" (else the file alone)
    std::function<void(ParseCache&)> change;
    std::optional<std::string> facts_to_save;
    bool whole;
    std::string line;                      // the head of the save's line
    std::optional<std::string> in_delta;   // the facts a load then finds in the delta (none: no delta)
    std::string in_file;                   // the facts file's bytes then
  };
  const auto changed_line = [](std::size_t changed) { return fmt_delta_line(changed, 0, 21); };
  const auto put_another = [](ParseCache& c) { c.put(path_of(4), 400, "typescript", seeded_parse(41)); };
  const std::vector<Case> cases = {
      {"another entry and the facts changed", true, put_another, "F2", false, changed_line(2), "F2", "F0"},
      {"another entry changed, the facts not", true, put_another, std::nullopt, false, changed_line(2), "F1", "F0"},
      {"nothing changed", true, [](ParseCache&) {}, std::nullopt, false,
       "[incremental] unchanged 21 entries - parse_cache.delta not rewritten", "F1", "F0"},
      {"the facts changed alone", true, [](ParseCache&) {}, "F2", false, changed_line(1), "F2", "F0"},
      {"the whole file written", true, [](ParseCache&) {}, std::nullopt, true, "[incremental] saved 21 entries",
       std::nullopt, "F1"},
      {"the whole file written, the facts changed", true, put_another, "F2", true,
       "[incremental] saved 21 entries", std::nullopt, "F2"},
      {"the added entry dropped again", true, [](ParseCache& c) { c.entries.erase("src/new.ts"); }, std::nullopt,
       false, "[incremental] unchanged 20 entries - parse_cache.delta removed", std::nullopt, "F1"},
      {"no delta, nothing changed but the facts", false, [](ParseCache&) {}, "F2", false,
       "[incremental] unchanged 20 entries - parse_cache.bin not rewritten", std::nullopt, "F2"},
  };
  for (const Case& k : cases) {
    vesk_test::TempDir repo;
    save_lines(cache_of(20), repo.path);
    const stdfs::path facts_file = graph_of(repo) / "text_facts.bin";
    vesk_test::write_file(facts_file, "F0");
    struct stat before {};
    ASSERT_EQ(::stat(facts_file.c_str(), &before), 0);
    if (k.from_delta) {
      ParseCache first = ParseCache::load(repo.path);
      first.put("src/new.ts", 5, "typescript", seeded_parse(51));
      first.facts_to_save = "F1";
      const std::string line = save_lines(first, repo.path);
      EXPECT_NE(line.find(", with the text facts)"), std::string::npos) << k.name << line;
      ASSERT_EQ(ParseCache::load(repo.path).delta_facts, std::optional<std::string_view>("F1")) << k.name;
      EXPECT_EQ(vesk_test::slurp(facts_file), "F0") << k.name;
    }
    ParseCache c = ParseCache::load(repo.path);
    k.change(c);
    c.facts_to_save = k.facts_to_save;
    EXPECT_EQ(save_lines(c, repo.path, k.whole).rfind(k.line, 0), 0u) << k.name;
    std::string err;
    const ParseCache back = load_lines(repo.path, err);
    EXPECT_EQ(err, "") << k.name;
    EXPECT_TRUE(back.entries == c.entries) << k.name;
    EXPECT_EQ(stdfs::exists(graph_of(repo) / "parse_cache.delta"), k.in_delta.has_value()) << k.name;
    EXPECT_EQ(back.delta_facts, k.in_delta ? std::optional<std::string_view>(*k.in_delta) : std::nullopt) << k.name;
    EXPECT_EQ(vesk_test::slurp(facts_file), k.in_file) << k.name;
    // A facts file kept is the very file: never replaced by the same bytes.
    struct stat after {};
    ASSERT_EQ(::stat(facts_file.c_str(), &after), 0);
    if (k.in_file == "F0") EXPECT_EQ(after.st_ino, before.st_ino) << k.name;
  }
}

// A delta of the earlier layout (no facts) is still read, and carries none.
TEST(ParseCacheDelta, ADeltaWithoutFactsIsReadAsBefore) {
  vesk_test::TempDir repo;
  save_lines(cache_of(3), repo.path);
  const ParseCache base = ParseCache::load(repo.path);
  const std::string file = vesk_test::slurp(graph_of(repo) / "parse_cache.bin");
  const std::string rest = le64(1) + text_bytes(path_of(1)) + le64(0);
  vesk_test::write_file(graph_of(repo) / "parse_cache.delta",
                        delta_bytes(*base.loaded_digest(), file.size(), rest));
  std::string err;
  const ParseCache loaded = load_lines(repo.path, err);
  EXPECT_EQ(err, "");
  EXPECT_FALSE(loaded.delta_refused);
  EXPECT_EQ(loaded.entries.size(), 2u);
  EXPECT_FALSE(loaded.entries.contains(path_of(1)));
  EXPECT_EQ(loaded.delta_facts, std::nullopt);
  // The same rest with facts after it, under the layout that carries them.
  std::string with_facts = delta_bytes(*base.loaded_digest(), file.size(), rest + text_bytes("F9"));
  with_facts.replace(0, format::DELTA_MAGIC_FACTS.size(), format::DELTA_MAGIC_FACTS);
  vesk_test::write_file(graph_of(repo) / "parse_cache.delta", with_facts);
  const ParseCache carried = load_lines(repo.path, err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(carried.entries.size(), 2u);
  EXPECT_EQ(carried.delta_facts, std::optional<std::string_view>("F9"));
}

// Edits one after another grow the delta; the save that would pass its share
// of the file writes the whole file instead and drops the delta, and every
// load in between reads what was saved.
TEST(ParseCacheDelta, ADeltaPastItsShareIsFoldedIntoTheFile) {
  vesk_test::TempDir repo;
  save_lines(cache_of(24), repo.path);
  const stdfs::path file = graph_of(repo) / "parse_cache.bin";
  const std::string first = vesk_test::slurp(file);
  int deltas = 0;
  bool folded = false;
  for (int edit = 0; edit < 24 && !folded; ++edit) {
    ParseCache c = ParseCache::load(repo.path);
    c.put(path_of(edit), 1000 + static_cast<std::uint64_t>(edit), "typescript", seeded_parse(200 + edit));
    const std::string line = save_lines(c, repo.path);
    if (line.starts_with("[incremental] saved 24 entries (btree")) {
      folded = true;
      EXPECT_FALSE(stdfs::exists(delta_path_text(repo))) << edit;
      EXPECT_GT(deltas, 0);
      // The file now is exactly the cache encoded afresh.
      ParseCache fresh = ParseCache::empty();
      fresh.repo_canonical = c.repo_canonical;
      for (const auto& [path, e] : c.entries) fresh.put(path, e.hash, e.route, e.decoded());
      EXPECT_TRUE(vesk_test::slurp(file) == std::string(format::encode_frame(fresh)->bytes));
    } else {
      EXPECT_EQ(line.rfind(fmt_delta_line(static_cast<std::size_t>(edit) + 1, 0, 24), 0), 0u) << line;
      EXPECT_TRUE(vesk_test::slurp(file) == first) << edit;
      ++deltas;
    }
    EXPECT_TRUE(ParseCache::load(repo.path).entries == c.entries) << edit;
  }
  EXPECT_TRUE(folded);
  // Keys other than the file's: the whole file, whatever the change's size.
  ParseCache c = ParseCache::load(repo.path);
  c.put(path_of(0), 5000, "typescript", seeded_parse(300));
  save_lines(c, repo.path);
  ASSERT_TRUE(stdfs::exists(delta_path_text(repo)));
  ParseCache rekeyed = ParseCache::load(repo.path);
  rekeyed.repo_canonical = "dir:other";
  EXPECT_EQ(save_lines(rekeyed, repo.path).rfind("[incremental] saved 24 entries (btree", 0), 0u);
  EXPECT_FALSE(stdfs::exists(delta_path_text(repo)));
  EXPECT_EQ(ParseCache::load(repo.path).repo_canonical, "dir:other");
}

// A delta that cannot be used is ignored with one line: the load holds the
// file's entries alone (the delta's files are parsed again), and the next
// save writes the whole file and removes the delta.
TEST(ParseCacheDelta, AnUnusableDeltaIsIgnoredAndTheNextSaveWritesTheWholeFile) {
  struct Case {
    const char* name;
    // Spoils the delta of the repository (its base file beside it).
    std::function<void(const stdfs::path& graph, const std::string& delta)> spoil;
    std::string line;  // the load's line; empty when silent
  };
  const std::string dash = "\u2014";
  const auto refused = [&](std::string_view why) {
    return "[incremental] parse_cache.delta not used (" + std::string(why) + ") " + dash + " its entries parsed again\n";
  };
  const auto put_bytes = [](const stdfs::path& p, std::string_view bytes) {
    stdfs::remove(p);
    vesk_test::write_file(p, bytes);
  };
  const std::vector<Case> cases = {
      {"a byte of its entries flipped",
       [&](const stdfs::path& g, const std::string& d) {
         std::string b = d;
         b[b.size() - 3] ^= 0x10;
         put_bytes(g / "parse_cache.delta", b);
       },
       refused("body decode")},
      {"cut short",
       [&](const stdfs::path& g, const std::string& d) { put_bytes(g / "parse_cache.delta", d.substr(0, d.size() - 9)); },
       refused("body decode")},
      {"made by another build",
       [&](const stdfs::path& g, const std::string& d) {
         std::string b = d;
         b[16] = b[16] == 'x' ? 'y' : 'x';  // the stamp's first byte
         put_bytes(g / "parse_cache.delta", b);
       },
       refused("made by another build")},
      {"tied to the file the cache had before",
       [&](const stdfs::path& g, const std::string&) {
         ParseCache other = cache_of(20);
         other.put("src/other.ts", 3, "typescript", seeded_parse(77));
         stdfs::path keep = g / "keep";
         stdfs::rename(g / "parse_cache.delta", keep);
         ASSERT_TRUE(other.save_changed(g.parent_path().parent_path(), true));
         stdfs::rename(keep, g / "parse_cache.delta");
       },
       refused("made for another cache file")},
      {"a directory", [&](const stdfs::path& g, const std::string&) {
         stdfs::remove(g / "parse_cache.delta");
         stdfs::create_directory(g / "parse_cache.delta");
       }, ""},
      {"no delta header", [&](const stdfs::path& g, const std::string&) { put_bytes(g / "parse_cache.delta", "VESK"); },
       refused("no delta header")},
  };
  for (const Case& k : cases) {
    vesk_test::TempDir repo;
    save_lines(cache_of(20), repo.path);
    ParseCache edited = ParseCache::load(repo.path);
    edited.put(path_of(5), 500, "typescript", seeded_parse(60));
    edited.entries.erase(path_of(6));
    save_lines(edited, repo.path);
    const std::string delta = vesk_test::slurp(graph_of(repo) / "parse_cache.delta");
    ASSERT_FALSE(delta.empty()) << k.name;
    k.spoil(graph_of(repo), delta);
    const ParseCache file_alone = [&] {
      const stdfs::path d = graph_of(repo) / "parse_cache.delta", aside = graph_of(repo) / "aside";
      stdfs::rename(d, aside);
      ParseCache c = ParseCache::load(repo.path);
      stdfs::rename(aside, d);
      return c;
    }();
    std::string err;
    ParseCache loaded = load_lines(repo.path, err);
    EXPECT_EQ(err, k.line) << k.name;
    EXPECT_TRUE(loaded.delta_refused) << k.name;
    EXPECT_TRUE(loaded.entries == file_alone.entries) << k.name;
    EXPECT_FALSE(loaded.get(path_of(5), 500, "typescript")) << k.name;
    // The build parses the delta's file again; the save writes everything.
    loaded.put(path_of(5), 500, "typescript", seeded_parse(60));
    const std::string saved = save_lines(loaded, repo.path);
    EXPECT_EQ(saved.rfind("[incremental] saved ", 0), 0u) << k.name;
    ParseCache again = load_lines(repo.path, err);
    EXPECT_TRUE(again.entries == loaded.entries) << k.name;
    if (stdfs::is_directory(graph_of(repo) / "parse_cache.delta")) {
      // Not removable: said, and still ignored.
      EXPECT_NE(saved.find("[incremental] warning: cannot remove "), std::string::npos) << saved;
      EXPECT_TRUE(again.delta_refused) << k.name;
      continue;
    }
    EXPECT_FALSE(stdfs::exists(graph_of(repo) / "parse_cache.delta")) << k.name;
    EXPECT_EQ(err, "") << k.name;
    EXPECT_FALSE(again.delta_refused) << k.name;
  }
}

// Whatever byte of a delta is damaged, the load holds either the delta's
// entries or the file's alone: never a mixture, never a wrong parse.
TEST(ParseCacheDelta, ADamagedDeltaIsUsedWholeOrNotAtAll) {
  vesk_test::TempDir repo;
  save_lines(cache_of(20), repo.path);
  const ParseCache file_alone = ParseCache::load(repo.path);
  ParseCache edited = ParseCache::load(repo.path);
  edited.put(path_of(5), 500, "typescript", seeded_parse(60));
  edited.put("src/added.ts", 501, "typescript", seeded_parse(61));
  edited.entries.erase(path_of(6));
  save_lines(edited, repo.path);
  const stdfs::path d = graph_of(repo) / "parse_cache.delta";
  const std::string good = vesk_test::slurp(d);
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    std::size_t at = 0;
    const std::string damaged = damaged_copy(good, round, rng, at);
    stdfs::remove(d);
    vesk_test::write_file(d, damaged);
    std::string err;
    const ParseCache c = load_lines(repo.path, err);
    EXPECT_TRUE(c.entries == file_alone.entries) << "byte " << at;
    EXPECT_TRUE(c.delta_refused) << "byte " << at;
  }
  stdfs::remove(d);
  vesk_test::write_file(d, good);
  EXPECT_TRUE(ParseCache::load(repo.path).entries == edited.entries);
}

// A delta built by hand, with its true digest: every count and length is
// checked against the bytes left before anything is taken by it.
TEST(ParseCacheDelta, CountsAndLengthsAreCheckedAgainstTheBytesLeft) {
  vesk_test::TempDir repo;
  save_lines(cache_of(4), repo.path);
  const ParseCache base = ParseCache::load(repo.path);
  ASSERT_TRUE(base.loaded_digest());
  const std::uint64_t digest = *base.loaded_digest(), length = base.loaded_length();
  const std::string block = "\x10z";  // a stored (unpacked) parse's bytes: never decoded at load
  const auto entry = [&](std::string_view path, std::uint64_t unpacked, std::uint64_t bytes_length,
                         std::string_view bytes) {
    return text_bytes(path) + le64(9) + text_bytes("typescript") + le64(unpacked) +
           le64(XXH3_64bits(bytes.data(), bytes.size())) + le64(bytes_length) + std::string(bytes);
  };
  struct Case {
    const char* name;
    std::string rest;
    std::string reason;  // "ok" when used
  };
  const std::vector<Case> cases = {
      {"one path dropped", le64(1) + text_bytes(path_of(1)) + le64(0), "ok"},
      {"one entry", le64(0) + le64(1) + entry("src/x.ts", 0, block.size(), block), "ok"},
      {"dropped count 2^60", le64(1ull << 60) + le64(0), "body decode"},
      {"entry count 2^60", le64(0) + le64(1ull << 60), "body decode"},
      {"path longer than the file", le64(1) + le64(1ull << 40) + "src", "body decode"},
      {"bytes longer than the file",
       le64(0) + le64(1) + entry("src/x.ts", 0, 1ull << 40, block), "body decode"},
      {"unpacked length past LZ4's ratio",
       le64(0) + le64(1) + entry("src/x.ts", 1ull << 20, block.size(), block), "body decode"},
      {"empty parse bytes", le64(0) + le64(1) + entry("src/x.ts", 0, 0, ""), "body decode"},
      {"a path not UTF-8", le64(1) + text_bytes("src/\xff.ts") + le64(0), "body decode"},
      {"trailing bytes", le64(0) + le64(0) + "x", "body decode"},
      {"nothing after the tie", "", "body decode"},
  };
  for (const Case& k : cases) {
    ParseCache c = ParseCache::load(repo.path);
    const auto applied = format::apply_delta(c, vesk_core::BigString(delta_bytes(digest, length, k.rest)), build_stamp());
    EXPECT_EQ(applied ? std::string("ok") : applied.error(), k.reason) << k.name;
    if (!applied) EXPECT_TRUE(c.entries == base.entries) << k.name;
  }
  // Tied by digest and length both.
  for (const auto& [d, l] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{digest + 1, length}, {digest, length - 1}}) {
    ParseCache c = ParseCache::load(repo.path);
    const auto applied = format::apply_delta(c, vesk_core::BigString(delta_bytes(d, l, le64(0) + le64(0))),
                                             build_stamp());
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), "made for another cache file");
  }
}

// The file of the layout before deltas is read as it is; the first save after
// a change writes the whole file in the current layout (a delta needs the
// file's digest), and deltas follow from then on.
TEST(ParseCacheDelta, AFileOfTheEarlierLayoutIsReadAndRewrittenWholeOnce) {
  vesk_test::TempDir repo;
  const ParseCache made = cache_of(20);
  const std::string current(format::encode_frame(made)->bytes);
  ASSERT_EQ(current.substr(0, 8), format::MAGIC_TIED);
  // The same file without the body's digest, under the earlier magic.
  const std::size_t stamp_end = 16 + build_stamp().size();
  const std::string earlier = std::string(format::MAGIC_SLICED) + current.substr(8, stamp_end - 8) +
                              current.substr(stamp_end + 8);
  vesk_test::write_file(graph_of(repo) / "parse_cache.bin", earlier);
  ParseCache loaded = ParseCache::load(repo.path);
  EXPECT_TRUE(loaded.entries == made.entries);
  EXPECT_FALSE(loaded.loaded_digest());
  for (const auto& [path, e] : made.entries) EXPECT_EQ(loaded.get(path, e.hash, e.route), e.parse) << path;
  loaded.put(path_of(1), 77, "typescript", seeded_parse(90));
  EXPECT_EQ(save_lines(loaded, repo.path).rfind("[incremental] saved 20 entries (btree", 0), 0u);
  EXPECT_EQ(vesk_test::slurp(graph_of(repo) / "parse_cache.bin").substr(0, 8), format::MAGIC_TIED);
  EXPECT_FALSE(stdfs::exists(graph_of(repo) / "parse_cache.delta"));
  ParseCache next = ParseCache::load(repo.path);
  EXPECT_TRUE(next.entries == loaded.entries);
  next.put(path_of(2), 78, "typescript", seeded_parse(91));
  EXPECT_EQ(save_lines(next, repo.path).rfind(fmt_delta_line(1, 0, 20), 0), 0u);
}

// A delta reached through a symbolic link is never read, and the save that
// follows replaces the link, never writing through it.
TEST(ParseCacheDelta, ALinkedDeltaIsNeitherReadNorWrittenThrough) {
  vesk_test::TempDir repo, elsewhere;
  save_lines(cache_of(20), repo.path);
  ParseCache edited = ParseCache::load(repo.path);
  edited.put(path_of(5), 500, "typescript", seeded_parse(60));
  save_lines(edited, repo.path);
  const stdfs::path d = graph_of(repo) / "parse_cache.delta";
  const stdfs::path outside = elsewhere.path / "delta";
  stdfs::rename(d, outside);
  const std::string outside_bytes = vesk_test::slurp(outside);
  stdfs::create_symlink(outside, d);
  ParseCache loaded = ParseCache::load(repo.path);
  EXPECT_TRUE(loaded.delta_refused);
  EXPECT_FALSE(loaded.get(path_of(5), 500, "typescript"));
  loaded.put(path_of(6), 600, "typescript", seeded_parse(61));
  save_lines(loaded, repo.path);
  EXPECT_FALSE(stdfs::is_symlink(d));
  EXPECT_EQ(vesk_test::slurp(outside), outside_bytes);
  EXPECT_TRUE(ParseCache::purge(repo.path));
  EXPECT_FALSE(stdfs::exists(graph_of(repo) / "parse_cache.bin"));
  EXPECT_FALSE(stdfs::exists(d));
}

}  // namespace cache_delta_fixture
