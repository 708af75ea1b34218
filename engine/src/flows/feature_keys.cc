// Feature keys: the word that gathers a front-end page /orders and the API
// route /api/orders/:id into one record "orders", and queue-<topic>,
// grpc-<service>, cli-<word> and the like for the other mechanisms. Every key
// is also a file stem, so its alphabet is part of the file format.
#include <algorithm>
#include <map>
#include <set>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/names.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/vocabulary.h"
#include "vesk/engine/flows/feature_flows.h"
#include "vesk/engine/walk/walk.h"
#include "vesk/graph/bind/nav.h"
#include "vesk/graph/cross/cross_links.h"

namespace vesk_engine::feature_flows {

namespace nk = vesk_core::node_kind;
namespace uc = vesk_code_domain::unicode_case;

namespace {

// Length limit in bytes. Characters in a slug are plain ASCII, so a cut at this point cannot split
// one.
constexpr std::size_t MAX_KEY = 64;

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_capitals(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Expects lowercase input, which route_key provides. "v2" passes, while "v" and "v2beta" do not.
bool is_version(std::string_view seg) {
  return seg.size() >= 2 && seg[0] == 'v' &&
         std::all_of(seg.begin() + 1, seg.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns the slug of the first path segment that says something. For "GET /api/v2/orders/:id?x=1"
// the method and query are cut, "api" and "v2" are skipped, and the result is "orders".
std::string route_key(std::string_view source) {
  std::string_view text = strip_kind_prefix(source);
  // Drops the first word only when it consists of capitals, so a path that contains a space keeps
  // its beginning.
  if (const auto space = text.find(' '); space != std::string_view::npos && is_capitals(text.substr(0, space)))
    text = text.substr(space + 1);
  if (const auto cut = text.find_first_of("?#"); cut != std::string_view::npos) text = text.substr(0, cut);
  bool api_skipped = false;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    if (raw.empty()) continue;
    const std::string seg = uc::to_lower(raw);
    // Segments that open like a parameter or wildcard, such as ":id" or "{id}", name no feature.
    // The first character exists because empty segments were skipped above.
    if (std::string_view("$(*:<[{").find(seg[0]) != std::string_view::npos) continue;
    if (is_version(seg)) continue;
    // Only the first "api" is dropped, so "/api/api/x" gives "api".
    if (seg == "api" && !api_skipped) {
      api_skipped = true;
      continue;
    }
    std::string slug = slug_key(seg);
    if (!slug.empty()) return slug;
  }
  // Reached when no segment is left to use, as for "/" or "/api/v1/:id".
  return "root";
}

// The last non-empty piece of the text split on '.' and '/'; the whole text when every piece is empty.
std::string_view last_piece(std::string_view text) {
  // Scans from the back, stepping over empty pieces: "shop.v1.Orders" gives "Orders" and "a.b."
  // gives "b".
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = text.find_last_of("./", end - 1);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    if (from < end) return text.substr(from, end - from);
    if (start == std::string_view::npos) break;
    end = start;
  }
  return text;
}

}  // namespace

std::optional<FlowGrouping> grouping_from_name(std::string_view word) {
  const std::string_view w = vesk_code_domain::unicode_ws::trim(word);
  if (ascii_iequal(w, "feature")) return FlowGrouping::Feature;
  if (ascii_iequal(w, "entry")) return FlowGrouping::Entry;
  return std::nullopt;
}

std::string_view grouping_name(FlowGrouping g) { return g == FlowGrouping::Feature ? "feature" : "entry"; }

std::string grouping_error(std::string_view word) {
  return "feature_flows: group_by must be \"feature\" or \"entry\", not " + walk::debug_quoted(word);
}

// Lowercases the text and turns each run of characters outside a-z, 0-9, '_' and '.' into one
// hyphen, so " Order Items/v2 " becomes "order-items-v2". Text without usable characters gives an
// empty string, which callers must handle. Slugging a slug again changes nothing.
std::string slug_key(std::string_view text) {
  std::string out;
  std::vector<char32_t> lowered;
  for (std::size_t pos = 0; pos < text.size() && out.size() < MAX_KEY;) {
    const auto d = uc::decode(text, pos);
    pos += d.len;
    lowered.clear();
    if (d.valid) {
      uc::append_lower_chars(lowered, d.cp);
    } else {
      // The replacement character lies outside the alphabet, so an invalid byte becomes a hyphen
      // like other foreign characters.
      lowered.push_back(0xFFFD);
    }
    for (const char32_t c : lowered) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.') {
        out.push_back(static_cast<char>(c));
      } else if (out.empty() || out.back() != '-') {
        out.push_back('-');
      }
    }
  }
  // One code point can lower to several characters, so the last round of the loop may overshoot
  // the limit.
  if (out.size() > MAX_KEY) out.resize(MAX_KEY);
  // Trimming comes after the cut, so a shortened key cannot end in a hyphen or dot either. It also
  // rules out "." and ".." as file stems.
  const auto trimmed = [](char c) { return c == '-' || c == '.'; };
  std::size_t b = 0;
  std::size_t e = out.size();
  while (b < e && trimmed(out[b])) ++b;
  while (e > b && trimmed(out[e - 1])) --e;
  return out.substr(b, e - b);
}

