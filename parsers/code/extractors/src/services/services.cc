// The service classifier: language dispatch, the class index and the SERVICE
// nodes, CONTAINS edges and summary line.
#include "vesk/code_extractors/services/services.h"

#include "services_internal.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::services {

namespace {

// Cuts at the last "::", so "a::b::Store" gives "Store" and a name without "::" comes back whole.
// The result is a view into the argument and is valid only as long as that string.
std::string_view last_segment(std::string_view qname) {
  const auto cut = qname.rfind("::");
  return cut == std::string_view::npos ? qname : qname.substr(cut + 2);
}

}  // namespace

// Matches simple names against the class-like records in nav and gives each match a SERVICE node
// plus CONTAINS edges to its functions and methods. The role pairs in hits affect only the
// summary: with no hits, nodes and edges are still built but the marker stays empty.
Classified classify(const std::vector<std::string>& names, const std::vector<ServiceHit>& hits,
                    std::string_view lang, const vesk_code_domain::CodeNav& nav, vesk_core::NodeId module,
                    vesk_core::RepoId repo) {
  namespace nk = vesk_core::node_kind;
  Classified result;
  if (names.empty()) return result;
  // Class-like records by qualified name; of two records sharing one, the
  // smaller id is kept so that the result does not depend on map order.
  std::map<std::string, vesk_core::NodeId, std::less<>> index;
  for (const auto& [id, qname] : nav.qnames) {
    const auto kind = nav.kinds.find(id);
    // A record whose kind is unknown cannot be shown to be a class, so it is left out.
    if (kind == nav.kinds.end()) continue;
    // Package records count as class-like for Elixir alone; in other languages a package must not
    // become a service.
    const bool class_like = kind->second == nk::CLASS || kind->second == nk::STRUCT ||
                            (lang == "elixir" && kind->second == nk::PACKAGE);
    if (!class_like) continue;
    auto [it, fresh] = index.emplace(qname, id);
    if (!fresh && id < it->second) it->second = id;
  }
  // Candidates by simple name, qualified names ascending (the map's order).
  std::map<std::string_view, std::vector<std::pair<std::string_view, vesk_core::NodeId>>, std::less<>> by_name;
  // Keys and qualified names here are views into the strings of index, so index must stay alive
  // and unchanged while by_name is in use.
  for (const auto& [qname, id] : index) by_name[last_segment(qname)].emplace_back(qname, id);

  std::map<std::string, std::size_t, std::less<>> counts;
  std::set<vesk_core::NodeId> created;
  std::set<std::pair<vesk_core::NodeId, vesk_core::NodeId>> used;
  for (const auto& name : names) {
    const auto found = by_name.find(std::string_view(name));
    if (found == by_name.end()) continue;
    // Holds how many records share the simple name: if "Store" exists as "a::Store" and
    // "b::Store", its count is 2. Names with no record get no entry and so drop out of the
    // summary.
    if (!hits.empty()) counts.emplace(name, found->second.size());
    for (const auto& [qname, cls] : found->second) {
      // The id is derived from the repo, the kind and the qualified name, so the same input yields
      // the same node id on each run.
      const auto sid = vesk_core::NodeId::from_parts("code", repo, nk::SERVICE, qname);
      if (created.insert(sid).second) {
        result.out.nodes.push_back(vesk_core::Node{sid, repo, vesk_core::Confidence::Medium, {}});
        std::optional<vesk_core::NodeId> parent;
        // The service takes over the parent of its class, which places it beside the class and not
        // beneath it.
        if (auto p = nav.parents.find(cls); p != nav.parents.end()) parent = p->second;
        result.out.nav.record(sid, name, qname, nk::SERVICE, parent);
      }
      const auto kids = nav.children.find(cls);
      if (kids == nav.children.end()) continue;
      for (const auto child : kids->second) {
        const auto kind = nav.kinds.find(child);
        if (kind == nav.kinds.end() || (kind->second != nk::FUNCTION && kind->second != nk::METHOD)) continue;
        // A child listed twice, or a name passed twice, would otherwise produce the same edge
        // again.
        if (!used.emplace(sid, child).second) continue;
        result.out.edges.push_back(
            vesk_core::Edge{sid, child, vesk_core::edge_category::CONTAINS, vesk_core::Confidence::Medium, {}});
      }
    }
  }
  if (counts.empty()) return result;
  std::vector<std::pair<std::string, std::size_t>> roles;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& h : hits) {
    const auto c = counts.find(h.name);
    // Each name and role pair adds to the totals once, however many times the source repeats it.
    if (c == counts.end() || !seen.emplace(h.name, h.role).second) continue;
    // The linear search keeps roles in the order of their first hit, which fixes their order in
    // the summary line. Two names of one role with counts 2 and 1 add up to 3.
    auto r = std::find_if(roles.begin(), roles.end(), [&](const auto& p) { return p.first == h.role; });
    if (r == roles.end())
      roles.emplace_back(h.role, c->second);
    else
      r->second += c->second;
  }
  std::string rules;
  for (const auto& [role, total] : roles) rules += fmt::format("{}{}:{}", rules.empty() ? "" : ",", role, total);
  std::string module_qname;
  if (auto q = nav.qnames.find(module); q != nav.qnames.end()) module_qname = q->second;
  // The classified figure counts nodes, while the rules totals count records per role, so a class
  // with two roles is counted twice there.
  result.marker = fmt::format("[services] {} classified={} rules={} module={}", lang, result.out.nodes.size(), rules,
                              module_qname);
  return result;
}

ServicesOut extract_service_nodes(std::string_view source, std::string_view lang,
                                  const vesk_code_domain::CodeNav& nav, vesk_core::NodeId module,
                                  vesk_core::RepoId repo) {
  std::vector<std::string> names;
  std::vector<ServiceHit> hits;
  // The first five branches fill names alone and the others fill hits. A language not listed
  // leaves both empty, and classify then returns an empty result.
  if (lang == "typescript" || lang == "vue" || lang == "react" || lang == "angular") {
    names = injectable_names(source);
  } else if (lang == "java" || lang == "kotlin") {
    names = annotated_class_names(source);
  } else if (lang == "rust") {
    names = impl_service_names(source);
  } else if (lang == "python") {
    names = python_service_names(source);
  } else if (lang == "go") {
    names = go_service_names(source);
  } else if (lang == "php") {
    hits = php_hits(source);
  } else if (lang == "scala") {
    hits = scala_hits(source);
  } else if (lang == "csharp") {
    hits = csharp_hits(source);
  } else if (lang == "dart") {
    hits = dart_hits(source);
  } else if (lang == "ruby") {
    hits = ruby_hits(source);
  } else if (lang == "elixir") {
    hits = elixir_hits(source);
  }
  // Names are sorted and made unique, but hits keep their source order because classify takes the
  // order of roles from it.
  if (!hits.empty()) {
    for (const auto& h : hits) names.push_back(h.name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
  }
  auto result = classify(names, hits, lang, nav, module, repo);
  if (!result.marker.empty()) vesk_core::diag::diag_line(result.marker);
  // A member of a local is not moved implicitly on return, so without std::move the nodes and
  // edges would be copied.
  return std::move(result.out);
}

}  // namespace vesk_code_extractors::services
