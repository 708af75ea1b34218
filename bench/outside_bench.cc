// The two outside-fact steps of every build on a 250,000-node graph: the
// external_edges pass (overlay, co-change and code-index edges) and the cell
// steps after the pass table (history, test reports, declared cells), with a
// 2,000-commit history and the blame of 300 files, a 10-run test snapshot of
// 10,000 failing cases with coverage, and a code index of 5,000 documents.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vesk/code_domain/snapshots/files.h"
#include "vesk/code_domain/snapshots/history.h"
#include "vesk/code_domain/snapshots/test_runs.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/outside/apply.h"

namespace {

namespace cs = vesk_code_domain::snapshots;
namespace stdfs = std::filesystem;
namespace nk = vesk_core::node_kind;

// The index covers the first 5,000 modules by number, half of the graph.
constexpr int kModules = 10000;
constexpr int kFunctions = 24;  // per module: 10,000 + 240,000 nodes
constexpr int kDocuments = 5000;

// The stream is a temporary, so the file is flushed and closed when the function returns.
void write_file(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The graph, history, test reports and code index all take their paths from here. The outside
// facts can meet their nodes only while these strings agree.
std::string module_file(int m) { return fmt::format("src/m_{}.ts", m); }

struct Fixture {
  stdfs::path root;
  vesk_graph::types::MergedGraph graph;
  std::vector<vesk_engine::outside::RepoInputs> inputs;

  // The snapshots are written before repo_inputs receives the root, so they are already on disk
  // for whatever reads them. The graph stays in memory and is copied by each benchmark iteration.
  Fixture() {
    std::string tmpl = (stdfs::temp_directory_path() / "vesk-outsidebench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    build_graph();
    write_history();
    write_tests();
    write_index();
    // The qnames must match those made in build_graph, such as "src::m_1::f_1"; a misspelt one
    // would name no node.
    const std::string overlay =
        "version = 1\n[[edge]]\nfrom = \"src::m_1::f_1\"\nto = \"src::m_2::f_2\"\ncategory = \"CALLS\"\n"
        "[[decision]]\nid = \"d\"\ntext = \"keep\"\n[entrypoints]\nqnames = [\"src::m_3::*\"]\n";
    inputs.push_back(vesk_engine::outside::repo_inputs(vesk_core::RepoId{1}, root.string(), "bench", overlay));
  }
  ~Fixture() { stdfs::remove_all(root); }

  void build_graph() {
    vesk_graph::types::RepoGraph r;
    r.repo = vesk_core::RepoId{1};
    auto add = [&](vesk_core::NodeKindId kind, const std::string& name, const std::string& qname,
                   const std::string& file, int start, int end) {
      const auto id = vesk_core::NodeId::from_parts("code", r.repo, kind, qname);
      r.nodes.push_back({id, r.repo, vesk_core::Confidence::Strong,
                         {{vesk_core::cell_type::POSITION,
                           vesk_core::CellPayload::json(fmt::format(
                               R"({{"file":"{}","start_line":{},"end_line":{}}})", file, start, end))}}});
      r.nav.record(id, name, qname, kind);
    };
    for (int m = 0; m < kModules; ++m) {
      add(nk::MODULE, fmt::format("m_{}", m), fmt::format("src::m_{}", m), module_file(m), 0, kFunctions * 10);
      for (int f = 0; f < kFunctions; ++f)
        add(nk::FUNCTION, fmt::format("f_{}", f), fmt::format("src::m_{}::f_{}", m, f), module_file(m), f * 10,
            f * 10 + 8);
    }
    // The graph holds nodes but no edges, so edges found after the external pass come from that
    // pass.
    graph.repos.push_back(std::move(r));
  }

  void write_history() {
    std::vector<cs::HistoryCommit> commits;
    for (int c = 0; c < 2000; ++c) {
      cs::HistoryCommit commit{fmt::format("{:040x}", c), 1700000000 + c, {}};
      // Each commit touches ten neighbouring modules, wrapping at 500: commit 71 takes 497 to 499
      // and then 0 to 6. Since 7 and 500 share no factor, every one of the 500 files appears in
      // exactly 40 commits, and direct neighbours meet in 36 of them, which gives co-change plenty
      // to find.
      for (int f = 0; f < 10; ++f) commit.files.push_back({module_file((c * 7 + f) % 500), 12, 3, std::nullopt});
      commits.push_back(std::move(commit));
    }
    std::vector<cs::BlameFile> blame;
    for (int f = 0; f < 300; ++f) {
      cs::BlameFile b{module_file(f), {}};
      // Forty runs of six lines join without gaps, from 1 to 6 up to 235 to 240.
      for (int r = 0; r < 40; ++r) b.runs.push_back({r * 6 + 1, r * 6 + 6, 1700000000 + r});
      blame.push_back(std::move(b));
    }
    (void)cs::write_history(root, cs::HistoryMeta::create(std::string(40, 'a'), 2000, std::nullopt, "."), commits,
                            blame);
  }

  void write_tests() {
    for (int run = 0; run < 10; ++run) {
      std::vector<cs::TestCaseRecord> cases;
      for (int k = 0; k < 1000; ++k) {
        // Each run covers its own thousand modules, run 3 taking 3,000 to 3,999, so the ten runs
        // together fail one test in every module.
        const int m = (run * 1000 + k) % kModules;
        cs::TestCaseRecord c;
        c.source = "junit";
        c.report = "junit.xml";
        c.classname = fmt::format("tests.m_{}", m);
        c.name = fmt::format("test_{}", k);
        c.status = "failed";
        c.file = module_file(m);
        c.line = 12;
        c.trace = fmt::format("  File \"{}\", line 22, in f\n  File \"{}\", line 32, in g\n", module_file(m),
                              module_file((m + 1) % kModules));
        cases.push_back(std::move(c));
      }
      std::vector<cs::LcovFileRecord> lcov;
      // Only the last run carries coverage, for the first 2,000 modules.
      if (run == 9)
        for (int m = 0; m < 2000; ++m) {
          // The record holds the file's path under a /ci/ prefix as well as its path in the
          // repository.
          cs::LcovFileRecord rec{"/ci/" + module_file(m), module_file(m), {}};
          for (std::uint32_t l = 1; l <= 240; l += 3) rec.lines.push_back({l, l % 2});
          lcov.push_back(std::move(rec));
        }
      cs::TestsMeta meta;
      meta.reports = {"junit.xml"};
      (void)cs::append_tests_run(root, meta, cases, lcov, 10, run == 0);
    }
  }

  void write_index() {
    std::string lines;
    // One text of 241 lines serves every document, enough to contain the highest line the index
    // mentions, 230.
    for (int l = 0; l < kFunctions * 10 + 1; ++l) lines += "x\n";
    std::string docs, syms;
    std::uint32_t next = 0;
    std::vector<std::string> paths;
    for (int m = 0; m < kDocuments; ++m) paths.push_back(module_file(m));
    // Sorting is by text, so "src/m_10.ts" comes before "src/m_2.ts". It must precede the loop
    // because symbol numbers are handed out in this order.
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
      write_file(root / path, lines);
      // Each document owns 24 consecutive symbol numbers: the first has 0 to 23, the second 24 to
      // 47.
      const std::uint32_t base = next;
      std::string defs, refs;
      for (int f = 0; f < kFunctions; ++f) {
        defs += fmt::format("{}{{\"s\":{},\"line\":{},\"name\":\"f_{}\"}}", f ? "," : "", base + f, f * 10, f);
        // Padding to nine digits makes the symbols' text order equal to their numeric order: 24
        // becomes "s000000024".
        syms += fmt::format("{{\"id\":{},\"symbol\":\"s{:09}\"}}\n", base + f, base + f);
      }
      for (int f = 0; f + 1 < kFunctions; ++f)
        refs += fmt::format("{}{{\"s\":{},\"line\":{},\"call\":true}}", f ? "," : "", base + f + 1, f * 10 + 1);
      next += kFunctions;
      // The hash is taken from the same text that was just written to the source file, so index
      // and file agree. Doubled braces are fmt's escape for literal ones.
      docs += fmt::format(R"({{"path":"{}","language":"typescript","source_hash":"{}","defs":[{}],"refs":[{}]}})",
                          path, cs::source_hash(lines), defs, refs) +
              "\n";
    }
    const auto dir = root / ".vesk" / "scip-snapshot";
    write_file(dir / "documents.jsonl", docs);
    write_file(dir / "symbols.jsonl", syms);
    // The hash covers both data files, so meta can be made only once docs and syms are complete.
    // By then next equals the symbol total, 120,000.
    cs::ScipMeta meta{1, "bench", "bench", "1", ".", static_cast<std::uint64_t>(kDocuments), next, 0,
                      cs::data_hash(docs, syms)};
    write_file(dir / "meta.json", cs::meta_bytes(meta));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ApplyExternalEdges(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    // The pass writes into the graph it is given, so each iteration needs an unmodified copy, made
    // while the clock is stopped.
    auto g = f.graph;
    state.ResumeTiming();
    vesk_engine::outside::apply_external_edges(g, f.inputs, true);
    benchmark::DoNotOptimize(g.cross_edges.size());
  }
}
BENCHMARK(BM_ApplyExternalEdges)->Unit(benchmark::kMillisecond);

void BM_ApplyExternalCells(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    // This copy comes from the original graph, without the edges of the other benchmark, so the
    // cell steps are measured on their own.
    auto g = f.graph;
    state.ResumeTiming();
    vesk_engine::outside::apply_external_cells(g, f.inputs);
    benchmark::DoNotOptimize(g.repos[0].nodes.size());
  }
}
BENCHMARK(BM_ApplyExternalCells)->Unit(benchmark::kMillisecond);

// Distinct rules without an anchor, all landing on the repository's PROJECT
// node, at three sizes: the fitted complexity reads O(N) when each rule costs
// its own entry (merging each into the whole cell written so far was O(N^2):
// 4,000 rules took 23 s in a build, 10,000 170 s).
void BM_DeclaredRulesOnOneNode(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  vesk_graph::types::MergedGraph graph;
  {
    // A single PROJECT node keeps graph size out of the measurement; only the number of rules
    // varies.
    vesk_graph::types::RepoGraph r;
    r.repo = vesk_core::RepoId{1};
    const auto id = vesk_core::NodeId::from_parts("code", r.repo, nk::PROJECT, "project:bench");
    r.nodes.push_back({id, r.repo, vesk_core::Confidence::Strong,
                       {{vesk_core::cell_type::ORIGIN, vesk_core::CellPayload::json(R"({"label":"bench","path":"."})")}}});
    r.nav.record(id, "bench", "project:bench", nk::PROJECT);
    graph.repos.push_back(std::move(r));
  }
  std::string overlay = "version = 1\n";
  // Rules alternate between an invariant with a text and a no_cycle without one: r4 carries "rule
  // 4", r5 has no text. The distinct ids keep every rule a separate entry.
  for (int i = 0; i < n; ++i)
    overlay += i % 2 == 0 ? fmt::format("[[constraint]]\nid = \"r{}\"\nkind = \"invariant\"\ntext = \"rule {}\"\n", i, i)
                          : fmt::format("[[constraint]]\nid = \"r{}\"\nkind = \"no_cycle\"\n", i);
  std::vector<vesk_engine::outside::RepoInputs> inputs;
  // The benchmark never creates this root directory, so the overlay text is what supplies the
  // facts.
  inputs.push_back(
      vesk_engine::outside::repo_inputs(vesk_core::RepoId{1}, "/nonexistent/vesk-rules-bench", "bench", overlay));
  for (auto _ : state) {
    state.PauseTiming();
    auto g = graph;
    state.ResumeTiming();
    vesk_engine::outside::apply_external_cells(g, inputs);
    benchmark::DoNotOptimize(g.repos[0].nodes[0].cells.size());
  }
  // Gives the library the size that belongs to this timing; the fit requested at registration
  // needs it. With linear cost, each doubling from 2,500 to 10,000 rules should about double the
  // time.
  state.SetComplexityN(n);
}
BENCHMARK(BM_DeclaredRulesOnOneNode)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oAuto);

}  // namespace
BENCHMARK_MAIN();
