// The anchor and access census and their summary lines.
#include <unordered_set>

#include <fmt/format.h>

#include "vesk/code_domain/evidence.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::anchor {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
using vesk_core::NodeKindId;

// Adds field by field, so the counts that census takes from single files can be summed into one
// total. A counter left out here would be missing from that total.
AnchorCounts& AnchorCounts::operator+=(const AnchorCounts& o) {
  anchored += o.anchored;
  to_module += o.to_module;
  unanchored += o.unanchored;
  queue_anchored += o.queue_anchored;
  queue_to_module += o.queue_to_module;
  return *this;
}

// In the counts access_census returns, read, write, read_write and unknown add up to data_fn.
// Summing each field on its own keeps that true of a total of such counts.
AccessCounts& AccessCounts::operator+=(const AccessCounts& o) {
  data_fn += o.data_fn;
  data_module_kept += o.data_module_kept;
  read += o.read;
  write += o.write;
  read_write += o.read_write;
  unknown += o.unknown;
  config_fn += o.config_fn;
  config_module_kept += o.config_module_kept;
  flag_fn += o.flag_fn;
  flag_module_kept += o.flag_module_kept;
  return *this;
}

namespace {

// A node id with no recorded kind gives nullopt. Comparing that with != against a kind id is true,
// and both owner predicates below answer false for it, so an edge whose end has no known kind is
// left out of the counts.
std::optional<NodeKindId> kind_of(const vesk_code_domain::CodeNav& nav, NodeId id) {
  auto it = nav.kinds.find(id);
  if (it == nav.kinds.end()) return std::nullopt;
  return it->second;
}

bool is_queue(NodeKindId k) { return k == nk::QUEUE_CONSUMER || k == nk::QUEUE_PRODUCER; }
bool is_code_owner(const std::optional<NodeKindId>& k) { return k && (*k == nk::FUNCTION || *k == nk::METHOD); }
bool is_module(const std::optional<NodeKindId>& k) { return k && *k == nk::MODULE; }

}  // namespace

// Works in two passes: the edges first yield the ids that hang on something and the ids a module
// contains, then the nodes are sorted by those sets. The hung set is tested first, so a fact with
// both a USES edge and a CONTAINS edge from a module counts as anchored and not also as to_module.
// An empty parse gives all zeros.
AnchorCounts census(const vesk_code_domain::FileParse& parse) {
  AnchorCounts c;
  const auto& nav = parse.nav;
  if (parse.nodes.empty() || nav.kinds.empty()) return c;
  std::unordered_set<NodeId> hung, module_contained;
  for (const auto& e : parse.edges) {
    if (e.category == ec::USES) {
      // The two relations point opposite ways: the hung node is the target of USES but the source
      // of HANDLED_BY. Ids of any kind may enter the set, because the node loop does the filtering
      // by is_fact_kind.
      hung.insert(e.to);
    } else if (e.category == ec::HANDLED_BY) {
      hung.insert(e.from);
    } else if (e.category == ec::CONTAINS && is_module(kind_of(nav, e.from))) {
      module_contained.insert(e.to);
    }
  }
  std::unordered_set<NodeId> counted;
  for (const auto& node : parse.nodes) {
    auto k = kind_of(nav, node.id);
    // The insert comes last in the condition, so just fact nodes enter the set, and an id listed
    // twice in parse.nodes is counted once.
    if (!k || !is_fact_kind(*k) || !counted.insert(node.id).second) continue;
    if (hung.contains(node.id)) {
      ++c.anchored;
      if (is_queue(*k)) ++c.queue_anchored;
    } else if (module_contained.contains(node.id)) {
      ++c.to_module;
      if (is_queue(*k)) ++c.queue_to_module;
    } else {
      // Unanchored queue nodes get no counter of their own, so the two queue figures can add up to
      // less than the number of queue nodes.
      ++c.unanchored;
    }
  }
  return c;
}

