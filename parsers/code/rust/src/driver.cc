// The parse entry: the MODULE node, the item walk, the route scans and the
// file's diagnostic lines.
#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include "state.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/unread_calls.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_rust/parse.h"

namespace vesk_parser_rust {

namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;
using vesk_code_domain::FileParse;
using vesk_code_domain::ParseError;
using vesk_core::CellPayload;

// The id follows from its parts alone, so code that knows a node's kind and qualified name can
// refer to it before the node is pushed.
NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", repo, kind, qname);
}

bool rust_debug_value_on(const char* value) {
  if (value == nullptr) return false;
  const std::string_view v(value);
  // Only the exact text "0" means off among non-empty valid values: "00" and "false" both switch
  // it on.
  if (v.empty() || v == "0") return false;
  for (std::size_t i = 0; i < v.size();) {
    const auto d = vesk_code_domain::unicode_case::decode(v, i);
    if (!d.valid) return false;
    i += d.len;
  }
  return true;
}

bool rust_debug_enabled() {
  // Initialised on first use, once even with several threads; a later change of the environment
  // has no effect.
  static const bool on = rust_debug_value_on(std::getenv("VESK_RUST_DEBUG"));
  return on;
}

std::expected<FileParse, ParseError> parse_file(std::string_view source, std::string_view path,
                                                std::string_view module_qname, RepoId repo) {
  auto parsed = vesk_grammars::parse_source(source, tree_sitter_rust());
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Owns the syntax tree. `root` and the nodes reached from it point into it, so it must live
  // until the last of them has been used.
  const vesk_grammars::TreePtr tree = std::move(*parsed);
  const TSNode root = ts_tree_root_node(tree.get());

  RustParseState st;
  const NodeId module = code_id(repo, nk::MODULE, module_qname);
  vesk_doc::push_module_node(st.nodes, st.nav, module, repo, root, source, path, module_qname);
  // Must be set before visit_items, which dereferences it to give the top-level items their
  // parent.
  st.module_id = module;

  visit_items(root, module_qname, source, path, repo, st);
  // The scans from here on get the source text and not the tree.
  scan_route_calls(source, path, repo, st);
  scan_path_anchor_chain(source, ".at(", path, repo, st);
  scan_path_anchor_chain(source, "Router::with_path(", path, repo, st);

  using vesk_core::diag::diag_line;
  if (st.client_endpoints > 0) diag_line(fmt::format("[rust-http-client] {} endpoints in {}", st.client_endpoints, path));
  if (st.route_verb_snaps > 0)
    diag_line(fmt::format("[rust-routes] verb windows snapped to a char boundary: {} in {}", st.route_verb_snaps, path));
  if (st.macro_call_sites > 0 && rust_debug_enabled())
    diag_line(fmt::format("[rust-macro-calls] {}: {} call site(s) in {} macro invocation(s)", path,
                          st.macro_call_sites, st.macro_invocations));

  FileParse fp;
  fp.first_error_row = vesk_grammars::first_error_row(root);
  // The results are moved out, so `st` must not be read for them after this; the diagnostics above
  // run first.
  fp.nodes = std::move(st.nodes);
  fp.edges = std::move(st.edges);
  fp.imports = std::move(st.imports);
  fp.calls = std::move(st.calls);
  fp.unresolved = std::move(st.unresolved);
  fp.nav = std::move(st.nav);
  // Comes last because it is given `fp` with the calls already moved in, and it still needs the
  // live tree through `root`.
  vesk_grammars::keep_unread_calls(vesk_grammars::seen_calls(root, source, "rust"), source, "rust", fp);
  return fp;
}

}  // namespace vesk_parser_rust
