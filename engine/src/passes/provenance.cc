#include "passes/provenance.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "passes/evidence_sites.h"
#include "passes/test_files.h"
#include "passes/test_paths.h"
#include "vesk/code_domain/config.h"
#include "vesk/core/diag.h"
#include "vesk/core/prefetch.h"
#include "vesk/core/vocabulary.h"
#include "vesk/graph/assembly/kind_census.h"
#include "vesk/graph/cross/http.h"

namespace vesk_engine::passes {

namespace {

namespace nk = vesk_core::node_kind;
using vesk_core::NodeId;

constexpr std::string_view kExternalTag = R"({"provenance":"external"})";

// A repository that marks test files beyond their paths: its overlay's
// `[walk] tests` or a test project.
struct DeclaredTests {
  vesk_core::RepoId repo;
  std::string label;
  std::shared_ptr<const vesk_graph::test_code::TestFiles> files;
  std::uint64_t tagged = 0;
};

struct Tally {
  std::uint64_t by_path = 0, by_qname = 0, by_declared = 0;
  std::uint64_t generated_proto = 0, generated = 0, dependency = 0, synthetic = 0, external = 0;
  std::uint64_t total() const {
    return by_path + by_qname + by_declared + generated_proto + generated + dependency + synthetic + external;
  }
};

bool is_origin(const vesk_core::Cell& c) { return c.kind == vesk_core::cell_type::ORIGIN; }

bool is_generated_proto(std::string_view file) {
  // Every rule below names "pb": most paths hold no "pb" and are answered by one search.
  if (file.find("pb") == std::string_view::npos) return false;
  for (std::string_view suffix : {".pb.go", ".pb-grpc.go", ".pb.dart", ".pbjson.dart", ".pbenum.dart",
                                  ".pbserver.dart", ".pb.ts", "_pb2.py", "_pb2_grpc.py"})
    if (file.ends_with(suffix)) return true;
  return file.find(".pb.") != std::string_view::npos;
}

// A gRPC client merges the stub sites of several files, in file order; when
// the first is a generated stub file and a later one is written by hand, the
// hand-written site goes first, so the client's place and provenance are its
// own code's and an analysis that drops generated code keeps it.
void hand_written_site_first(std::vector<vesk_core::Cell>& cells) {
  auto is_position = [](const vesk_core::Cell& c) { return c.kind == vesk_core::cell_type::POSITION; };
  const auto first = std::find_if(cells.begin(), cells.end(), is_position);
  if (first == cells.end()) return;
  const auto first_file = position_file(std::span(&*first, 1));
  if (!first_file || !is_generated_proto(*first_file)) return;
  for (auto it = std::next(first); it != cells.end(); ++it) {
    if (!is_position(*it)) continue;
    const auto file = position_file(std::span(&*it, 1));
    if (!file || is_generated_proto(*file)) continue;
    std::rotate(first, it, std::next(it));
    return;
  }
}

// {"provenance":"<tag>"}: a test suite tags thousands of nodes, so the text
// is laid out directly.
std::string origin_text(std::string_view tag) {
  static constexpr std::string_view HEAD = R"({"provenance":")", TAIL = R"("})";
  std::string out;
  out.reserve(HEAD.size() + tag.size() + TAIL.size());
  out.append(HEAD).append(tag).append(TAIL);
  return out;
}

// holds_test_word for names asked in node order. Nodes come file by file,
// each name led by its parent's, so a name shares most of its bytes with the
// last name found without a word: a word can start no earlier than three
// bytes before the end of the bytes they share, and only the rest is read.
// A short name is read whole: finding what it shares costs about as much.
class WordScan {
 public:
  bool holds(std::string_view name) {
    const std::size_t same = name.size() < kLong ? 0 : shared_head(clean_, name);
    const std::size_t from = same > 3 ? same - 3 : 0;
    if (holds_test_word(std::string_view(name.data() + from, name.size() - from))) return true;
    clean_ = name;
    return false;
  }

 private:
  // The length of the bytes both texts start with, sixteen at a time.
  static std::size_t shared_head(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + i));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i));
      const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
      if (same != 0xFFFFu) return i + static_cast<std::size_t>(__builtin_ctz(~same));
    }
    // The last bytes in one more step that ends where the shorter text ends
    // (its bytes before `i` are known equal).
    if (i < n && n >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + n - 16));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + n - 16));
      const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
      return same == 0xFFFFu ? n : n - 16 + static_cast<std::size_t>(__builtin_ctz(~same));
    }
#endif
    while (i < n && a[i] == b[i]) ++i;
    return i;
  }

  static constexpr std::size_t kLong = 64;
  std::string_view clean_;  // a name without a word; views the qname table, which the pass leaves as it is
};

// The first declared-tests entry of the repository.
DeclaredTests* declared_for(std::vector<DeclaredTests>& declared, vesk_core::RepoId repo) {
  for (auto& d : declared)
    if (d.repo == repo) return &d;
  return nullptr;
}

}  // namespace

