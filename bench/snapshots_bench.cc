// Snapshot readers every build runs (history, code index) and the report
// readers of the tests ingest on reports at their 50 MiB cap.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vesk/code_domain/snapshots/files.h"
#include "vesk/code_domain/snapshots/history.h"
#include "vesk/code_domain/snapshots/scip.h"
#include "vesk/snapshots/reports.h"

namespace {

namespace cs = vesk_code_domain::snapshots;
namespace stdfs = std::filesystem;

struct Scratch {
  stdfs::path root;
  Scratch() {
    // mkdtemp replaces the trailing X characters in place, so the template must be a writable
    // string and not a temporary path.
    std::string tmpl = (stdfs::temp_directory_path() / "vesk-snapbench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
  }
  // Runs when the benchmark function returns, after its timing loop, so deleting the tree is not
  // measured.
  ~Scratch() { stdfs::remove_all(root); }
};

// Parent directories come first because ofstream does not create them. Binary mode keeps the bytes
// equal to the text, which matters where a hash of that text is stored beside it. The temporary
// stream closes at the end of its statement, so the file is complete on return.
void write_file(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// 2,000 commits of ten files each and the blame of 300 files of 40 runs.
void BM_ReadHistory(benchmark::State& state) {
  Scratch s;
  std::vector<cs::HistoryCommit> commits;
  for (int c = 0; c < 2000; ++c) {
    // The counter is padded to 40 hex digits, which gives each commit its own id: 255 becomes 38
    // zeros and ff.
    cs::HistoryCommit commit{fmt::format("{:040x}", c), 1700000000 + c, {}};
    for (int f = 0; f < 10; ++f)
      commit.files.push_back({fmt::format("src/module_{}/file_{}.ts", (c + f) % 50, f), 12, 3, std::nullopt});
    commits.push_back(std::move(commit));
  }
  std::vector<cs::BlameFile> blame;
  for (int f = 0; f < 300; ++f) {
    cs::BlameFile b{fmt::format("src/file_{}.ts", f), {}};
    // Runs follow each other without gaps or overlaps: r = 0 covers 1 to 10 and r = 39 covers 391
    // to 400.
    for (int r = 0; r < 40; ++r) b.runs.push_back({r * 10 + 1, r * 10 + 10, 1700000000 + r});
    blame.push_back(std::move(b));
  }
  // Writing is setup and stays outside the timing. If it fails, SkipWithError before the loop
  // means no iteration runs.
  if (!cs::write_history(s.root, cs::HistoryMeta::create(std::string(40, 'a'), 2000, std::nullopt, ""), commits, blame))
    state.SkipWithError("write_history failed");
  for (auto _ : state) {
    auto h = cs::read_history(s.root);
    if (!h) state.SkipWithError("read_history failed");
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_ReadHistory)->Unit(benchmark::kMillisecond);

// 10,000 documents holding 1,000,000 references over 20,000 symbols.
void BM_ReadScip(benchmark::State& state) {
  Scratch s;
  std::string symbols, documents;
  constexpr int kSymbols = 20000;
  for (int i = 0; i < kSymbols; ++i)
    symbols += fmt::format("{{\"id\":{},\"symbol\":\"npm pkg 1.0 src/sym{:06}.\"}}\n", i, i);
  for (int d = 0; d < 10000; ++d) {
    cs::ScipDocumentRecord doc{fmt::format("src/doc{:06}.ts", d), "typescript", std::string(16, '0'), {}, {}};
    // Five neighbouring symbol ids per document, wrapped to stay below kSymbols: document 9999
    // with k = 4 gives 20002, which becomes 2.
    for (int k = 0; k < 5; ++k) doc.defs.push_back({static_cast<std::uint32_t>((d * 2 + k) % kSymbols),
                                                    static_cast<std::uint32_t>(k * 20), "name"});
    // A hundred references per document make up the million. Symbols step by 7, so document 100
    // with k = 3 refers to symbol 121, and the flag is set on 34 of the hundred.
    for (int k = 0; k < 100; ++k)
      doc.refs.push_back({static_cast<std::uint32_t>((d + k * 7) % kSymbols), static_cast<std::uint32_t>(k), k % 3 == 0});
    // One compact JSON object per line. The whole text stays in memory because the hash and the
    // byte count below are taken from it.
    documents += vesk_core::json_dom::compact(cs::to_json(doc)) + "\n";
  }
  const auto dir = s.root / ".vesk" / "scip-snapshot";
  write_file(dir / "documents.jsonl", documents);
  write_file(dir / "symbols.jsonl", symbols);
  // The literal 10000 repeats the bound of the document loop, so change both together. The hash
  // must be taken from the very strings written to the two files.
  cs::ScipMeta meta{1, "bench", "scip-typescript", "0", "/", 10000, kSymbols, 0, cs::data_hash(documents, symbols)};
  write_file(dir / "meta.json", cs::meta_bytes(meta));
  for (auto _ : state) {
    auto snap = cs::read_scip(s.root);
    if (!snap) state.SkipWithError("read_scip failed");
    benchmark::DoNotOptimize(snap);
  }
  // Counts the two large files for each iteration and leaves out the small meta.json.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (documents.size() + symbols.size())));
}
BENCHMARK(BM_ReadScip)->Unit(benchmark::kMillisecond);

// A 50 MiB JUnit report: suites of passing cases with a failure every 50th.
void BM_ParseJunit(benchmark::State& state) {
  std::string xml = "<testsuites>";
  // The size is tested before a case is added, so the text can pass the limit by one case and its
  // suite tags. The 4096 spare bytes hold that and the closing tags, which keeps the report under
  // the cap.
  for (int i = 0; xml.size() < vesk_snapshots::kReportCapBytes - 4096; ++i) {
    // The first suite has nothing to close; each later thousandth case closes one suite and opens
    // the next. One suite is thus open whenever the loop ends, and the line after the loop closes
    // it.
    if (i % 1000 == 0) xml += i ? "</testsuite><testsuite name=\"s\">" : "<testsuite name=\"s\">";
    if (i % 50 == 0)
      xml += fmt::format("<testcase name=\"t{}\" classname=\"pkg.C\"><failure message=\"m\">at line {}\n"
                         "  in frame</failure></testcase>",
                         i, i);
    else
      xml += fmt::format("<testcase name=\"t{}\" classname=\"pkg.C\" time=\"0.001\"/>", i);
  }
  xml += "</testsuite></testsuites>";
  for (auto _ : state) {
    auto r = vesk_snapshots::parse_junit(xml, "r.xml");
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_ParseJunit)->Unit(benchmark::kMillisecond);

// A 50 MiB CI log: ordinary output lines with go, pytest and jest failures.
void BM_ParseCiLog(benchmark::State& state) {
  std::string log;
  for (int i = 0; log.size() < vesk_snapshots::kReportCapBytes - 4096; ++i) {
    // Colour codes surround the status word, so the parser gets terminal output and not plain
    // text. The bracket after each \x1b also ends the hex escape.
    log += fmt::format("2024-01-02T03:04:05.123Z \x1b[32mok\x1b[0m step {} finished in 0.01s\n", i);
    // The three failure kinds have their own periods and can follow the same step: all appear at i
    // = 0, and go and pytest meet again at 3500.
    if (i % 500 == 0) log += fmt::format("--- FAIL: TestCase{} (0.00s)\n    case_test.go:12: boom\n", i);
    if (i % 700 == 0) log += fmt::format("FAILED tests/test_x.py::test_{} - AssertionError\n", i);
    // The space after \x8F is needed: a hex escape takes in every hex digit that follows it.
    if (i % 900 == 0) log += fmt::format("FAIL src/f{}.test.js\n  \xE2\x97\x8F t{}\n\n    expected 1\n", i, i);
  }
  for (auto _ : state) {
    auto rows = vesk_snapshots::parse_ci_log(log, "ci.log");
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_ParseCiLog)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
