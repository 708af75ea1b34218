// The parse entry: dialect of a path, grammar choice by error weight for
// ambiguous headers, the MODULE node, the declaration walk and assembly.
#include <fmt/format.h>

#include "state.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/core/ascii.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"
#include "vesk/grammars/unread_calls.h"
#include "vesk/grammars/grammars.h"
#include "vesk/parser_c_cpp/parse.h"

namespace vesk_parser_c_cpp {

namespace nk = vesk_core::node_kind;
namespace ck = vesk_core::cell_type;
namespace ec = vesk_core::edge_category;
using vesk_code_domain::FileParse;
using vesk_code_domain::ParseError;
using vesk_core::CellPayload;
using vesk_core::Confidence;

namespace {

// Reads with misread export macros blanked: each can only show macros nested
// in what the one before mended, and classes seldom nest deeper.
constexpr int EXPORT_MACRO_READS = 4;

std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text after the last "." of the file name; none without a ".", or when
// the only "." opens the name.
std::optional<std::string_view> extension(std::string_view path) {
  const std::string_view name = file_name(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view file_stem(std::string_view path) {
  const std::string_view name = file_name(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool header_extension(std::string_view path) {
  const auto ext = extension(path);
  if (!ext) return false;
  for (std::string_view h : {"h", "hh", "hpp", "hxx", "inl", "ipp", "tpp"})
    if (*ext == h) return true;
  return false;
}

// Whether a header's C++ reading settles the dialect without a C reading:
// its error covers under one byte in a hundred, and outside any error it
// holds a declaration only C++ has (a namespace, a template or a class).
// Reading such a header as C fails on every C++ construct, and tree-sitter's
// recovery across them costs several C++ parses; on the benchmark corpus no
// such header read better as C.
bool settled_as_cpp(TSNode root, std::uint64_t cpp_weight, std::size_t bytes) {
  if (cpp_weight >= bytes / 100) return false;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  bool found = false;
  bool descend = true;
  while (!found) {
    const TSNode n = ts_tree_cursor_current_node(&cursor);
    if (descend && !ts_node_is_error(n)) {
      const std::string_view type = ts_node_type(n);
      found = type == "namespace_definition" || type == "template_declaration" || type == "class_specifier";
      if (found || ts_tree_cursor_goto_first_child(&cursor)) continue;
    }
    if (ts_tree_cursor_goto_next_sibling(&cursor)) {
      descend = true;
      continue;
    }
    if (!ts_tree_cursor_goto_parent(&cursor)) break;
    descend = false;
  }
  ts_tree_cursor_delete(&cursor);
  return found;
}

std::string_view last_segment(std::string_view qname) {
  const std::size_t at = qname.rfind("::");
  return at == std::string_view::npos ? qname : qname.substr(at + 2);
}

}  // namespace

Dialect Dialect::from_path(std::string_view path) {
  const auto ext = extension(path);
  if (!ext) return Ambiguous;
  if (*ext == "c") return C;
  for (std::string_view e : {"cc", "hh", "cpp", "cxx", "hpp", "hxx", "inl", "ipp", "tpp"})
    if (*ext == e) return Cpp;
  return Ambiguous;
}

bool qname_debug() {
  return vesk_core::diag::debug_switch("VESK_QNAME_DEBUG", vesk_core::diag::SwitchRule::NonEmptyNotZero);
}

bool Stats::any() const {
  return (scoped_namespace | scoped_directory | file_local_types | out_of_line_bound | out_of_line_provisional |
          nested | templates | unions | anon_ns | extern_c | prototypes | usings) != 0;
}

std::string_view trim_ws(std::string_view t) { return vesk_core::ascii::trim(t); }

NodeId code_id(RepoId repo, vesk_core::NodeKindId kind, std::string_view qname) {
  return NodeId::from_parts("code", repo, kind, qname);
}

std::vector<Cell> cells_of(TSNode node, const Acc& acc) { return vesk_doc::entity_cells(node, acc.source, acc.path); }

bool Acc::push_node(vesk_core::Node node) {
  const auto found = node_index.find(node.id);
  if (found != node_index.end()) {
    auto& cells = nodes[found->second].cells;
    for (Cell& c : node.cells) cells.push_back(std::move(c));
    return false;
  }
  node_index.emplace(node.id, nodes.size());
  nodes.push_back(std::move(node));
  return true;
}

bool Acc::fact(vesk_code_domain::NavFact f) {
  const auto it = nav.facts.find(module_id);
  const std::size_t before = it == nav.facts.end() ? 0 : it->second.size();
  nav.record_fact(module_id, std::move(f));
  const auto after = nav.facts.find(module_id);
  return after != nav.facts.end() && after->second.size() > before;
}

void Acc::define(NodeId from, NodeId to) { edges.push_back({from, to, ec::DEFINES, Confidence::Strong, {}}); }
void Acc::contain(NodeId from, NodeId to) { edges.push_back({from, to, ec::CONTAINS, Confidence::Strong, {}}); }

std::expected<FileParse, ParseError> parse_file(std::string_view source, std::string_view path,
                                                std::string_view module_qname, Dialect dialect, RepoId repo) {
  // Lines only a preprocessor reads are blanked when that reads the file better.
  const auto parse_source = vesk_grammars::parse_source_repaired;
  std::optional<vesk_grammars::TreePtr> chosen;
  // The text the chosen tree was read from when a repair rewrote the source
  // (else empty): a later read with more blanked starts from it.
  std::string chosen_text;
  if (dialect == Dialect::C || dialect == Dialect::Cpp) {
    auto parsed = parse_source(source, dialect == Dialect::C ? tree_sitter_c() : tree_sitter_cpp(),
                               &blank_misread_macros, &chosen_text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    chosen.emplace(std::move(*parsed));
  } else {
    auto cpp = parse_source(source, tree_sitter_cpp(), &blank_misread_macros, &chosen_text);
    if (!cpp) return std::unexpected(std::move(cpp.error()));
    const TSNode cpp_root = ts_tree_root_node(cpp->get());
    std::uint64_t cpp_weight = 0;
    std::optional<std::uint64_t> c_weight;
    bool use_c = false;
    if (!ts_node_has_error(cpp_root)) {
      chosen.emplace(std::move(*cpp));
    } else if (cpp_weight = vesk_grammars::error_weight(cpp_root); settled_as_cpp(cpp_root, cpp_weight, source.size())) {
      chosen.emplace(std::move(*cpp));
    } else {
      std::string c_text;
      auto c = parse_source(source, tree_sitter_c(), &blank_misread_macros, &c_text);
      // A failed fallback parse keeps the C++ tree rather than losing the file.
      if (c) {
        c_weight = vesk_grammars::error_weight(ts_tree_root_node(c->get()));
        use_c = *c_weight < cpp_weight;
      }
      if (use_c) {
        chosen.emplace(std::move(*c));
        chosen_text = std::move(c_text);
      } else {
        chosen.emplace(std::move(*cpp));
      }
    }
    if (qname_debug())
      vesk_core::diag::diag_line(fmt::format("[qname] c_cpp: header parsed as {} (cpp_error_bytes={}, c_error_bytes={}) file={}",
                                             use_c ? "c" : "cpp", cpp_weight,
                                             c_weight ? fmt::format("{}", *c_weight) : std::string("-"), path));
  }

  // The declaration walk over one reading of the file.
  const auto read = [&](TSNode root) {
    Acc acc;
    acc.repo = repo;
    acc.source = source;
    acc.path = path;
    acc.module_qname = std::string(module_qname);
    const std::size_t cut = module_qname.rfind("::");
    if (cut != std::string_view::npos) acc.dir_prefix = std::string(module_qname.substr(0, cut));
    acc.is_header = header_extension(path);
    acc.module_id = code_id(repo, nk::MODULE, module_qname);
    acc.push_node({acc.module_id,
                   repo,
                   Confidence::Strong,
                   {Cell{ck::CODE, CellPayload::text(std::string(text(root, source)))},
                    Cell{ck::POSITION, CellPayload::json(vesk_doc::position_json(root, path))}}});
    const std::string_view stem = file_stem(path);
    const std::string name =
        stem.empty() ? std::string(last_segment(module_qname)) : vesk_code_domain::path_text::lossy_utf8(stem);
    acc.nav.record(acc.module_id, name, module_qname, nk::MODULE);
    const VisitScope top{std::string(module_qname), "", acc.module_id, false, false};
    visit_children(root, top, acc, 0);
    return acc;
  };
  TSNode root = ts_tree_root_node(chosen->get());
  Acc acc = read(root);
  // Export macros the grammar misread: read again with the macros blanked
  // (same length, same line breaks), kept when that reads better. A read can
  // show macros the one before hid (a class inside an exported class, read
  // as that class's function body), so the blanks add up over a few reads,
  // on top of what the repairs blanked.
  //
  // Better is less unread: the bytes in error and the declarations a
  // misread macro turned into something else. The error bytes alone cannot
  // judge: a misread class has few, while another macro call in the file
  // (`DEPRECATED("…")` before a member) can be an error inside the class
  // body the blanked read gives and a plain call statement inside the
  // function body the misread class was.
  const auto unread_weight = [](TSNode r, const Acc& a) { return vesk_grammars::error_weight(r) + a.misread_bytes; };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> misread = acc.export_macros;
  std::string blanked, repaired;
  for (int round = 0; round < EXPORT_MACRO_READS && !misread.empty(); ++round) {
    if (blanked.empty()) blanked = chosen_text.empty() ? std::string(source) : std::move(chosen_text);
    blank_spans(blanked, misread);
    auto again = parse_source(blanked, ts_tree_language(chosen->get()), &blank_misread_macros, &repaired);
    if (!again) break;
    if (!repaired.empty()) blanked.swap(repaired);
    const TSNode again_root = ts_tree_root_node(again->get());
    Acc again_acc = read(again_root);
    if (unread_weight(again_root, again_acc) > unread_weight(root, acc)) break;
    misread = again_acc.export_macros;
    if (again_acc.export_macros.size() < acc.export_macros.size()) {
      chosen.emplace(std::move(*again));
      root = again_root;
      acc = std::move(again_acc);
    }
  }

  const Stats& s = acc.stats;
  if (s.any() && qname_debug())
    vesk_core::diag::diag_line(fmt::format(
        "[qname] c_cpp: {} header types scoped ({} namespace, {} directory), {} file-local types kept, {} out-of-line "
        "members ({} bound in-file, {} provisional) nested={} templates={} unions={} anon_ns={} extern_c={} "
        "prototypes={} usings={} file={}",
        s.scoped_namespace + s.scoped_directory, s.scoped_namespace, s.scoped_directory, s.file_local_types,
        s.out_of_line_bound + s.out_of_line_provisional, s.out_of_line_bound, s.out_of_line_provisional, s.nested,
        s.templates, s.unions, s.anon_ns, s.extern_c, s.prototypes, s.usings, path));

  FileParse out;
  // The rows of what could not be read whole: the grammar's errors (a macro
  // head read with its body excused) and the declarations the walk read no
  // better.
  out.first_error_row = vesk_grammars::first_error_row(root, acc.macro_heads);
  if (acc.unread_row && (!out.first_error_row || *acc.unread_row < *out.first_error_row))
    out.first_error_row = acc.unread_row;
  out.nodes = std::move(acc.nodes);
  out.edges = std::move(acc.edges);
  out.imports = std::move(acc.imports);
  out.calls = std::move(acc.calls);
  out.nav = std::move(acc.nav);
  vesk_grammars::keep_unread_calls(vesk_grammars::seen_calls(root, source, "c_cpp"), source, "c_cpp", out);
  return out;
}

}  // namespace vesk_parser_c_cpp
