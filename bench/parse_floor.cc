// The floor of a build: the CPU time tree-sitter alone takes to parse the files
// a build of each given repository would parse, on one thread.
//
// Usage: vesk_parse_floor [--repeat N] REPO...
// Each repository is walked exactly as a build walks it; of the sources, the
// files of every language with a parser are parsed with the grammar their
// parser picks for them (of a Vue file, the text its parser reads: the script
// block, or the whole file when it has none), N times (default 5), and the
// fastest pass counts. One JSON line per
// repository on standard output:
//   {"repo":"...","files":N,"bytes":N,"other_sources":N,"parse_cpu_s":S,
//    "largest_source_bytes":N,"largest_tree_bytes":N,"peak_rss_kb":N,
//    "median_file":"..."}
// median_file is the parsed file of median size (ties by path), relative to the
// repository: the benchmark's one-file change goes there.
// largest_tree_bytes is the most memory tree-sitter held for one file (parser
// state and the finished tree, counted through its allocator hooks): what one
// build worker needs at least while it parses that file. peak_rss_kb is this
// process's peak resident size so far: the memory floor of parsing alone.
// The walk's own diagnostic lines go to standard error.
// data_entities_cpu_s and data_sources_cpu_s are the CPU time of the two data
// extractors over the same files (fastest pass): both run on every code file
// and read its whole text, so their throughput sits beside the parse time.
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_extractors/data/data_entities.h"
#include "vesk/code_extractors/data/data_sources.h"
#include "vesk/core/json.h"
#include "vesk/engine/walk/language.h"
#include "vesk/engine/walk/walk.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_typescript/parse.h"

