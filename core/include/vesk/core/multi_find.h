#pragma once
// Which of a fixed set of byte strings occur in a text, found in one pass over
// the text however many strings there are: for scanners that test dozens of
// needles or gates against every file before doing any real work.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk_core {

class MultiFind {
 public:
  // Whether a finder also takes part in the pass shared by every finder that
  // does, over the text of a `SharedScope`. Only for finders made once for the
  // process (function-local statics): each one adds its patterns to a process
  // table for good.
  enum class Pass { own, shared };

  // With `ascii_fold`, ASCII letters match either case (the patterns are
  // folded when the finder is made).
  explicit MultiFind(const std::vector<std::string_view>& patterns, bool ascii_fold = false, Pass pass = Pass::own);

  // One flag per pattern, in the order given: true when the text contains it
  // (an empty pattern is always contained). A shared finder asked about the
  // very text of the thread's innermost `SharedScope` (same bytes at the same
  // address) reads its flags from one pass over that text made for all shared
  // finders together; the answer is the same either way.
  std::vector<bool> present(std::string_view text) const;
  // Whether the text contains any of the patterns: present() without the list,
  // for a gate that only asks whether to scan at all.
  bool any_present(std::string_view text) const;
  std::size_t size() const { return count_; }
  // How many passes finders made on their own on this thread (a question no
  // shared pass answered), since the thread began.
  static std::uint64_t own_passes();

  // present() of an exact and a folded finder, from one pass over the text
  // for both (the shared pass makes one such pass per text). Builds its
  // tables on every call: for one-off questions and tests.
  static std::pair<std::vector<bool>, std::vector<bool>> present_together(const MultiFind& exact,
                                                                          const MultiFind& folded,
                                                                          std::string_view text);

  // A shared finder made while a file is being scanned misses that file's
  // shared pass and runs its own. A namespace-scope `Early` records a
  // function that makes some shared finders (calls their accessors); the
  // first `SharedScope` of the process calls every one recorded before it,
  // so the first file also gets one pass for all. With prebuilt tables (below)
  // the recorded functions are not called: the tables already hold every
  // pattern they would add.
  struct Early {
    explicit Early(void (*make)());
  };

  // The patterns under one pair of first bytes, in a small open-addressed
  // table keyed by the pair (a direct table of every pair cost half a megabyte
  // to build and touch, paid by every process at first use).
  struct Bucket {
    std::uint32_t key = 0;  // pair + 1; 0 marks an empty slot
    std::uint32_t begin = 0, end = 0;
  };
  static constexpr std::size_t kPairWords = 65536 / 64, kTripleWords = 65536 / 64, kGateWords = 32768 * 4 / 64;

  // The shared pass's tables made ahead of time, as constants: a build step
  // makes every shared finder an `Early` records and writes out the tables
  // the first scope would build (shared_tables_source), which the module
  // installs at load. A process with them builds nothing for the shared pass
  // and makes each shared finder only at its first use, in place over the
  // patterns' bytes there; a finder whose patterns they do not hold joins the
  // pass as without them.
  struct Prebuilt {
    // The finder of one fold class over every shared pattern, folded.
    struct Finder {
      const char* bytes;                // the patterns end to end
      const std::uint32_t* ends;        // count + 1 offsets: pattern i is bytes [ends[i], ends[i + 1])
      std::uint32_t count;
      const std::uint64_t* pair_bits;   // kPairWords
      const std::uint64_t* triple_bits; // kTripleWords
      const Bucket* buckets;            // 1 << (32 - bucket_shift)
      std::uint32_t bucket_shift;
      const std::uint32_t* bucket_items;
    };
    // The patterns one shared finder adds: its fold class, its first pattern
    // and count in that class's finder, and their bytes in all.
    struct Run {
      std::uint32_t fold, first, count, size;
    };
    Finder finder[2];  // exact, folded
    const Run* runs;
    std::uint32_t run_count;
    const std::uint64_t* gates;    // kGateWords
    const std::uint8_t* ends_two;  // 256
    bool strided;
  };
  // Installs prebuilt tables for the process; false (and ignored) once a
  // shared finder or scope was made.
  static bool use_prebuilt(const Prebuilt& tables);
  // A C++ source defining the process's shared tables, every `Early`'s
  // finders made, as a `Prebuilt` it installs at load.
  static std::string shared_tables_source();

  // The owned form of prebuilt tables, made from runs of patterns (fold
  // class, patterns) in order: what shared_tables_source writes out, and
  // what a test installs.
  class PrebuiltData {
   public:
    explicit PrebuiltData(const std::vector<std::pair<bool, std::vector<std::string_view>>>& runs);
    const Prebuilt& tables() const { return view_; }

   private:
    friend class MultiFind;
    std::shared_ptr<const MultiFind> finder_[2];
    std::shared_ptr<const void> joint_;
    std::vector<Prebuilt::Run> runs_;
    Prebuilt view_{};
  };

  // While alive, the shared finders asked about `text` on this thread share one
  // pass over it (made at the first such question), instead of one pass each.
  // Scopes nest; a finder made after the pass was made runs its own pass.
  class SharedScope {
   public:
    explicit SharedScope(std::string_view text);
    ~SharedScope();
    SharedScope(const SharedScope&) = delete;
    SharedScope& operator=(const SharedScope&) = delete;

