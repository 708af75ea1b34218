// Entry flows: what every entry point reaches forward, with the services and
// mechanisms its flow touches, keyed by the word a trace would fall back on.
#include <fmt/format.h>

#include <algorithm>

#include "vesk/activation/adjacency.h"
#include "vesk/activation/reach.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/core/diag.h"
#include "vesk/engine/flows/trace.h"

namespace vesk_engine::trace {

// Lowercases the name, then turns spaces and hyphens into underscores, so "Get User-Name" becomes
// "get_user_name". Other characters stay as they are, and two entries may share a key.
std::string entry_key(std::string_view name) {
  std::string key = vesk_code_domain::unicode_case::to_lower(name);
  for (char& c : key)
    if (c == ' ' || c == '-') c = '_';
  return key;
}

void EntryFlow::write(vesk_core::json::Writer& w) const {
  w.begin_object().field("key", key).key("entry");
  entry.write(w);
  w.field("reach", reach).field("cross_service", cross_service).list("mechanisms", mechanisms);
  w.list("services", services).key("hops").begin_array();
  for (const auto& h : hops) h.write(w);
  w.end_array().end_object();
}

std::string entry_flows_json(const std::vector<EntryFlow>& rows) {
  return vesk_core::json::text_of(rows);
}

// Walks forward from one entry at a time and turns what the walk reached into a row of hops. The
// shared tables are built once before the loop because they depend on the graph, not on the entry.
std::vector<EntryFlow> entry_flows_with_live(const MergedGraph& graph, const answers::LiveSet& live,
                                             const services::LabelMap& labels, std::size_t depth) {
  namespace reach = vesk_activation::algo::reach;
  // 1. Entries, the locator, the service view and the carry adjacency, once.
  const std::vector<Entry> all = entries(graph);
  const answers::Locator locator(graph);
  Sides sides(graph, locator);
  const auto adjacency = carry_adjacency(graph);

  // 2. One row per entry that reaches anything.
  std::vector<EntryFlow> rows;
  std::size_t hop_count = 0;
  std::size_t live_count = 0;
  for (const Entry& e : all) {
    const NodeId seeds[] = {e.id};
    const auto walk = reach::bfs(adjacency, seeds, vesk_activation::Walk::Forward, depth);
    // An entry that reaches nothing gets no row, which is why the closing line reports entries and
    // flows as separate counts.
    if (walk.reached.empty()) continue;
    EntryFlow row;
    // Keeps services unique in first-seen order. A node without a service adds nothing.
    const auto add_service = [&](NodeId id) {
      auto s = sides.flow_service(id, labels);
      if (s && std::find(row.services.begin(), row.services.end(), *s) == row.services.end())
        row.services.push_back(std::move(*s));
    };
    // The entry goes first, so its own service leads the list and counts towards cross_service
    // even when the hops all lie elsewhere.
    add_service(e.id);
    for (const auto& r : walk.reached) {
      TraceHop hop = sides.hop(live, r.depth, r.parent, r.node, r.category);
      if (std::find(row.mechanisms.begin(), row.mechanisms.end(), hop.mechanism) == row.mechanisms.end())
        row.mechanisms.push_back(hop.mechanism);
      // The hop's fields must be read before the next line moves it into the row.
      if (hop.to_live) ++live_count;
      row.hops.push_back(std::move(hop));
      add_service(r.node);
    }
    hop_count += row.hops.size();
    row.key = entry_key(e.name);
    row.entry = sides.located(e.id);
    row.reach = row.hops.size();
    // Two distinct services are enough, wherever in the flow they turn up.
    row.cross_service = row.services.size() > 1;
    rows.push_back(std::move(row));
  }

  // 3. Key, entry qname, entry id.
  std::stable_sort(rows.begin(), rows.end(), [](const EntryFlow& a, const EntryFlow& b) {
    // Keys can repeat, so qname and then id break ties and keep the output order independent of
    // the order of entries.
    if (a.key != b.key) return a.key < b.key;
    if (a.entry.qname != b.entry.qname) return a.entry.qname < b.entry.qname;
    return a.entry.id.value < b.entry.id.value;
  });

  // 4-5. The two lines.
  const std::size_t crossing = static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [](const EntryFlow& r) { return r.cross_service; }));
  answers::log_live_annotate("flows", hop_count, live_count);
  vesk_core::diag::diag_line(fmt::format("[flows] entries={} flows={} cross_service={} depth<={}", all.size(),
                                         rows.size(), crossing, depth));
  return rows;
}

}  // namespace vesk_engine::trace