namespace {

// The grammar each parsed language's parser picks; the TypeScript parser reads
// JSX-capable files with the TSX grammar. A language missing here has no
// parser yet, so a build does not parse its files either.
const TSLanguage* grammar_for(std::string_view path) {
  const auto language = vesk_engine::walk::detect_language(path);
  if (!language) return nullptr;
  static const std::pair<std::string_view, const TSLanguage* (*)()> kGrammars[] = {
      {"python", tree_sitter_python}, {"go", tree_sitter_go},         {"java", tree_sitter_java},
      {"kotlin", tree_sitter_kotlin}, {"scala", tree_sitter_scala},   {"csharp", tree_sitter_c_sharp},
      {"php", tree_sitter_php},       {"ruby", tree_sitter_ruby},     {"rust", tree_sitter_rust},
      {"swift", tree_sitter_swift},   {"dart", tree_sitter_dart},
  };
  for (const auto& [name, grammar] : kGrammars)
    if (*language == name) return grammar();
  // C files take the C grammar; headers and C++ sources the C++ one (an
  // ambiguous header parses twice only when its C++ tree has errors).
  if (*language == "c_cpp") return path.ends_with(".c") ? tree_sitter_c() : tree_sitter_cpp();
  if (*language == "vue") return tree_sitter_typescript();
  if (vesk_engine::walk::build_group(*language) != "typescript") return nullptr;
  return vesk_parser_typescript::reads_jsx(path) ? tree_sitter_tsx() : tree_sitter_typescript();
}

// The text a build parses out of a file.
std::string_view parsed_text(const vesk_engine::walk::TextFile& file) {
  const auto language = vesk_engine::walk::detect_language(file.first);
  if (language && *language == "vue")
    return vesk_parser_vue::opens_script(file.second) ? vesk_parser_vue::script_block(file.second) : std::string_view();
  return file.second;
}

// Bytes tree-sitter holds now and the most it held since the last reset; the
// floor parses on one thread, so plain counters do.
std::size_t ts_live = 0;
std::size_t ts_peak = 0;

void note_alloc(void* p) {
  if (!p) return;
  ts_live += ::malloc_usable_size(p);
  if (ts_live > ts_peak) ts_peak = ts_live;
}
void note_free(void* p) {
  if (p) ts_live -= ::malloc_usable_size(p);
}
void* counted_malloc(std::size_t n) {
  void* p = std::malloc(n);
  note_alloc(p);
  return p;
}
void* counted_calloc(std::size_t n, std::size_t size) {
  void* p = std::calloc(n, size);
  note_alloc(p);
  return p;
}
void* counted_realloc(void* old, std::size_t n) {
  note_free(old);
  void* p = std::realloc(old, n);
  // A failed realloc keeps the old block.
  note_alloc(p ? p : (n ? old : nullptr));
  return p;
}
void counted_free(void* p) {
  note_free(p);
  std::free(p);
}

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Floor {
  std::size_t files = 0;
  std::size_t bytes = 0;
  std::size_t other = 0;
  std::size_t largest_source = 0;
  std::size_t largest_tree = 0;
  std::string median_file;
  double cpu = 0;
  double data_entities_cpu = 0;
  double data_sources_cpu = 0;
};

Floor measure(const std::string& repo, int repeat) {
  const auto walked = vesk_engine::walk::walk_source_files(repo);
  std::vector<const vesk_engine::walk::TextFile*> files;
  Floor f;
  for (const auto& file : walked.sources) {
    if (grammar_for(file.first)) {
      files.push_back(&file);
      f.bytes += file.second.size();
      if (file.second.size() > f.largest_source) f.largest_source = file.second.size();
    } else {
      ++f.other;
    }
  }
  f.files = files.size();
  if (!files.empty()) {
    auto by_size = files;
    std::sort(by_size.begin(), by_size.end(), [](const auto* a, const auto* b) {
      return a->second.size() != b->second.size() ? a->second.size() < b->second.size() : a->first < b->first;
    });
    f.median_file = by_size[by_size.size() / 2]->first;
  }
  TSParser* parser = ts_parser_new();
  std::size_t sink = 0;
  // One untimed pass measures each file's parse memory: the counters cost a
  // little on every allocation, so the timed passes run without them.
  ts_set_allocator(counted_malloc, counted_calloc, counted_realloc, counted_free);
  {
    TSParser* counted = ts_parser_new();
    for (const auto* file : files) {
      ts_parser_set_language(counted, grammar_for(file->first));
      const std::size_t before = ts_live;
      ts_peak = ts_live;
      const std::string_view text = parsed_text(*file);
      TSTree* tree = ts_parser_parse_string(counted, nullptr, text.data(), static_cast<uint32_t>(text.size()));
      if (ts_peak - before > f.largest_tree) f.largest_tree = ts_peak - before;
      if (tree) ts_tree_delete(tree);
    }
    ts_parser_delete(counted);
  }
  ts_set_allocator(std::malloc, std::calloc, std::realloc, std::free);
  for (int r = 0; r < repeat; ++r) {
    const double t0 = thread_cpu_seconds();
    for (const auto* file : files) {
      ts_parser_set_language(parser, grammar_for(file->first));
      const std::string_view text = parsed_text(*file);
      TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
      if (tree) {
        sink += ts_node_child_count(ts_tree_root_node(tree));
        ts_tree_delete(tree);
      }
    }
    const double t = thread_cpu_seconds() - t0;
    if (r == 0 || t < f.cpu) f.cpu = t;
  }
  ts_parser_delete(parser);
  // The diagnostic lines of the extractors would swamp the timing: the debug
  // switch stays off, and the few marker lines go to standard error.
  for (int r = 0; r < repeat; ++r) {
    const double t0 = thread_cpu_seconds();
    for (const auto* file : files)
      sink += vesk_code_extractors::data_entities::extract_data_entity_access(file->second, vesk_core::NodeId{1},
                                                                             vesk_core::RepoId{1})
                  .sites.size();
    const double t1 = thread_cpu_seconds();
    for (const auto* file : files)
      sink += vesk_code_extractors::data_sources::extract_data_source_nodes(file->second, file->first,
                                                                           vesk_core::NodeId{1}, vesk_core::RepoId{1})
                  .nodes.size();
    const double t2 = thread_cpu_seconds();
    if (r == 0 || t1 - t0 < f.data_entities_cpu) f.data_entities_cpu = t1 - t0;
    if (r == 0 || t2 - t1 < f.data_sources_cpu) f.data_sources_cpu = t2 - t1;
  }
  if (sink == 0 && !files.empty()) std::fputs("[floor] every parse came back empty\n", stderr);
  return f;
}

long peak_rss_kb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  std::vector<std::string> repos;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--repeat" && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
      if (repeat < 1) repeat = 1;
    } else {
      repos.emplace_back(a);
    }
  }
  if (repos.empty()) {
    std::fputs("usage: vesk_parse_floor [--repeat N] REPO...\n", stderr);
    return 2;
  }
  for (const auto& repo : repos) {
    const Floor f = measure(repo, repeat);
    vesk_core::json::Writer w;
    w.begin_object()
        .field("repo", repo)
        .field("files", static_cast<std::uint64_t>(f.files))
        .field("bytes", static_cast<std::uint64_t>(f.bytes))
        .field("other_sources", static_cast<std::uint64_t>(f.other))
        .field("parse_cpu_s", f.cpu)
        .field("data_entities_cpu_s", f.data_entities_cpu)
        .field("data_sources_cpu_s", f.data_sources_cpu)
        .field("largest_source_bytes", static_cast<std::uint64_t>(f.largest_source))
        .field("largest_tree_bytes", static_cast<std::uint64_t>(f.largest_tree))
        .field("peak_rss_kb", static_cast<std::int64_t>(peak_rss_kb()))
        .field("median_file", f.median_file)
        .end_object();
    std::printf("%s\n", w.str().c_str());
  }
  return 0;
}
