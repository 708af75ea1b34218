// The parse entry: the MODULE node, then the passes in their fixed order (Dio
// receivers, declarations, route scans, base URLs, URL-shaped literals) and
// the diagnostic lines.
#include <fmt/format.h>

#include "state.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/unread_calls.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_dart/parse.h"

namespace vesk_parser_dart {

namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;
using vesk_code_domain::FileParse;
using vesk_code_domain::ParseError;
using vesk_core::Cell;
using vesk_core::CellPayload;

namespace {

bool dart_debug_enabled() {
  return vesk_core::diag::debug_switch("VESK_DART_DEBUG", vesk_core::diag::SwitchRule::NonEmptyNotZero);
}

}  // namespace

// Only a failed parse_source returns an error. A tree with syntax errors still goes through the
// passes, and its first error row is reported in the result. One DartParseState is handed from
// pass to pass, gathers nodes, facts and counters, and is emptied into the FileParse at the end.
std::expected<FileParse, ParseError> parse_file(std::string_view source, std::string_view path,
                                                std::string_view module_qname, RepoId repo) {
  auto parsed = vesk_grammars::parse_source(source, tree_sitter_dart());
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // A TSNode points into its tree without owning it, so tree has to stay alive until the last use
  // of root, in the seen_calls call near the end.
  const vesk_grammars::TreePtr tree = std::move(*parsed);
  const TSNode root = ts_tree_root_node(tree.get());

  DartParseState st;
  const NodeId module = code_id(repo, nk::MODULE, module_qname);
  vesk_doc::push_module_node(st.nodes, st.nav, module, repo, root, source, path, module_qname);
  const DartCtx cx{source, path, module_qname, module, repo};

  // A Dio binding is recognised by the type or constructor name Dio, so a file without that text
  // can skip the tree walk. This has to come before scan_dart_routes, which looks receivers up in
  // st.dio_receivers: with the set still empty, dio.get('/users') could be emitted as a server
  // route.
  if (source.find("Dio") != std::string_view::npos) collect_dio_receivers(root, source, st);
  visit_top(root, cx, st);
  scan_dart_routes(cx, st);

  using vesk_core::diag::diag_line;
  if (st.endpoints + st.route_skips > 0)
    diag_line(fmt::format("[dart-dio-receivers] bound={} endpoints={} route_skips={} file={}", st.dio_receivers.size(),
                          st.endpoints, st.route_skips, path));
  BaseCounts base;
  // Both a baseUrl label and an assignment to .options.baseUrl contain this word, so without it
  // the walk would find nothing and base keeps its initial counts.
  if (source.find("baseUrl") != std::string_view::npos) base = collect_base_urls(root, cx, st);
  const auto literals = collect_literals(root, source);
  {
    std::vector<vesk_code_domain::NavFact> declared;
    declared.reserve(literals.size());
    // A literal can hold a credential inside its URL, so the value is redacted before it is stored
    // as a fact on the module.
    for (const auto& [name, value] : literals)
      declared.emplace_back(
          vesk_code_domain::nav_fact::ValueLiteral{name, vesk_code_domain::snapshots::redact_untrusted(value).text});
    st.nav.record_facts(module, std::move(declared));
  }

  if (base.bases + literals.size() > 0)
    diag_line(fmt::format("[dart-dio-base] bases={} (copy={}) literals={} file={}", base.bases, base.copies,
                          literals.size(), path));
  if (st.self_calls + st.local_skip > 0)
    diag_line(fmt::format("[dart-calls] self={} bare={} local_skip={} file={}", st.self_calls, st.bare, st.local_skip,
                          path));
  if (dart_debug_enabled()) {
    if (st.recorded > 0) diag_line(fmt::format("[dart-type-receivers] recorded={} file={}", st.recorded, path));
    if (st.bodies + st.bodyless + st.initialisers > 0)
      diag_line(fmt::format("[dart-top-level] bodies={} accessors={} bodyless={} initialisers={} file={}", st.bodies,
                            st.top_accessors, st.bodyless, st.initialisers, path));
    // The sum only decides whether the line is printed: a file with one mixin and nothing else
    // prints it with the other nine counts at 0.
    const std::uint64_t members = st.mixins + st.extensions + st.extension_types + st.unnamed_ext_containers +
                                  st.enum_members + st.accessors + st.ctors + st.operators + st.abstract +
                                  st.enum_constants;
    if (members > 0)
      diag_line(fmt::format("[dart-members] mixins={} extensions={} extension_types={} unnamed_ext_containers={} "
                            "enum_members={} accessors={} ctors={} operators={} abstract={} enum_constants={} file={}",
                            st.mixins, st.extensions, st.extension_types, st.unnamed_ext_containers, st.enum_members,
                            st.accessors, st.ctors, st.operators, st.abstract, st.enum_constants, path));
  }

  FileParse fp;
  fp.first_error_row = vesk_grammars::first_error_row(root);
  // The moves come after the passes, because anything recorded into st past this point would not
  // reach the result.
  fp.nodes = std::move(st.nodes);
  fp.edges = std::move(st.edges);
  fp.imports = std::move(st.imports);
  fp.exports = std::move(st.exports);
  fp.calls = std::move(st.calls);
  fp.unresolved = std::move(st.unresolved);
  fp.nav = std::move(st.nav);
  // Takes the filled fp, after calls and unresolved have been moved in, and still needs the tree
  // through root.
  vesk_grammars::keep_unread_calls(vesk_grammars::seen_calls(root, source, "dart"), source, "dart", fp);
  return fp;
}

}  // namespace vesk_parser_dart
