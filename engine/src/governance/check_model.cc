/*
 * Turns component and layer rules into the lookup tables that dependencies are judged by, then
 * adds allow rules to them one at a time. declare fixes the component indexes first, because path
 * owners, layers and allows refer to components by index; admit_allow therefore needs a model that
 * declare has filled. A conflicting path or layer entry is left out with an error under its rule
 * id, while a refused allow comes back to the caller as a message.
 */
#include "governance/check_model.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace vesk_engine::check {

namespace ei = vesk_code_domain::external_inputs;

// For example "./src/core/" becomes "src/core" and "/" becomes ".". Lookups in owners must use
// this form too, or they miss.
std::string norm_path(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return path.empty() ? std::string(".") : std::string(path);
}

ModelEdb ModelEdb::declare(std::span<const ConstraintRule* const> declarations) {
  ModelEdb m;
  // 1. Components by name, later stanzas adding their paths; layers kept aside.
  std::map<std::string, ComponentDecl, std::less<>> by_name;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> written;  // per name: its paths
  std::vector<std::pair<const ConstraintRule*, const ei::Layer*>> layer_stanzas;
  for (const ConstraintRule* rule : declarations) {
    if (const auto* c = std::get_if<ei::Component>(&rule->kind)) {
      auto [at, fresh] = by_name.try_emplace(c->name);
      ComponentDecl& comp = at->second;
      // A later stanza of the same name leaves decl and id alone, so path errors carry the id of
      // the component's first stanza.
      if (fresh) {
        comp.name = c->name;
        comp.decl = rule->decl;
        comp.id = rule->id;
      }
      auto& seen = written[c->name];
      for (const std::string& p : c->paths) {
        if (seen.insert(p).second) comp.paths.push_back(p);
      }
    } else if (const auto* l = std::get_if<ei::Layer>(&rule->kind)) {
      layer_stanzas.emplace_back(rule, l);
    }
  }

  // 2. Component indexes in name order.
  for (auto& [name, comp] : by_name) {
    m.index.emplace(name, m.components.size());
    m.components.push_back(std::move(comp));
  }

  // 3. Path owners: an equal path goes to the smaller name, met first here.
  for (std::size_t i = 0; i < m.components.size(); ++i) {
    for (const std::string& p : m.components[i].paths) {
      const auto [at, fresh] = m.owners.try_emplace(norm_path(p), i);
      // One component may write a path two ways, such as "src" and "src/"; both give one key and
      // are no conflict.
      if (fresh || at->second == i) continue;
      m.errors.emplace_back(m.components[i].id,
                            fmt::format("path `{}` is also claimed by component `{}`, which keeps it (an equal path "
                                        "goes to the smaller name)",
                                        p, m.components[at->second].name));
    }
  }

  // 4. Layers by rank, then name; a component stays in the first layer that names it.
  std::stable_sort(layer_stanzas.begin(), layer_stanzas.end(), [](const auto& a, const auto& b) {
    // Input order matters only between stanzas of equal rank and name, which the stable sort
    // leaves as they came.
    if (a.second->rank != b.second->rank) return a.second->rank < b.second->rank;
    return a.second->name < b.second->name;
  });
  for (const auto& [rule, layer] : layer_stanzas) {
    for (const std::string& name : layer->components) {
      const auto at = m.index.find(name);
      if (at == m.index.end()) {
        m.errors.emplace_back(rule->id, fmt::format("component `{}` is not declared (rejected or orphaned at build, "
                                                    "or never written); the layer leaves it out",
                                                    name));
        continue;
      }
      // With core named in layer base (rank 0) and layer app (rank 1), core stays in base and
      // app's rule gets the error. A repeat under the same layer name is silent, and the first
      // rank and strict flag stand.
      const auto [slot, fresh] = m.layers.try_emplace(at->second, LayerFact{layer->name, layer->rank, layer->strict});
      if (!fresh && slot->second.name != layer->name) {
        m.errors.emplace_back(rule->id, fmt::format("component `{}` already sits in layer `{}`; this layer leaves it out",
                                                    name, slot->second.name));
      }
    }
  }
  return m;
}

std::optional<std::string> ModelEdb::admit_allow(const ConstraintRule& rule) {
  const auto* a = std::get_if<ei::Allow>(&rule.kind);
  if (!a) return std::nullopt;
  const auto from = index.find(a->from);
  const auto to = index.find(a->to);
  if (from == index.end() || to == index.end()) {
    std::vector<std::string_view> missing;
    if (from == index.end()) missing.push_back(a->from);
    // A name undeclared on both sides is listed once, which also keeps the message singular.
    if (to == index.end() && (missing.empty() || missing.back() != a->to)) missing.push_back(a->to);
    std::string names;
    for (std::size_t i = 0; i < missing.size(); ++i) names += fmt::format("{}`{}`", i ? ", " : "", missing[i]);
    return fmt::format("allow names undeclared component{} {} (rejected or orphaned at build, or never written); the "
                       "allow is skipped",
                       missing.size() == 1 ? "" : "s", names);
  }
  if (from->second == to->second) {
    return fmt::format(
        "allow lets component `{}` use itself; a use within one component is no dependency (the allow is skipped)",
        a->from);
  }
  // Parsed before the model changes, so a rule with an unknown category leaves nothing behind in
  // it.
  const auto parsed = categories_of(rule.categories);
  if (!parsed) return parsed.error();
  for (const EdgeCategoryId c : *parsed) {
    if (std::find(categories.begin(), categories.end(), c) == categories.end()) categories.push_back(c);
  }
  // The set stops one rule id from being listed twice for a pair; different rules may still share
  // the pair.
  if (allow_ids.emplace(from->second, to->second, rule.id).second) {
    allows[{from->second, to->second}].emplace_back(rule.id, rule.decl);
  }
  return std::nullopt;
}

}  // namespace vesk_engine::check
