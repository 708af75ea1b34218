// The floor of a build: the CPU time tree-sitter alone takes to parse the files
// a build of each given repository would parse, on one thread.
//
// Usage: vesk_parse_floor [--repeat N] REPO...
// Each repository is walked exactly as a build walks it; of the sources, the
// TypeScript-family files (.ts, .tsx, .js, .jsx; Vue files left out, since their
// script block is cut out first), the Python files and the Go files are parsed
// with the grammar their parser picks for them, N times (default 5), and the
// fastest pass counts. One JSON line
// per repository on standard output:
//   {"repo":"...","files":N,"bytes":N,"other_sources":N,"parse_cpu_s":S}
// The walk's own diagnostic lines go to standard error.
#include <tree_sitter/api.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/json.h"
#include "vesk/engine/walk/language.h"
#include "vesk/engine/walk/walk.h"
#include "vesk/grammars/grammars.h"

namespace {

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// The TypeScript parser reads JSX-capable files with the TSX grammar.
const TSLanguage* grammar_for(std::string_view path) {
  const auto language = vesk_engine::extract::detect_language(path);
  if (language == "python") return tree_sitter_python();
  if (language == "go") return tree_sitter_go();
  if (language == "java") return tree_sitter_java();
  if (language == "php") return tree_sitter_php();
  if (language == "ruby") return tree_sitter_ruby();
  if (ends_with_ci(path, ".tsx") || ends_with_ci(path, ".jsx") || ends_with_ci(path, ".js")) return tree_sitter_tsx();
  return tree_sitter_typescript();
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
  double cpu = 0;
};

Floor measure(const std::string& repo, int repeat) {
  const auto walked = vesk_engine::walk::walk_source_files(repo);
  std::vector<const vesk_engine::walk::TextFile*> files;
  Floor f;
  for (const auto& file : walked.sources) {
    const auto lang = vesk_engine::extract::detect_language(file.first);
    if (lang && ((*lang != "vue" && vesk_engine::extract::build_group(*lang) == "typescript") || *lang == "python" ||
                 *lang == "go" || *lang == "java" || *lang == "php" || *lang == "ruby")) {
      files.push_back(&file);
      f.bytes += file.second.size();
    } else {
      ++f.other;
    }
  }
  f.files = files.size();
  TSParser* parser = ts_parser_new();
  std::size_t sink = 0;
  for (int r = 0; r < repeat; ++r) {
    const double t0 = thread_cpu_seconds();
    for (const auto* file : files) {
      ts_parser_set_language(parser, grammar_for(file->first));
      TSTree* tree = ts_parser_parse_string(parser, nullptr, file->second.data(),
                                            static_cast<uint32_t>(file->second.size()));
      if (tree) {
        sink += ts_node_child_count(ts_tree_root_node(tree));
        ts_tree_delete(tree);
      }
    }
    const double t = thread_cpu_seconds() - t0;
    if (r == 0 || t < f.cpu) f.cpu = t;
  }
  ts_parser_delete(parser);
  if (sink == 0 && !files.empty()) std::fputs("[floor] every parse came back empty\n", stderr);
  return f;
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
        .end_object();
    std::printf("%s\n", w.str().c_str());
  }
  return 0;
}
