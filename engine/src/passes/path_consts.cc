// Constants folded into route and request paths by the key of their declaration.
#include "passes/path_consts.h"

#include <fmt/format.h>

#include <algorithm>

#include "passes/rekey.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/path_template.h"
#include "vesk/code_domain/secret_names.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::passes {

namespace {

namespace nf = vesk_code_domain::nav_fact;
namespace ptl = vesk_code_domain::path_template;
using vesk_code_domain::FileParse;
using vesk_code_extractors::constants::ConstTable;
using vesk_core::NodeId;

// The families whose parsers name declarations by key (Dart's literals are
// read by their own step, under names of another form).
bool keyed(std::string_view name) {
  return name.starts_with("go:") || name.starts_with("jvm:") || name.starts_with("py:") || name.starts_with("ts:");
}

// The value as it stands in a route's path: a URL's path, its host dropped.
std::string route_value(std::string_view value) {
  if (value.find("://") == std::string_view::npos) return std::string(value);
  const auto path = vesk_code_domain::endpoint::url_to_path(value);
  return path ? std::string(*path) : std::string();
}

// Appends a value between two parts of a path with one "/" where they meet:
// a substitution read as its own segment (`${…}/${…}/{id}` of a prefix and a
// path) may hold a value that brings its own slash.
void append_joined(std::string& out, std::string_view value, std::string_view rest) {
  if (!out.empty() && out.back() == '/' && value.starts_with('/')) value.remove_prefix(1);
  if (value.ends_with('/') && rest.starts_with('/')) value.remove_suffix(1);
  out.append(value);
}

struct RouteFold {
  std::string qname;
  std::uint64_t scoped = 0, pinned = 0, left = 0;
};

// The route name with its substitutions folded where they fold; none when
// the fact does not match the name.
std::optional<RouteFold> fold_route_name(std::string_view qname, const nf::PathHoles& holes,
                                         const DeclaredConsts& declared, const ConstTable& consts) {
  RouteFold out;
  std::size_t pos = 0, i = 0;
  while (true) {
    const std::size_t at = qname.find(ptl::HOLE, pos);
    if (at == std::string_view::npos) break;
    if (i >= holes.written.size()) return std::nullopt;
    out.qname.append(qname.substr(pos, at - pos));
    pos = at + ptl::HOLE.size();
    const std::string_view key = i < holes.keys.size() ? std::string_view(holes.keys[i]) : std::string_view{};
    if (auto v = hole_value(holes.written[i], key, declared, consts)) {
      append_joined(out.qname, route_value(v->value), qname.substr(pos));
      ++(v->pinned ? out.pinned : out.scoped);
    } else {
      out.qname.append(ptl::HOLE);
      ++out.left;
    }
    ++i;
  }
  if (i != holes.written.size()) return std::nullopt;
  out.qname.append(qname.substr(pos));
  return out;
}

// Moves a node's facts to its new id, its substitutions read and dropped.
void move_facts(vesk_code_domain::CodeNav& nav, NodeId from, NodeId to) {
  auto at = nav.facts.find(from);
  if (at == nav.facts.end()) return;
  std::vector<vesk_code_domain::NavFact> moved = std::move(at->second);
  nav.facts.erase(from);
  for (auto& f : moved)
    if (!std::holds_alternative<nf::PathHoles>(f)) nav.record_fact(to, std::move(f));
}

// The prefixes of the FastAPI mounts that list their substitutions, folded
// where they fold (the routes they mount move under them later, when the
// repository's modules are joined).
void fold_router_mounts(std::span<FileParse* const> parses, const DeclaredConsts& declared, const ConstTable& consts) {
  for (FileParse* p : parses)
    for (auto& [id, facts] : p->nav.facts)
      for (auto& f : facts) {
        auto* m = std::get_if<nf::RouterMount>(&f);
        if (!m || m->keys.empty()) continue;
        // The mounting router's substitutions come first.
        std::size_t above = 0;
        for (std::size_t at = m->router_prefix.find(ptl::HOLE); at != std::string::npos;
             at = m->router_prefix.find(ptl::HOLE, at + ptl::HOLE.size()))
          ++above;
        if (above > m->written.size() || m->written.size() != m->keys.size()) continue;
        const auto part = [&](std::size_t from, std::size_t to) {
          return nf::PathHoles{{m->written.begin() + from, m->written.begin() + to},
                               {m->keys.begin() + from, m->keys.begin() + to}};
        };
        auto router = fold_route_name(m->router_prefix, part(0, above), declared, consts);
        auto own = fold_route_name(m->prefix, part(above, m->written.size()), declared, consts);
        if (!router || !own) continue;
        m->router_prefix = std::move(router->qname);
        m->prefix = std::move(own->qname);
        m->written.clear();
        m->keys.clear();
      }
}

}  // namespace

void DeclaredConsts::put(Values& map, std::string key, std::string_view value) {
  auto [it, fresh] = map.try_emplace(std::move(key), std::string(value));
  if (!fresh && it->second && *it->second != value) it->second.reset();
}

void DeclaredConsts::add(std::string_view key, std::string_view value) {
  put(by_key_, std::string(key), value);
  if (!key.starts_with("py:")) return;
  // "py:a.b.c.NAME" also answers as "py:b.c.NAME" and "py:c.NAME".
  const std::string_view dotted = key.substr(3);
  const std::size_t last = dotted.rfind('.');
  if (last == std::string_view::npos) return;
  for (std::size_t dot = dotted.find('.'); dot != std::string_view::npos && dot < last; dot = dotted.find('.', dot + 1))
    put(by_module_tail_, "py:" + std::string(dotted.substr(dot + 1)), value);
}

