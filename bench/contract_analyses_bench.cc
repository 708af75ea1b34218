// The contract analyses: the field diff over 10,000 route pairs of a
// hand-made graph (an OpenAPI operation and a Pact interaction each, with a
// response section of 20 fields), and contract breaks against a revision on
// a scratch repository of 200 protobuf files and one OpenAPI document of 200
// operations, a tenth of them edited in the working tree, split into the
// working-tree build, the revision build and breaks_of.
//
// Run: build/bench/vesk_contract_analyses_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vesk/core/vocabulary.h"
#include "vesk/engine/assembly/driver.h"
#include "vesk/engine/contracts/contract_breaks.h"
#include "vesk/engine/history/changes.h"
#include "vesk/engine/history/delta.h"
#include "vesk/engine/history/materialize.h"

#include "bench_git.h"

namespace {

namespace stdfs = std::filesystem;
namespace gr = vesk_engine::history;
namespace vc = vesk_engine::contracts;
using vesk_core::Cell;
using vesk_core::CellPayload;

// Writes 20 integer fields f0 to f19, except that field salt % 20 is a number. Payloads with
// different remainders therefore differ in exactly two field types.
std::string fields_payload(const char* format, int salt) {
  std::string out = std::string(R"({"format":")") + format + R"(","response:200":[)";
  for (int f = 0; f < 20; ++f)
    out += (f ? "," : "") + std::string(R"({"name":"f)") + std::to_string(f) + R"(","type":")" +
           (f == salt % 20 ? "number" : "integer") + "\"}";
  return out + "]}";
}

vesk_graph::types::MergedGraph route_graph(int pairs) {
  vesk_graph::types::RepoGraph g;
  g.repo = vesk_core::RepoId{1};
  auto add = [&](std::uint64_t id, const std::string& qname, std::string origin, std::string payload) {
    vesk_core::Node n;
    n.id = vesk_core::NodeId{id};
    n.cells = {Cell{vesk_core::cell_type::ORIGIN, CellPayload::json(std::move(origin))},
               Cell{vesk_core::cell_type::SCHEMA_FIELDS, CellPayload::json(std::move(payload))},
               Cell{vesk_core::cell_type::POSITION,
                    CellPayload::json(R"({"file":"api.yaml","start_line":)" + std::to_string(id % 1000) + "}")}};
    g.nodes.push_back(std::move(n));
    g.nav.qnames[vesk_core::NodeId{id}] = qname;
    g.nav.names[vesk_core::NodeId{id}] = qname;
    g.nav.kinds[vesk_core::NodeId{id}] = vesk_core::node_kind::DOC_SECTION;
  };
  for (int i = 0; i < pairs; ++i) {
    const std::string r = "/r" + std::to_string(i);
    // The two id ranges start a million apart, so they stay disjoint for up to 1,000,000 pairs.
    // Pair 7 is get /r7/{id} on this side and GET /r7/42 on the other, so pairing them means
    // matching a template with a concrete path and ignoring case.
    add(1000000 + i, "op" + r, R"({"provenance":"contract","source":"openapi","method":"get","path":")" + r + R"(/{id}"})",
        fields_payload("openapi", i));
    // The salt is one higher than on the OpenAPI side, so each pair disagrees on two fields. In
    // pair 7, f7 is number against integer and f8 integer against number; in pair 19 the second
    // field wraps to f0.
    add(2000000 + i, "pact" + r, R"({"provenance":"contract","source":"pact","method":"GET","path":")" + r + R"(/42"})",
        fields_payload("pact", i + 1));
  }
  std::vector<vesk_graph::types::RepoGraph> repos;
  repos.push_back(std::move(g));
  return vesk_graph::types::MergedGraph(std::move(repos), {});
}

void BM_ContractFields(benchmark::State& state) {
  const auto graph = route_graph(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto rows = vc::contract_fields(graph);
    benchmark::DoNotOptimize(rows);
  }
  // An item is a route pair, not a node, so the rate stays comparable between the two sizes.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ContractFields)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

using vesk_bench::git;

// Opening the stream truncates an existing file, so a second call replaces the text. The temporary
// stream closes at the end of its statement, so the text is handed to the file system before a
// later git call reads it.
void put(const stdfs::path& file, const std::string& text) {
  stdfs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// The edit moves field n from number 2 to 3 and keeps its name and type.
std::string proto_file(int i, bool edited) {
  return "syntax = \"proto3\";\npackage p" + std::to_string(i) + ";\nmessage M" + std::to_string(i) +
         " {\n  string id = 1;\n  int64 n = " + (edited ? "3" : "2") + ";\n}\n";
}

std::string openapi_doc(bool edited) {
  std::string out = "openapi: 3.0.0\ninfo:\n  title: b\n  version: '1'\npaths:\n";
  for (int i = 0; i < 200; ++i) {
    out += "  /items" + std::to_string(i) + "/{id}:\n    get:\n      responses:\n        '200':\n          description: r\n"
           "          content:\n            application/json:\n              schema:\n                type: object\n"
           "                properties:\n                  id: {type: string}\n";
    // The edited document drops the name property from operations 0, 10, 20 and so on, 20 of the
    // 200, and leaves the rest byte for byte the same.
    if (!(edited && i % 10 == 0)) out += "                  name: {type: string}\n";
  }
  return out;
}

// Removed again when the process ends.
struct Repo {
  stdfs::path dir;
  gr::Rev rev;
  ~Repo() {
    // With an error code remove_all reports failure without throwing a filesystem error, which
    // must not escape a destructor.
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }
};

// Set up once and shared by the three benchmarks that follow. The order matters: the unedited
// files are committed first, then edited without a commit, so HEAD and the working tree differ.
const Repo& repo() {
  static const Repo r = [] {
    const stdfs::path dir = stdfs::temp_directory_path() / ("vesk-contract-bench-" + std::to_string(::getpid()));
    stdfs::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
    for (int i = 0; i < 200; ++i) put(dir / "protos" / ("m" + std::to_string(i) + ".proto"), proto_file(i, false));
    put(dir / "openapi.yaml", openapi_doc(false));
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-q", "-m", "base"});
    // The step of 10 rewrites 20 of the 200 files under the same names, so they count as changed,
    // not added.
    for (int i = 0; i < 200; i += 10) put(dir / "protos" / ("m" + std::to_string(i) + ".proto"), proto_file(i, true));
    put(dir / "openapi.yaml", openapi_doc(true));
    auto rev = gr::resolve_rev(dir.string(), "HEAD");
    if (!rev) std::abort();
    // The returned temporary is constructed directly in the static object. A separate temporary
    // would run the destructor and delete the directory while it is still needed.
    return Repo{dir, *rev};
  }();
  return r;
}

void BM_BreaksWorkingBuild(benchmark::State& state) {
  const Repo& r = repo();
  for (auto _ : state) {
    auto built = vesk_engine::assembly::generate_one_inner(r.dir, r.dir.string(), nullptr, {});
    benchmark::DoNotOptimize(built);
  }
}
// Wall-clock time is used so that waiting, and work done outside the benchmark's own thread, is
// counted.
BENCHMARK(BM_BreaksWorkingBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BreaksRevisionBuild(benchmark::State& state) {
  const Repo& r = repo();
  for (auto _ : state) {
    // Materializing is inside the loop, so the figure covers producing the tree as well as
    // building its graph.
    auto tree = gr::materialize_rev(r.dir.string(), r.rev);
    if (!tree) std::abort();
    auto built = vesk_engine::assembly::generate_one_inner(tree->dir, r.dir.string(), nullptr, {});
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(BM_BreaksRevisionBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BreaksOf(benchmark::State& state) {
  const Repo& r = repo();
  // Both builds and the delta are prepared before the loop, which leaves breaks_of alone in the
  // timing. The inputs are not rebuilt between iterations.
  auto work = vesk_engine::assembly::generate_one_inner(r.dir, r.dir.string(), nullptr, {});
  auto tree = gr::materialize_rev(r.dir.string(), r.rev);
  if (!work || !tree) std::abort();
  auto base = vesk_engine::assembly::generate_one_inner(tree->dir, r.dir.string(), nullptr, {});
  if (!base) std::abort();
  // The revision is the first argument and the working tree the second, the same order breaks_of
  // gets below; swapping them in one place would make the delta disagree with the graphs.
  const auto located = vesk_engine::delta::locate_delta(base->graph, work->graph, {});
  std::size_t rows = 0;
  for (auto _ : state) {
    auto out = vc::breaks_of("HEAD", base->graph, work->graph, located.delta, vc::BreaksArgs{});
    rows = out.schemas.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_BreaksOf)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
