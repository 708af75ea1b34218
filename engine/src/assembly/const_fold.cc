// Post-cache constant folding of queue topics and event names: files whose
// parses hold queue (or event) sites are scanned again with a resolver that
// knows the file's and the repository's constants, and where a name folded
// the new sites are swapped in.
#include "assembly/const_fold.h"

#include <exception>
#include <unordered_map>

#include <fmt/format.h>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_extractors/messaging/eventbus.h"
#include "vesk/code_extractors/messaging/queues.h"
#include "vesk/code_extractors/shared/constants.h"
#include "vesk/code_extractors/shared/marker_swap.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/walk/language.h"
#include "vesk/engine/walk/walk.h"

namespace vesk_engine::assembly::grafts {

namespace {

namespace nk = vesk_core::node_kind;
namespace cx = vesk_code_extractors;
using vesk_code_domain::FileParse;
using vesk_core::NodeId;

enum class Family { Queue, Event };

bool candidate(Family f, const FileParse& p, NodeId id, vesk_core::NodeKindId kind) {
  if (f == Family::Queue) return kind == nk::QUEUE_CONSUMER || kind == nk::QUEUE_PRODUCER;
  // Only event handlers and emitters can be event sites: the name is looked
  // up for those alone.
  if (kind != nk::EVENT_HANDLER && kind != nk::EVENT_EMITTER) return false;
  auto q = p.nav.qnames.find(id);
  return q != p.nav.qnames.end() && cx::eventbus::is_event_site(kind, q->second);
}

// The text a POSITION payload of a node of this file begins with, escaped
// as the payload is, so a path holding a control character is still found.
std::string file_needle(std::string_view path) {
  return "{\"file\":\"" + vesk_code_domain::endpoint::esc(path) + "\",";
}

// Whether the parse holds a candidate site positioned in this file.
bool holds_site(Family f, const FileParse& p, std::string_view needle) {
  if (p.nodes.empty() || p.nav.kinds.empty()) return false;
  for (const auto& n : p.nodes) {
    auto k = p.nav.kinds.find(n.id);
    if (k == p.nav.kinds.end() || !candidate(f, p, n.id, k->second)) continue;
    for (const auto& c : n.cells)
      if (c.kind == vesk_core::cell_type::POSITION && c.payload.kind == vesk_core::PayloadKind::Json &&
          c.payload.data.starts_with(needle))
        return true;
  }
  return false;
}

void fold_family(Family family, ByLanguage& by_language, std::span<const route::Source> sources,
                 vesk_core::RepoId repo, const route::ModuleQnames& plan,
                 const cx::constants::ConstTable& consts, std::vector<std::string>& errors, std::string_view label,
                 walk::DeferredTexts* texts, FoldJudgments* judged, QuietFolds* quiet) {
  // Module id -> the parses holding candidate sites under that module.
  std::unordered_map<NodeId, std::vector<FileParse*>> by_module;
  for (auto& [lang, parses] : by_language)
    for (FileParse& p : parses)
      for (const auto& [id, kind] : p.nav.kinds) {
        if (!candidate(family, p, id, kind)) continue;
        if (auto parent = p.nav.parents.find(id); parent != p.nav.parents.end()) {
          auto& list = by_module[parent->second];
          if (list.empty() || list.back() != &p) list.push_back(&p);
        }
      }
  if (by_module.empty()) return;
  std::uint64_t folded = 0, files = 0, unresolved = 0;
  for (std::size_t fi = 0; fi < sources.size(); ++fi) {
    const auto& [path, text] = sources[fi];
    const auto lang = vesk_engine::walk::detect_language(path);
    if (!lang) continue;
    const NodeId module = plan.module_id(path, repo);
    auto entry = by_module.find(module);
    if (entry == by_module.end()) continue;
    const std::string needle = file_needle(path);
    FileParse* target = nullptr;
    for (FileParse* p : entry->second)
      if (holds_site(family, *p, needle)) {
        target = p;
        break;
      }
    if (target == nullptr) continue;
    // A file none of whose queue rows could read a topic through constants,
    // or whose event scan asked the resolver nothing, folds nothing: its table
    // of constants is not even read, nor (when an earlier build judged the
    // same text so) the text itself. A kept "may fold" is not judged again.
    std::optional<bool>* judgment = judged && fi < judged->size() ? &(*judged)[fi] : nullptr;
    if (judgment && *judgment == false) continue;
    // A text found to fold nothing under a table that answers alike: its
    // count is the one found then, and its judgment the one its scan makes
    // (a queue scan runs only where a row may fold; an event text asks the
    // resolver exactly when it counts a miss, having folded nothing).
    std::optional<std::uint64_t>* quiet_count = quiet && fi < quiet->size() ? &(*quiet)[fi] : nullptr;
    if (quiet_count && *quiet_count) {
      unresolved += **quiet_count;
      if (judgment) *judgment = family == Family::Queue || **quiet_count > 0;
      continue;
    }
    if (texts) texts->need(fi);
    try {
      if (family == Family::Queue && !(judgment && *judgment)) {
        const bool may_fold = cx::queues::may_fold_with_consts(text, path);
        if (judgment) *judgment = may_fold;
        if (!may_fold) continue;
      }
      const auto own = cx::constants::ConstTable::scan_file(text, *lang);
      auto resolve = [&](std::string_view expr) -> std::optional<std::string> {
        if (auto v = own.resolve_expr_strict(expr)) return v;
        return consts.resolve_identity(expr);
      };
      if (family == Family::Queue) {
        auto fold = cx::queues::extract_queue_nodes_with_consts(text, path, module, repo, resolve);
        folded += fold.folded;
        unresolved += fold.missed;
        if (fold.folded == 0) {
          if (quiet_count) *quiet_count = fold.missed;
          continue;
        }
        ++files;
        const auto ev = vesk_code_domain::evidence::Evidence::make("extractor:queues").with_rule("const_fold");
        vesk_code_domain::evidence::stamp_missing_with(fold.consumers.edges, ev);
        vesk_code_domain::evidence::stamp_missing_with(fold.producers.edges, ev);
        cx::marker_swap::replace_queue_nodes(*target, module, path, std::move(fold));
      } else {
        auto fold = cx::eventbus::extract_event_nodes_with_consts(text, path, module, repo, resolve);
        // Every constant the scan hands the resolver counts as folded or
        // missed, and what reaches the resolver depends on the text and path
        // alone.
        if (judgment) *judgment = fold.folded + fold.missed > 0;
        folded += fold.folded;
        unresolved += fold.missed;
        if (fold.folded == 0) {
          if (quiet_count) *quiet_count = fold.missed;
          continue;
        }
        ++files;
        cx::marker_swap::replace_event_nodes(*target, module, path, std::move(fold));
      }
    } catch (const std::exception&) {
      errors.push_back(fmt::format("{}: PANIC ({} const fold)", path, family == Family::Queue ? "queue" : "event"));
    }
  }
  if (folded + unresolved > 0)
    vesk_core::diag::diag_line(fmt::format("[{}-const] folded {} {} sites in {} files (unresolved={}) repo={}",
                                           family == Family::Queue ? "queue" : "event", folded,
                                           family == Family::Queue ? "topic" : "event", files, unresolved, label));
}

}  // namespace

void apply_queue_const_names(ByLanguage& by_language, std::span<const route::Source> sources, vesk_core::RepoId repo,
                             const route::ModuleQnames& plan, const cx::constants::ConstTable& consts,
                             std::vector<std::string>& errors, std::string_view label,
                             walk::DeferredTexts* texts, FoldJudgments* judged, QuietFolds* quiet) {
  fold_family(Family::Queue, by_language, sources, repo, plan, consts, errors, label, texts, judged, quiet);
}

void apply_event_const_names(ByLanguage& by_language, std::span<const route::Source> sources, vesk_core::RepoId repo,
                             const route::ModuleQnames& plan, const cx::constants::ConstTable& consts,
                             std::vector<std::string>& errors, std::string_view label,
                             walk::DeferredTexts* texts, FoldJudgments* judged, QuietFolds* quiet) {
  fold_family(Family::Event, by_language, sources, repo, plan, consts, errors, label, texts, judged, quiet);
}

}  // namespace vesk_engine::assembly::grafts
