// The unbound call sites that may call a node.
#include "vesk/engine/answers/possible.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/walk/language.h"

namespace vesk_engine::possible {

namespace {

namespace nk = vesk_core::node_kind;
namespace cq = vesk_code_domain::call_qualifier;
using vesk_code_domain::CallSite;

// A receiver text is code as written, which may hold a literal: it is cut
// to this many bytes (at a character boundary).
constexpr std::size_t MAX_RECEIVER = 120;

// What a target may be called as.
struct Target {
  std::string name;
  bool member = false;          // a method: a call on any receiver may reach it
  bool bare_reaches_member = false;  // its language calls a member bare inside its type
  std::optional<std::string_view> group;  // the language family of its file
};

// Kinds a call can name: functions and methods, and the types a call makes.
bool callable(vesk_core::NodeKindId kind) {
  return kind == nk::FUNCTION || kind == nk::METHOD || kind == nk::CLASS || kind == nk::STRUCT ||
         kind == nk::COMPONENT || kind == nk::HOOK || kind == nk::COMPOSABLE || kind == nk::SERVICE ||
         kind == nk::GUARD || kind == nk::PIPE || kind == nk::DIRECTIVE;
}

// Language families whose members call each other bare (an implicit `this`).
bool implicit_receiver(std::string_view group) {
  return group == "java" || group == "scala" || group == "csharp" || group == "c_cpp" || group == "swift" ||
         group == "dart" || group == "ruby";
}

std::optional<std::string_view> group_of(std::string_view file) {
  const std::optional<std::string_view> language = walk::detect_language(file);
  if (!language) return std::nullopt;
  return walk::build_group(*language);
}

// A constructor is called by its type's name.
bool is_constructor_name(std::string_view name) { return name == "__init__" || name == "constructor"; }

std::string_view callee_of(const vesk_code_domain::CallQualifier& q) {
  return std::visit([](const auto& v) -> std::string_view { return v.name; }, q);
}

// The word a language writes for the receiver of a member call on itself.
std::string_view self_word(std::optional<std::string_view> group) {
  if (!group) return "this";
  if (*group == "python" || *group == "ruby" || *group == "rust" || *group == "swift" || *group == "go") return "self";
  if (*group == "php") return "$this";
  return "this";
}

std::string cut(std::string_view text) {
  if (text.size() <= MAX_RECEIVER) return std::string(text);
  std::size_t at = MAX_RECEIVER;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return std::string(text.substr(0, at)) + "...";
}

// The receiver as written, none for a bare call.
std::optional<std::string> receiver_of(const vesk_code_domain::CallQualifier& q, std::optional<std::string_view> group) {
  if (std::holds_alternative<cq::Bare>(q)) return std::nullopt;
  if (std::holds_alternative<cq::SelfMethod>(q)) return std::string(self_word(group));
  if (std::holds_alternative<cq::SuperMethod>(q)) return std::string("super");
  if (const auto* a = std::get_if<cq::Attribute>(&q)) return cut(a->base);
  return cut(std::get<cq::ComplexReceiver>(q).receiver);
}

// Whether a site of this form may be a call of the target.
bool form_fits(const vesk_code_domain::CallQualifier& q, const Target& t) {
  if (std::holds_alternative<cq::Bare>(q)) return !t.member || t.bare_reaches_member;
  if (std::holds_alternative<cq::SelfMethod>(q) || std::holds_alternative<cq::SuperMethod>(q)) return t.member;
  return true;
}

}  // namespace

std::vector<std::vector<Found>> Finder::of(std::span<const NodeId> ids) const {
  const answers::Locator& locator = *locator_;
  const auto& graph = locator.graph();
  std::vector<std::vector<Found>> out(ids.size());

  // 1. What each target may be called as.
  std::vector<std::optional<Target>> targets(ids.size());
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_name;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto kind = graph.kind_of(ids[i]);
    if (!kind || !callable(*kind)) continue;
    answers::Located at = locator.locate(ids[i]);
    Target t;
    t.group = at.file ? group_of(*at.file) : std::nullopt;
    t.member = *kind == nk::METHOD;
    t.bare_reaches_member = t.group && implicit_receiver(*t.group);
    t.name = std::move(at.name);
    if (t.member && is_constructor_name(t.name)) {
      for (const auto& repo : graph.repos) {
        const auto parent = repo.nav.parents.find(ids[i]);
        if (parent == repo.nav.parents.end()) continue;
        const auto name = repo.nav.names.find(parent->second);
        if (name != repo.nav.names.end()) {
          t.name = name->second;
          t.member = false;
        }
        break;
      }
    }
    if (t.name.empty()) continue;
    targets[i] = std::move(t);
  }
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (targets[i]) by_name[targets[i]->name].push_back(i);
  if (by_name.empty()) return out;