DeclaredConsts DeclaredConsts::collect(std::span<FileParse* const> parses) {
  DeclaredConsts out;
  for (const FileParse* p : parses)
    for (const auto& [id, facts] : p->nav.facts)
      for (const auto& f : facts)
        if (const auto* v = std::get_if<nf::ValueLiteral>(&f); v && keyed(v->name)) out.add(v->name, v->value);
  return out;
}

bool DeclaredConsts::declares(std::string_view key) const {
  return by_key_.contains(std::string(key)) || by_module_tail_.contains(std::string(key));
}

std::optional<std::string_view> DeclaredConsts::value(std::string_view key) const {
  const std::string k(key);
  if (const auto it = by_key_.find(k); it != by_key_.end()) {
    if (!it->second) return std::nullopt;
    return *it->second;
  }
  const auto tail = by_module_tail_.find(k);
  if (tail == by_module_tail_.end() || !tail->second) return std::nullopt;
  return *tail->second;
}

std::optional<HoleValue> hole_value(std::string_view written, std::string_view key, const DeclaredConsts& declared,
                                    const ConstTable& consts, const KeyResolver* resolve) {
  written = vesk_code_domain::unicode_ws::trim(written);
  // A secret-like name folds nothing, declared or pinned.
  if (vesk_code_domain::is_secret_name(written)) return std::nullopt;
  if (!key.empty()) {
    if (auto v = declared.value(key)) return HoleValue{std::string(*v), std::nullopt};
    if (resolve)
      if (auto named = (*resolve)(key))
        if (auto v = declared.value(*named)) return HoleValue{std::string(*v), std::nullopt};
  }
  if (consts.pinned.empty()) return std::nullopt;
  const auto name = vesk_code_extractors::constants::normalise_expr(written);
  if (!name) return std::nullopt;
  for (std::string_view n : {std::string_view(*name), std::string_view(*name).substr(name->rfind('.') + 1)}) {
    if (!consts.is_pinned(n)) continue;
    if (auto v = consts.get(n)) return HoleValue{std::move(*v), std::string(n)};
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> written_holes(std::string_view t) {
  std::vector<std::string> out;
  bool unclosed = false;
  for (std::size_t pos = 0; auto ph = vesk_code_extractors::constants::next_placeholder(t, pos, unclosed);
       pos = ph->after) {
    if (unclosed) return std::nullopt;
    out.emplace_back(ph->content);
  }
  return out;
}

std::optional<std::string> fold_written(std::string_view written, std::span<const std::string> keys,
                                        const DeclaredConsts& declared, const ConstTable& consts,
                                        std::vector<std::string>& pinned, const KeyResolver* resolve) {
  std::string out;
  bool folded = false;
  std::size_t pos = 0, i = 0;
  bool unclosed = false;
  while (auto ph = vesk_code_extractors::constants::next_placeholder(written, pos, unclosed)) {
    if (unclosed || i >= keys.size()) return std::nullopt;
    out.append(written.substr(pos, ph->open - pos));
    if (auto v = hole_value(ph->content, keys[i], declared, consts, resolve)) {
      append_joined(out, v->value, written.substr(ph->after));
      folded = true;
      if (v->pinned && std::find(pinned.begin(), pinned.end(), *v->pinned) == pinned.end())
        pinned.push_back(std::move(*v->pinned));
    } else {
      out.append(ptl::HOLE);
    }
    pos = ph->after;
    ++i;
  }
  if (!folded || i != keys.size()) return std::nullopt;
  out.append(written.substr(pos));
  return out;
}

void RouteFoldStats::report(std::string_view label) const {
  if (routes == 0) return;
  vesk_core::diag::diag_line(fmt::format("[route-consts] folded {} route paths (scoped={} pinned={} open={}) repo={}",
                                         routes, scoped, pinned, left, label));
}

RouteFoldStats fold_route_paths(std::span<FileParse* const> parses, const DeclaredConsts& declared,
                                const ConstTable& consts, vesk_core::RepoId repo) {
  RouteFoldStats s;
  fold_router_mounts(parses, declared, consts);
  // Every route that lists its substitutions moves: to its folded path, or,
  // with nothing folded, from the id its parser made of its expressions to
  // the id of its name.
  for (FileParse* p : parses) {
    // (old id, new qname) of the routes whose every listing folds alike.
    std::vector<std::pair<NodeId, RouteFold>> moves;
    for (const auto& [id, facts] : p->nav.facts) {
      std::optional<RouteFold> one;
      bool agree = true;
      for (const auto& f : facts) {
        const auto* holes = std::get_if<nf::PathHoles>(&f);
        if (!holes) continue;
        const auto q = p->nav.qnames.find(id);
        if (q == p->nav.qnames.end()) continue;
        auto folded = fold_route_name(q->second, *holes, declared, consts);
        if (!folded || (one && one->qname != folded->qname)) {
          agree = false;
          break;
        }
        one = std::move(folded);
      }
      if (agree && one) moves.emplace_back(id, std::move(*one));
    }
    std::sort(moves.begin(), moves.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [old_id, fold] : moves) {
      const NodeId new_id = NodeId::from_parts("code", repo, vesk_core::node_kind::ROUTE, fold.qname);
      rekey::rekey_node(*p, old_id, new_id, fold.qname);
      p->nav.names[new_id] = fold.qname;
      move_facts(p->nav, old_id, new_id);
      if (fold.scoped + fold.pinned == 0) continue;
      ++s.routes;
      s.scoped += fold.scoped;
      s.pinned += fold.pinned;
      s.left += fold.left;
    }
  }
  return s;
}

}  // namespace vesk_engine::passes
