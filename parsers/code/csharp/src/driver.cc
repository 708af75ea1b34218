// The parse entry: set-up, the MODULE node, the file walk, summary lines and
// assembly of the FileParse.
#include <fmt/format.h>

#include <memory>

#include "state.h"
#include "vesk/core/diag.h"
#include "vesk/grammars/unread_calls.h"
#include "vesk/grammars/syntax.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_csharp/parse.h"

namespace vesk_parser_csharp {

namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;
using vesk_code_domain::FileParse;
using vesk_code_domain::ParseError;
using vesk_core::CellPayload;

// Gates only the line on file-local types. The route, HTTP client and EF Core lines need no switch
// and print whenever their counts are above zero.
bool qname_debug() {
  return vesk_core::diag::debug_switch("VESK_QNAME_DEBUG", vesk_core::diag::SwitchRule::NonEmptyNotZero);
}

bool csharp_debug() {
  return vesk_core::diag::debug_switch("VESK_CSHARP_DEBUG", vesk_core::diag::SwitchRule::NonEmptyNotZero);
}

namespace {
}  // namespace

// Fails only when parse_source gives no tree, and passes that error on unchanged. Syntax errors
// inside a tree do not stop the walk; the first one's row is reported in the result. FileCtx holds
// views of source and path, so the caller's buffers must last until the return.
std::expected<FileParse, ParseError> parse_file(std::string_view source, std::string_view path,
                                                std::string_view module_qname, RepoId repo) {
  const TSLanguage* language = tree_sitter_c_sharp();
  auto parsed = vesk_grammars::parse_source(source, language);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Each TSNode below, root included, points into this tree, so it must stay alive until the last
  // reader, seen_calls, is done.
  const vesk_grammars::TreePtr tree = std::move(*parsed);

  CsharpParseState st;
  st.module_qname = std::string(module_qname);
  const TSNode root = ts_tree_root_node(tree.get());
  const NodeId module = code_id(repo, nk::MODULE, module_qname);
  // Pushed before the walk, so the MODULE node comes first in the node list.
  vesk_doc::push_module_node(st.nodes, st.nav, module, repo, root, source, path, module_qname);

  const FileCtx fc{source, path, repo, module};
  // The file's constants first: an attribute may name one declared further down.
  scan_cs_paths(root, source, st);
  walk_file(root, fc, st);

  using vesk_core::diag::diag_line;
  if (st.block_usings > 0 && csharp_debug())
    diag_line(fmt::format("[csharp-using] {} block-namespace usings bound to the file module {} file={}",
                          st.block_usings, st.module_qname, path));
  if (st.file_local_in_blocks > 0 && qname_debug())
    diag_line(fmt::format("[qname] csharp-file-local: {} file-local types in block namespaces scoped to {} file={}",
                          st.file_local_in_blocks, st.module_qname, path));
  if (st.minimal_api > 0) diag_line(fmt::format("[csharp-minimal-api] {} top-level Map* routes in {}", st.minimal_api, path));
  if (st.refit + st.httpclient > 0)
    diag_line(fmt::format("[csharp-http-client] {} endpoints (refit={} httpclient={}) in {}", st.refit + st.httpclient,
                          st.refit, st.httpclient, path));
  // A context without entities still prints, with entities=0. The four sources add up to the
  // entity count, since each new entity takes its table name from exactly one of them.
  if (st.contexts > 0)
    diag_line(fmt::format(
        "[orm-efcore] contexts={} entities={} table_cells={} (to_table={} table_attr={} dbset_name={} type_name={}) in {}",
        st.contexts, st.entities, st.to_table + st.table_attr + st.dbset_name + st.type_name, st.to_table,
        st.table_attr, st.dbset_name, st.type_name, path));

  FileParse fp;
  fp.first_error_row = vesk_grammars::first_error_row(root);
  // The state is emptied only now, after the summary lines have read it.
  fp.nodes = std::move(st.nodes);
  fp.edges = std::move(st.edges);
  fp.imports = std::move(st.imports);
  fp.calls = std::move(st.calls);
  fp.unresolved = std::move(st.unresolved);
  fp.nav = std::move(st.nav);
  fp.properties = std::move(st.property_ids);
  // Comes last because it is handed fp itself, which by now holds the calls and nav.
  vesk_grammars::keep_unread_calls(vesk_grammars::seen_calls(root, source, "csharp"), source, "csharp", fp);
  return fp;
}

}  // namespace vesk_parser_csharp
