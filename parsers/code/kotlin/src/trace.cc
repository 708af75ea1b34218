// The per-repository summary lines: numbers read from the parse results and
// the framework counters gathered since the previous summary.
#include <fmt/format.h>

#include "state.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_kotlin/parse.h"

namespace vesk_parser_kotlin {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_code_domain::FileParse;

// Builds the log lines that sum up one repository's Kotlin parse. The two marker functions only
// total what the parse results hold and return a string; trace adds its own entity totals and
// prints everything through diag_line. The framework numbers come instead from the process-wide
// COUNTS arrays, which trace empties as it reads, so it has to run once per repository, after its
// files are parsed and before the next repository adds to them.
std::string calls::marker(std::span<const FileParse> parses, std::string_view repo) {
  std::uint64_t n_calls = 0, self = 0, inherits = 0, implements = 0, field_types = 0;
  for (const FileParse& p : parses) {
    n_calls += p.calls.size();
    for (const auto& c : p.calls)
      self += std::holds_alternative<vesk_code_domain::call_qualifier::SelfMethod>(c.qualifier);
    for (const auto& r : p.unresolved) {
      inherits += r.category == ec::INHERITS_FROM;
      implements += r.category == ec::IMPLEMENTS;
    }
    // Adds up fields, not owners: a class with typed fields repo and other counts 2.
    for (const auto& [owner, fields] : p.nav.field_types) field_types += fields.size();
  }
  return fmt::format("[kotlin] refs: calls={} self={} inherits={} implements={} field_types={} repo={}", n_calls, self,
                     inherits, implements, field_types, repo);
}

std::string calls::local_types_marker(std::span<const FileParse> parses, std::string_view repo) {
  std::uint64_t scopes = 0, typed = 0, unknown = 0;
  for (const FileParse& p : parses) {
    scopes += p.nav.local_types.size();
    // An empty type marks a local that is known by name but whose type could not be read. One
    // function with `val a: Foo = make()` and `val b = make()` gives scopes=1 typed=1 unknown=1.
    for (const auto& [scope, locals] : p.nav.local_types)
      for (const auto& [name, type] : locals) (type.empty() ? unknown : typed) += 1;
  }
  return fmt::format("[kotlin] local types: scopes={} typed={} unknown={} repo={}", scopes, typed, unknown, repo);
}

void trace(std::span<const FileParse> parses, std::string_view repo) {
  using vesk_core::diag::diag_line;
  std::uint64_t types = 0, fns = 0, props = 0, routes_n = 0, imports = 0;
  for (const FileParse& p : parses) {
    imports += p.imports.size();
    for (const auto& [id, kind] : p.nav.kinds) {
      // Each comparison adds 0 or 1, and a kind named in none of these four sums is left out of
      // the line.
      types += kind == nk::CLASS || kind == nk::INTERFACE || kind == nk::ENUM;
      fns += kind == nk::FUNCTION || kind == nk::METHOD;
      props += kind == nk::ATTRIBUTE || kind == nk::STATE_VAR;
      routes_n += kind == nk::ROUTE;
    }
  }
  diag_line(fmt::format("[kotlin] entities: {} file(s) types={} fns={} props={} imports={} routes={} repo={}",
                        parses.size(), types, fns, props, imports, routes_n, repo));
  diag_line(calls::marker(parses, repo));
  diag_line(calls::local_types_marker(parses, repo));
  std::array<std::uint64_t, 6> s{};
  // exchange reads and clears in one atomic step, so an increment from another thread lands in
  // this summary or the next and is not lost. The printed positions follow the order of the
  // counter constants in state.h.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = spring::COUNTS[i].exchange(0);
  diag_line(fmt::format("[kotlin/spring] stereotypes={} routes={} composed={} injects={} entities={} repos={} repo={}",
                        s[0], s[1], s[2], s[3], s[4], s[5], repo));
  std::array<std::uint64_t, 3> r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = routes::COUNTS[i].exchange(0);
  diag_line(fmt::format("[kotlin/ktor] ast routes={} handled_by={} (text_scan_would_find={}) repo={}", r[0], r[1], r[2],
                        repo));
  std::array<std::uint64_t, 4> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = android::COUNTS[i].exchange(0);
  diag_line(fmt::format("[kotlin/retrofit] endpoints={} components={} spring_clients={} repo={}", a[0], a[1], a[2], repo));
  diag_line(fmt::format("[kotlin-ktor-client] endpoints={} repo={}", a[3], repo));
}

}  // namespace vesk_parser_kotlin