    // The flags of the shared patterns [0, needed) of one fold class over the
    // scope's text, or null when the shared pass does not cover that many.
    const char* flags(bool fold, std::size_t needed);
    bool covers(std::string_view t) const { return t.data() == text_.data() && t.size() == text_.size(); }

   private:
    struct Done;
    std::string_view text_;
    SharedScope* outer_;
    Done* done_ = nullptr;
  };

 private:
  friend class SharedScope;
  friend struct MultiFindSharedTable;
  // Flags of every pattern over the text, one byte each, into `found`.
  void scan(std::string_view text, std::vector<char>& found) const;

  // An exact and a folded finder (either may be absent) looked for together
  // in one pass that reads the text at every other offset: gates by the three
  // bytes there say whether a pattern may start at that offset or the one
  // before, and only then are the two finders' own tables asked.
  struct Joint;
  static std::shared_ptr<const Joint> make_joint(std::shared_ptr<const MultiFind> exact,
                                                 std::shared_ptr<const MultiFind> folded);
  // Flags of both finders' patterns over the text (by finder, exact first).
  static void scan_joint(const Joint& joint, std::string_view text, std::vector<char> (&found)[2]);
  // Flags zeroed (an empty pattern's set); how many patterns are left to find.
  std::size_t start_flags(std::vector<char>& found) const;
  // Notes where the empty patterns are, once the patterns are final.
  void index_empties();
  // Pattern i, folded.
  std::string_view pattern(std::size_t i) const {
    return {bytes_ + ends_[i], static_cast<std::size_t>(ends_[i + 1] - ends_[i])};
  }
  // Tests the patterns that may start at `at` (which has a byte after it).
  void try_at(const unsigned char* t, std::size_t n, std::size_t at, char* found, std::size_t& left) const;
  // Tests the patterns of one pair's bucket at `at`; false once every pattern is found.
  bool visit(const unsigned char* t, std::size_t n, const unsigned char* map, std::size_t at, unsigned pair,
             char* found, std::size_t& left) const;
  bool pair_set(unsigned pair) const { return (pair_bits_[pair >> 6] >> (pair & 63) & 1) != 0; }

  const Bucket& bucket_of(unsigned pair) const;

  // Makes the tables below from the patterns.
  void build_tables() const;

  // A finder over patterns already folded, end to end, that it copies: the
  // shared pass's finders, built over every shared pattern.
  struct Adopted {};
  MultiFind(Adopted, std::string_view bytes, std::span<const std::uint32_t> ends, bool ascii_fold);
  // A finder over a prebuilt finder's patterns and tables, in place.
  MultiFind(Adopted, const Prebuilt::Finder& tables, bool ascii_fold);
  // Folds the patterns into `owned_`, end to end.
  void own_folded(const std::vector<std::string_view>& patterns);

  bool fold_;
  // The patterns, folded, end to end: `count_` patterns, pattern i the bytes
  // [ends_[i], ends_[i + 1]) of `bytes_`. A finder holds them in `owned_`
  // and `owned_ends_`, or reads a prebuilt table's in place.
  std::size_t count_ = 0;
  const char* bytes_ = nullptr;
  const std::uint32_t* ends_ = nullptr;
  std::unique_ptr<char[]> owned_;
  std::vector<std::uint32_t> owned_ends_;
  // The empty patterns' places, which every text holds: start_flags sets
  // them without looking at every pattern (it runs for each file scanned).
  std::vector<std::uint32_t> empties_;
  // Patterns by their first two bytes (a one-byte pattern under each second
  // byte), and a bitmap of the pairs that start any pattern. A finder of its
  // own pass makes them at once; a shared one at its first own pass, under
  // `tables_once_` (most are only ever answered from the shared pass, and the
  // bitmap alone is 8 KiB of fresh memory for each). The pointers read the
  // vectors below, or a prebuilt table's constants.
  mutable std::unique_ptr<std::once_flag> tables_once_;
  mutable const std::uint64_t* pair_bits_ = nullptr;
  // A hashed bitmap of the first three bytes of each pattern (every third
  // byte for a pattern shorter than three), tested before a pair's bucket is
  // visited: frequent pairs such as ".g" then rarely reach a visit.
  mutable const std::uint64_t* triple_bits_ = nullptr;
  mutable const Bucket* buckets_ = nullptr;
  mutable std::size_t bucket_count_ = 0;
  mutable unsigned bucket_shift_ = 32;
  mutable const std::uint32_t* bucket_items_ = nullptr;
  mutable std::vector<std::uint64_t> own_pair_bits_, own_triple_bits_;
  mutable std::vector<Bucket> own_buckets_;
  mutable std::vector<std::uint32_t> own_bucket_items_;
  // A shared finder's patterns in the shared table of its fold class.
  static constexpr std::size_t kNotShared = static_cast<std::size_t>(-1);
  std::size_t shared_at_ = kNotShared;
};

}  // namespace vesk_core