// Classifies edges, not nodes: two edges to the same entity from two functions add two. The kind
// of the source picks the counter, and an edge from anything but a function, method or module adds
// to none.
AccessCounts access_census(const vesk_code_domain::FileParse& parse) {
  AccessCounts c;
  const auto& nav = parse.nav;
  if (nav.kinds.empty()) return c;
  for (const auto& e : parse.edges) {
    if (e.category == ec::ACCESSES_DATA) {
      if (kind_of(nav, e.to) != nk::DATA_ENTITY) continue;
      const auto mode = mode_of(e);
      // An edge without a readable mode still counts if its evidence names the data entity
      // extractor, and then lands in unknown. Without that test, mode-less ACCESSES_DATA edges
      // from other emitters would inflate data_fn.
      if (!mode) {
        auto ev = vesk_code_domain::evidence::Evidence::of(e);
        if (!ev || ev->emitter != "extractor:data_entities") continue;
      }
      const auto from = kind_of(nav, e.from);
      if (is_code_owner(from)) {
        ++c.data_fn;
        if (!mode) {
          ++c.unknown;
        } else if (*mode == "read") {
          ++c.read;
        } else if (*mode == "write") {
          ++c.write;
        } else {
          // mode_of yields just three strings, so what is left here is read_write.
          ++c.read_write;
        }
      } else if (is_module(from)) {
        // Modes are tallied for function and method sources alone; a module edge raises this one
        // counter.
        ++c.data_module_kept;
      }
    } else if (e.category == ec::READS_CONFIG) {
      if (kind_of(nav, e.to) != nk::CONFIG_KEY) continue;
      auto ev = vesk_code_domain::evidence::Evidence::of(e);
      if (!ev) continue;
      bool flag;
      // The emitter decides between the config and the flag counters. The secrets_flags emitter
      // needs the name test as well, so its keys outside the "config:flag:" prefix are counted as
      // neither.
      if (ev->emitter == "extractor:config") {
        flag = false;
      } else if (ev->emitter == "extractor:secrets_flags") {
        auto q = nav.qnames.find(e.to);
        if (q == nav.qnames.end() || !q->second.starts_with("config:flag:")) continue;
        flag = true;
      } else {
        continue;
      }
      const auto from = kind_of(nav, e.from);
      if (is_code_owner(from)) {
        ++(flag ? c.flag_fn : c.config_fn);
      } else if (is_module(from)) {
        ++(flag ? c.flag_module_kept : c.config_module_kept);
      }
    }
  }
  return c;
}

// Gives nullopt when there was nothing to count, so no line of zeros is printed. With 3 anchored,
// 1 to module and 2 of the anchored being queues, the text reads "3 anchored to methods, 1 to
// module, 0 unanchored (queue: 2 to methods, 0 to module)".
std::optional<std::string> report_line(const AnchorCounts& c, std::string_view repo) {
  if (c.anchored + c.to_module + c.unanchored == 0) return std::nullopt;
  std::string queue;
  if (c.queue_anchored + c.queue_to_module != 0)
    queue = fmt::format(" (queue: {} to methods, {} to module)", c.queue_anchored, c.queue_to_module);
  return fmt::format("[marker-anchor] {} anchored to methods, {} to module, {} unanchored{} repo={}", c.anchored,
                     c.to_module, c.unanchored, queue, repo);
}

std::optional<std::string> access_line(const AccessCounts& c, std::string_view repo) {
  // The modes need no test of their own, since access_census raises them together with data_fn.
  if (c.data_fn + c.data_module_kept == 0) return std::nullopt;
  return fmt::format("[data-access] rehomed fn={} module_kept={} modes read={} write={} read_write={} unknown={} repo={}",
                     c.data_fn, c.data_module_kept, c.read, c.write, c.read_write, c.unknown, repo);
}

std::optional<std::string> config_read_line(const AccessCounts& c, std::string_view repo) {
  if (c.config_fn + c.config_module_kept == 0) return std::nullopt;
  return fmt::format("[config-read] rehomed fn={} module_kept={} repo={}", c.config_fn, c.config_module_kept, repo);
}

std::optional<std::string> flag_read_line(const AccessCounts& c, std::string_view repo) {
  if (c.flag_fn + c.flag_module_kept == 0) return std::nullopt;
  return fmt::format("[flag-read] rehomed fn={} module_kept={} repo={}", c.flag_fn, c.flag_module_kept, repo);
}

namespace {
void emit(const std::optional<std::string>& line) {
  if (line) vesk_core::diag::diag_line(*line);
}
}  // namespace

void report(const AnchorCounts& c, std::string_view repo) { emit(report_line(c, repo)); }
void report_access(const AccessCounts& c, std::string_view repo) { emit(access_line(c, repo)); }
void report_config_read(const AccessCounts& c, std::string_view repo) { emit(config_read_line(c, repo)); }
void report_flag_read(const AccessCounts& c, std::string_view repo) { emit(flag_read_line(c, repo)); }

}  // namespace vesk_code_extractors::anchor