  // 2. One pass over every repository's unbound sites, by name; the caller's
  // file is read once per caller.
  std::unordered_map<NodeId, std::optional<std::string>> files;
  for (std::size_t r = 0; r < graph.repos.size(); ++r) {
    for (const CallSite& site : graph.repos[r].calls) {
      const auto hit = by_name.find(callee_of(site.qualifier));
      if (hit == by_name.end()) continue;
      auto file = files.find(site.from);
      if (file == files.end()) file = files.emplace(site.from, locator.file_of(site.from)).first;
      const std::optional<std::string_view> group =
          file->second ? group_of(*file->second) : std::optional<std::string_view>();
      for (const std::size_t i : hit->second) {
        const Target& t = *targets[i];
        if (site.from == ids[i] || !form_fits(site.qualifier, t)) continue;
        if (t.group && group && *t.group != *group) continue;
        out[i].push_back(Found{site.from, r, site.line, file->second.value_or(std::string()), t.name,
                               receiver_of(site.qualifier, group)});
      }
    }
  }

  // 3. A fixed order, each site once.
  for (std::vector<Found>& list : out) list = merged({std::move(list)});
  return out;
}

std::vector<Found> merged(std::vector<std::vector<Found>> lists) {
  std::vector<Found> all;
  for (std::vector<Found>& list : lists) std::move(list.begin(), list.end(), std::back_inserter(all));
  const auto key = [](const Found& f) {
    return std::tie(f.repo, f.file, f.line, f.caller.value, f.callee, f.receiver);
  };
  std::sort(all.begin(), all.end(), [&](const Found& a, const Found& b) { return key(a) < key(b); });
  all.erase(std::unique(all.begin(), all.end(), [&](const Found& a, const Found& b) { return key(a) == key(b); }),
            all.end());
  return all;
}

absence::PossibleSite Finder::row(const Found& f) const {
  absence::PossibleSite s;
  s.caller = locator_->locate(f.caller).qname;
  s.repo = answers::repo_label(locator_->graph(), locator_->graph().repos[f.repo].repo);
  if (!f.file.empty()) s.file = f.file;
  s.line = static_cast<std::int64_t>(f.line) + 1;
  s.callee = f.callee;
  // A receiver is code as written, literals included: what looks like a secret is masked.
  if (f.receiver) s.receiver = vesk_code_domain::snapshots::redact_untrusted(*f.receiver).text;
  return s;
}

void mark(absence::Absence& a, const Finder& finder, std::span<const Found> sites) {
  if (sites.empty()) return;
  a.tier = "HEURISTIC";
  for (std::size_t i = 0; i < sites.size() && i < SHOWN; ++i) a.possible.push_back(finder.row(sites[i]));
  a.possible_rest = sites.size() - a.possible.size();
}

std::string clause(std::span<const Found> sites, std::string_view consequence) {
  if (sites.empty()) return {};
  std::vector<std::string_view> names;
  for (const Found& f : sites)
    if (std::find(names.begin(), names.end(), f.callee) == names.end()) names.push_back(f.callee);
  std::string quoted;
  for (std::size_t i = 0; i < names.size(); ++i) quoted += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  return fmt::format("; {} call {} the build could not bind {} {} by name, so {} (see `possible`)", sites.size(),
                     sites.size() == 1 ? "site" : "sites", sites.size() == 1 ? "calls" : "call", quoted, consequence);
}

}  // namespace vesk_engine::possible
