#pragma once
// What the build takes from each source text besides its parse, kept by
// content hash beside the parse cache, so that a rebuild reads and scans only
// the files that changed: the file's constant bindings, and what reading a
// schema file or a package manifest gave (a large schema is read and scanned
// again on no rebuild that leaves it unchanged; a manifest's readers, a few
// hundred thousand instructions each, run again on none). Kept on disk as
// `<repo>/.vesk/graph/text_facts.bin` (magic "VESKTXF4", the build stamp, then
// per path in byte order: the content hash and the facts). A missing, stale or
// damaged file, or a path whose hash differs, is a miss: the text is read and
// scanned as without the file. The file's marks say which needles of the
// whole-text steps it holds, so that a step reads only the texts that may
// matter to it. A parse cache delta may carry a newer copy of the file's bytes
// (see parse_cache.h): a rebuild that changed a few files keeps its facts there.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vesk/code_extractors/shared/constants.h"
#include "vesk/core/fs.h"

namespace vesk_engine::assembly::text_facts {

inline constexpr std::string_view FACTS_FILE = "text_facts.bin";
// The largest facts store read: far above any repository's facts.
inline constexpr std::size_t FACTS_CAP = std::size_t{256} << 20;
// The layout written: constant bindings, marks, schema readings and quiet
// folds. The earlier ones ("VESKTXF1", no marks; "VESKTXF2", no readings;
// "VESKTXF3", no quiet folds) are read as holding no facts: their files are
// read and scanned once more and the store written anew.
inline constexpr std::string_view MAGIC = "VESKTXF4";

// The text Go wrapper inference looks for first in every Go file.
inline constexpr std::string_view COLLECTION_NEEDLE = "ollection";
// Marks: the text holds COLLECTION_NEEDLE.
inline constexpr std::uint64_t MARK_COLLECTION = 1;
// Marks the queue constant fold adds once it has judged a text that holds
// queue sites: judged, and whether a row could read a topic through constants
// there (a text judged unable is neither read nor scanned again).
inline constexpr std::uint64_t MARK_QUEUE_FOLD_JUDGED = 2;
inline constexpr std::uint64_t MARK_QUEUE_FOLD = 4;
// The same for the event constant fold: judged, and whether a scan of the
// text handed a constant to the resolver (a text whose scan never asks it
// folds and misses nothing, whatever the constants are).
inline constexpr std::uint64_t MARK_EVENT_FOLD_JUDGED = 8;
inline constexpr std::uint64_t MARK_EVENT_FOLD = 16;

// A text's marks.
std::uint64_t marks_of(std::string_view text);

// What reading a schema file or a manifest gave: the reader's result count
// (a schema's resolvers; none for a manifest) and the file's synthetic parse
// in the parse cache's encoding (none when the readers found nothing), made
// for the repository `repo`.
struct Reading {
  std::uint64_t repo = 0;
  std::uint64_t found = 0;
  std::optional<std::string> parse;
  bool operator==(const Reading&) const = default;
};

// What a constant fold that folded nothing in the text found: the digest of
// the constant table's bindings it ran under (const_table_digest) and how
// many constants it left unresolved. The fold's counts follow from the text,
// its path and the table's answers, so under a table of the same digest it
// folds nothing there again and counts the same.
struct QuietFold {
  std::string table;
  std::uint64_t missed = 0;
  bool operator==(const QuietFold&) const = default;
};

// The digest of what a constant table answers from: its bound names and
// values and its further values.
std::string const_table_digest(const vesk_code_extractors::constants::ConstTable& table);

// One file's facts.
struct Facts {
  // The constant scan's table, when the scan ran and finished: its file count
  // and its pairs in the order a merge binds them (bound names in name order,
  // then each name's further values).
  std::optional<std::uint64_t> const_files;
  std::vector<std::pair<std::string, std::string>> const_pairs;
  // The text's marks.
  std::uint64_t marks = 0;
  // What reading the file as a schema or a manifest gave, when it was read as one.
  std::optional<Reading> reading;
  // The last queue and event folds that folded nothing in the text.
  std::optional<QuietFold> quiet_queue;
  std::optional<QuietFold> quiet_event;
  bool operator==(const Facts&) const = default;

  // The facts of a finished constant scan.
  static Facts of_const_table(const vesk_code_extractors::constants::ConstTable& table, std::uint64_t marks = 0);
  // Merges the kept table into `into` exactly as merging the scanned table would.
  void merge_consts_into(vesk_code_extractors::constants::ConstTable& into) const;
};

// The facts of one repository's files.
class FactStore {
 public:
  // Reads the file under `<repo>/.vesk/graph`; never fails (anything unusable
  // gives an empty store). A symlinked `.vesk`, graph directory or file counts
  // as missing.
  static FactStore load(const std::filesystem::path& repo);
  // The same, from `carried` (a store's bytes that a parse cache delta carried,
  // newer than the file) when they decode, else from the file.
  static FactStore load(const std::filesystem::path& repo, std::optional<std::string_view> carried);
  static FactStore decode(std::string_view bytes);

  // The facts kept for `path` when they were taken from a text with this hash.
  // Safe from many threads at once.
  const Facts* find(std::string_view path, std::uint64_t hash) const;
  // Stores the facts of `path` (not thread-safe). A reading kept for the same
  // text stays when `facts` holds none (the constant scan puts its facts
  // after the routing kept the schema's reading).
  void put(std::string path, std::uint64_t hash, Facts facts);
  // Keeps what reading `path` as a schema or a manifest gave, beside the
  // text's other facts when they are of the same text (not thread-safe).
  void keep_reading(std::string_view path, std::uint64_t hash, Reading reading);
  // Keeps `path` through the next `retain` whatever its live set says: a
  // file whose kept reading served this build, which the constant scan (the
  // caller of `retain`) passes over when it has no code language (not
  // thread-safe).
  void hold(std::string_view path);
  // Drops every path neither in `live` (any order; repeats allowed) nor held
  // since the load.
  void retain(std::vector<std::string_view> live);

  std::string encode() const;
  // Writes the store when anything was put or dropped since the load (or the
  // load found nothing usable). true = written.
  std::expected<bool, vesk_core::fs::FsError> save_changed(const std::filesystem::path& repo) const;

  std::size_t size() const { return entries_.size(); }
  bool changed() const { return changed_; }

 private:
  struct Entry {
    std::uint64_t hash = 0;
    Facts facts;
  };
  std::map<std::string, Entry, std::less<>> entries_;
  std::unordered_set<std::string> held_;
  bool changed_ = true;
};

}  // namespace vesk_engine::assembly::text_facts