void tag_synthetic_provenance(vesk_graph::types::MergedGraph& graph, std::span<const outside::RepoInputs> inputs) {
  std::vector<DeclaredTests> declared;
  for (const auto& in : inputs) {
    auto files = test_files_of(in, graph);
    if (files->beyond_paths()) declared.push_back(DeclaredTests{in.repo, in.name, std::move(files)});
  }

  const std::unordered_set<NodeId> outside =
      vesk_graph::resolvers::http::HttpStackResolver::third_party_endpoints(graph.repos);
  std::unordered_set<NodeId> matched;
  if (!outside.empty())
    for (const auto& e : graph.all_edges())
      if (e.category == vesk_core::edge_category::HTTP_CALLS) matched.insert(e.from);

  // The file rules of the last file asked: nodes come file by file, so each
  // file's path is tested once per run of its nodes, not once per node.
  struct FileRules {
    std::string file;
    bool known = false;
    bool proto = false;
    bool test = false;
  } last;
  const auto rules_of = [&last](std::string_view file) -> const FileRules& {
    if (!last.known || last.file != file) {
      last.file.assign(file);
      last.known = true;
      last.proto = is_generated_proto(file);
      last.test = is_test_path(file).has_value();
    }
    return last;
  };

  Tally tally;
  WordScan words;
  // Every node's cells and position text are read, long after the decode
  // wrote them: those of the nodes a few places ahead are loaded while the
  // current one is judged (no result depends on it).
  constexpr std::size_t kNodesAhead = 8;
  for (auto& repo : graph.repos) {
    const vesk_graph::types::NodeKinds kinds(repo);
    const std::size_t count = repo.nodes.size();
    for (std::size_t p = 0; p < count; ++p) {
      if (p + kNodesAhead < count) {
        __builtin_prefetch(repo.nodes[p + kNodesAhead].cells.data());
        repo.nav.qnames.prefetch(repo.nodes[p + kNodesAhead].id);
      }
      if (p + kNodesAhead / 2 < count) {
        vesk_core::prefetch_payload(repo.nodes[p + kNodesAhead / 2].cells, vesk_core::cell_type::POSITION);
        repo.nav.qnames.prefetch_entry(repo.nodes[p + kNodesAhead / 2].id);
      }
      auto& node = repo.nodes[p];
      // Kind 0 is no kind: a node without one can still match the name and file rules.
      const vesk_core::NodeKindId kind = kinds.at(p).value_or(vesk_core::NodeKindId{0});
      const bool external = kind == nk::ENDPOINT && outside.contains(node.id) && !matched.contains(node.id);
      if (kind == nk::ENDPOINT && !external)
        std::erase_if(node.cells, [](const vesk_core::Cell& c) {
          return is_origin(c) && c.payload.kind == vesk_core::PayloadKind::Json && c.payload.data == kExternalTag;
        });
      if (std::any_of(node.cells.begin(), node.cells.end(), is_origin)) continue;
      if (kind == nk::GRPC_CLIENT) hand_written_site_first(node.cells);

      auto q = repo.nav.qnames.find(node.id);
      const std::string_view qname = q == repo.nav.qnames.end() ? std::string_view() : std::string_view(q->second);
      // A view into the node's cells: read before the ORIGIN cell is added.
      const std::string_view file = position_file_view(node.cells).value_or(std::string_view());
      const FileRules& rules = rules_of(file);
      std::string_view tag;
      if (kind == nk::PACKAGE_DEP) {
        tag = "dependency";
        ++tally.dependency;
      } else if (kind == nk::EVENT_HANDLER || kind == nk::EVENT_EMITTER) {
        tag = "synthetic";
        ++tally.synthetic;
      } else if (const bool test_word = words.holds(qname);
                 // Both names hold "Test": a name without the word is neither,
                 // and no test name (most names of a build hold neither word).
                 test_word && (qname.find("ExampleInstrumentedTest") != std::string_view::npos ||
                               qname.starts_with("androidTest::"))) {
        tag = "generated";
        ++tally.generated;
      } else if (rules.proto) {
        tag = "generated_proto";
        ++tally.generated_proto;
      } else if (rules.test) {
        tag = "test_fixture";
        ++tally.by_path;
      } else if (test_word && is_test_qname_holding(qname)) {
        tag = "test_fixture";
        ++tally.by_qname;
      } else if (DeclaredTests* decl = file.empty() ? nullptr : declared_for(declared, node.repo);
                 decl && (*decl->files)(file)) {
        tag = "test_fixture";
        ++tally.by_declared;
        ++decl->tagged;
      } else if (external) {
        tag = "external";
        ++tally.external;
      } else {
        continue;
      }
      node.cells.push_back({vesk_core::cell_type::ORIGIN, vesk_core::CellPayload::json(origin_text(tag))});
    }
  }

  if (tally.total() != 0)
    vesk_core::diag::diag_line(fmt::format(
        "[provenance] test_fixture={} (path={} qname={}) generated_proto={} generated={} dependency={} synthetic={} "
        "external={}",
        tally.by_path + tally.by_qname + tally.by_declared, tally.by_path, tally.by_qname, tally.generated_proto,
        tally.generated, tally.dependency, tally.synthetic, tally.external));
  for (const auto& d : declared)
    if (d.files->declared())
      vesk_core::diag::diag_line(fmt::format("[provenance] declared tests repo={} patterns={} tagged={}", d.label,
                                             d.files->declared()->pattern_count(), d.tagged));
}

}  // namespace vesk_engine::passes
