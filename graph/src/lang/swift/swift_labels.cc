// Swift calls bind by base name and argument labels, and a private or
// fileprivate declaration only from its own file.
#include <vector>

#include "vesk/code_domain/arguments.h"
#include "vesk/graph/lang/swift/swift_scope.h"

namespace vesk_graph::swift_scope {

namespace nf = vesk_code_domain::nav_fact;

bool labels_match(std::string_view call_labels, std::string_view labels, std::string_view kinds) {
  const std::vector<std::string_view> params = vesk_code_domain::label_pieces(labels);
  if (params.size() != kinds.size()) return true;  // not a text this parser wrote: no veto
  std::size_t p = 0;
  bool variadic_open = false;
  for (std::string_view arg : vesk_code_domain::label_pieces(call_labels)) {
    const bool trailing = arg.starts_with('{');
    if (trailing) arg.remove_prefix(1);
    if (trailing && arg.empty()) {
      // The unlabelled trailing closure fills the next parameter that needs
      // an argument, else the next one.
      variadic_open = false;
      std::size_t q = p;
      while (q < params.size() && kinds[q] != 'r') ++q;
      if (q == params.size()) q = p;
      if (q >= params.size()) return false;
      p = q + 1;
      continue;
    }
    if (variadic_open && !trailing && arg == "_") continue;
    variadic_open = false;
    while (p < params.size() && params[p] != arg) {
      if (kinds[p] == 'r') return false;
      ++p;
    }
    if (p == params.size()) return false;
    variadic_open = kinds[p] == 'v';
    ++p;
  }
  for (; p < params.size(); ++p)
    if (kinds[p] == 'r') return false;
  return true;
}

std::optional<std::string> CallAdmission::caller_file(const RepoGraph& graph, NodeId from) {
  if (!files_) files_ = calls::SiteFiles::of(graph);
  if (const auto f = files_->files.find(from); f != files_->files.end()) return f->second;
  if (const auto module = calls::enclosing_module(graph.nav, from))
    if (const auto f = files_->files.find(*module); f != files_->files.end()) return f->second;
  return std::nullopt;
}

bool CallAdmission::admits(const RepoGraph& graph, const CallSite& site, NodeId target) {
  const auto facts = graph.nav.facts.find(target);
  if (facts == graph.nav.facts.end()) return true;
  bool declared = false;
  for (const auto& fact : facts->second) {
    const auto* params = std::get_if<nf::Parameters>(&fact);
    if (!params) continue;
    declared = true;
    if (params->file_only) {
      // A caller whose file is unknown cannot be told apart: it passes.
      const auto file = caller_file(graph, site.from);
      if (file && *file != params->file) continue;
    }
    if (!site.labels || labels_match(*site.labels, params->labels, params->kinds)) return true;
  }
  return !declared;
}

}  // namespace vesk_graph::swift_scope