// Removes at most one prefix and returns a view, not a copy.
std::string_view strip_kind_prefix(std::string_view text) {
  std::string_view base = vesk_code_domain::endpoint::split_owner(text).base;
  for (const std::string_view prefix : {"page:", "route:", "ws:", "event_handle:", "cli:"}) {
    if (base.starts_with(prefix)) return base.substr(prefix.size());
  }
  return base;
}

std::string prefixed(std::string_view word, std::string_view text) {
  const std::string s = slug_key(text);
  if (s.empty()) return slug_key(word);
  // The joined text is slugged again so that the word counts towards the length limit. "queue"
  // with "Order Created" gives "queue-order-created".
  return slug_key(std::string(word) + "-" + s);
}

// Folds names the same way as entry_key in entry_flows.cc.
std::string entry_flow_key(std::string_view name) {
  std::string key = uc::to_lower(name);
  for (char& c : key)
    if (c == ' ' || c == '-') c = '_';
  return key;
}

std::string feature_key(NodeKindId kind, std::string_view qname, std::string_view name) {
  // Kept in a local because the views taken below point into it.
  const std::string channel = vesk_graph::types::channel_of(qname, name);
  if (kind == nk::ROUTE || kind == nk::WS_HANDLER) {
    const auto path = vesk_graph::nav::nav_route_path(qname);
    return route_key(path ? *path : std::string_view(channel));
  }
  const std::string_view stripped = strip_kind_prefix(channel);
  if (kind == nk::GRPC_SERVICE) return prefixed("grpc", last_piece(stripped));
  if (kind == nk::QUEUE_CONSUMER) return prefixed("queue", stripped);
  // Resolvers share one fixed key, so feature grouping gathers them into a single record.
  if (kind == nk::GRAPHQL_RESOLVER) return "graphql";
  if (kind == nk::EVENT_HANDLER) return prefixed("event", stripped);
  if (kind == nk::CLI_COMMAND) {
    // Just the first word counts, so "db migrate" and "db seed" both land in "cli-db".
    const auto words = vesk_code_domain::unicode_ws::split_ws(stripped);
    return prefixed("cli", words.empty() ? std::string_view{} : words.front());
  }
  if (kind == nk::CRON_JOB) return prefixed("cron", stripped);
  // Of the flow entry kinds, GRPC_SERVER and RPC_PROCEDURE end up here and take their own kind
  // name as prefix.
  std::string kind_word(vesk_code_domain::node_kind::name(kind));
  for (char& c : kind_word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return prefixed(kind_word, name.empty() ? stripped : name);
}

// Feature grouping leaves keys repeated and in input order, for the caller to gather. Entry
// grouping makes each key unique by numbering the repeats.
std::vector<std::pair<std::string, EntryNode>> keyed(std::vector<EntryNode> entries, FlowGrouping grouping) {
  std::vector<std::pair<std::string, EntryNode>> pairs;
  pairs.reserve(entries.size());
  if (grouping == FlowGrouping::Feature) {
    for (const EntryNode& e : entries) pairs.emplace_back(feature_key(e.kind, e.qname, e.name), e);
    return pairs;
  }
  for (const EntryNode& e : entries) {
    // Spaces and hyphens become underscores first, which slug_key keeps, so "Sync Users" gives
    // "sync_users".
    std::string key = slug_key(entry_flow_key(e.name));
    if (key.empty()) key = "root";
    pairs.emplace_back(std::move(key), e);
  }
  // Sorting before numbering ties the suffixes to qname and id rather than to input order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second.qname != b.second.qname) return a.second.qname < b.second.qname;
    return a.second.id.value < b.second.id.value;
  });
  std::set<std::string, std::less<>> given;
  // Numbers below a key's last suffix are all taken already, so each key's
  // search goes on from there: many equal names stay linear.
  std::map<std::string, std::uint64_t, std::less<>> next_suffix;
  for (auto& [key, entry] : pairs) {
    if (given.contains(key)) {
      // Three entries keyed "sync" become "sync", "sync-2" and "sync-3". An entry whose own key is
      // "sync-2" then finds it taken and becomes "sync-2-2".
      std::uint64_t& next = next_suffix.try_emplace(key, 2).first->second;
      for (std::uint64_t& n = next;; ++n) {
        std::string candidate = key + "-" + std::to_string(n);
        if (!given.contains(candidate)) {
          key = std::move(candidate);
          break;
        }
      }
    }
    given.insert(key);
  }
  return pairs;
}

}  // namespace vesk_engine::feature_flows
