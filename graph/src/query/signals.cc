/*
 * Turns the text of a stack trace, a diff or a list of test ids into graph nodes. A kind, given or
 * sniffed, selects the parser. Frames and diff lines become file and line pairs looked up by file
 * basename, while test ids are looked up by the last segment of a qualified name. The lookup
 * tables are filled from the graph on first use and then kept, so later changes to the graph do
 * not reach them. Nodes are returned without duplicates, and the hit counters add up over a
 * Resolver's life until an entry point logs them.
 */
#include "vesk/graph/query/signals.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"

namespace vesk_graph::signal {

namespace {

namespace uws = vesk_code_domain::unicode_ws;

constexpr std::uint32_t kMaxLine = 0xFFFFFFFFu;

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The value of the run of decimal digits at the start of `s`, when it is
// non-empty and fits in 32 bits.
std::optional<std::uint32_t> leading_u32(std::string_view s) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
    // Testing after each digit keeps v below 2^32 before the next multiplication, so the 64-bit
    // value cannot overflow. 4294967295 is accepted and 4294967296 is not.
    if (v > kMaxLine) {
      // Finish the run so an overlong number is rejected whole.
      return std::nullopt;
    }
  }
  if (i == 0) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// The views point into the text and keep any '\r'. Empty text gives one empty line, and "a\n"
// gives "a" and an empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// Tokens of a frame line: white space, ",", "(" and ")" separate.
std::vector<std::string_view> frame_tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    if (end > start) out.push_back(line.substr(start, end - start));
  };
  while (i < line.size()) {
    // White space may take several bytes in UTF-8, so the scan moves on by the length of the
    // separator; 0 means there is none at this position.
    std::size_t sep = uws::ws_len_at(line, i);
    if (sep == 0 && (line[i] == ',' || line[i] == '(' || line[i] == ')')) sep = 1;
    if (sep) {
      flush(i);
      i += sep;
      start = i;
    } else {
      ++i;
    }
  }
  // The last token has no separator after it and would be lost without this flush.
  flush(line.size());
  return out;
}

// The set must already hold everything in the output list, so callers fill it from that list
// first.
void add_unique(std::vector<NodeId>& out, std::unordered_set<NodeId>& seen, NodeId id) {
  if (seen.insert(id).second) out.push_back(id);
}

}  // namespace

// ---- supporting operations --------------------------------------------------

std::string normalize_query_path(std::string_view text) {
  // Separators are unified before "./" is stripped, so that the Windows form is recognized as
  // well: ".\src\a.cc" becomes "src/a.cc".
  std::string out(uws::trim(text));
  std::replace(out.begin(), out.end(), '\\', '/');
  // Repeated prefixes are all skipped, so "././a.cc" gives "a.cc". Each step follows a match of
  // two characters, so the offset never passes the end of the string, which compare and substr
  // would answer with an exception.
  std::size_t skip = 0;
  while (out.compare(skip, 2, "./") == 0) skip += 2;
  return out.substr(skip);
}

// Both separators count, and a path that ends in one gives an empty name.
std::string_view basename(std::string_view text) {
  const auto cut = text.find_last_of("/\\");
  return cut == std::string_view::npos ? text : text.substr(cut + 1);
}

// Either path may be the longer one, but the shorter must begin right after a slash. "src/a.cc"
// matches "lib/src/a.cc", while "a.cc" does not match "ba.cc".
bool path_tail_matches(std::string_view a, std::string_view b) {
  if (b.empty()) return false;
  if (a == b) return true;
  if (a.size() > b.size() && ends_with(a, b) && a[a.size() - b.size() - 1] == '/') return true;
  if (b.size() > a.size() && ends_with(b, a) && b[b.size() - a.size() - 1] == '/') return true;
  return false;
}

// This is a text search, not a JSON parse. The colon must directly follow the quoted key and a
// digit must directly follow the colon, so a space after the colon gives nullopt. The first
// occurrence of the key decides.
std::optional<std::uint32_t> json_num_field(std::string_view json, std::string_view key) {
  std::string needle = "\"";
  needle.append(key);
  needle.append("\":");
  const auto at = json.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  return leading_u32(json.substr(at + needle.size()));
}

// The order of the tests matters: diff markers win over frame markers, which win over a test id. A
// test id is recognized only when the trimmed text has no inner white space, so a list of several
// ids needs the explicit kind "test". Whatever matches nothing is read as a stack trace.
std::string_view sniff_signal_kind(std::string_view text) {
  if (contains(text, "+++ ") || contains(text, "--- a/") || contains(text, "\n@@ ")) return "diff";
  if ((contains(text, "File \"") && contains(text, "line ")) || contains(text, ".go:") || contains(text, "\n  at ")) {
    return "stacktrace";
  }
  const std::string_view t = uws::trim(text);
  if (contains(t, "::") && !uws::contains_ws(t)) return "test";
  return "stacktrace";
}

std::vector<FramePos> stacktrace_frames(std::string_view text) {
  std::vector<FramePos> out;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = uws::trim_start(raw);
    constexpr std::string_view kFile = "File \"";
    if (starts_with(line, kFile)) {
      const std::string_view after = line.substr(kFile.size());
      const auto close = after.find('"');
      if (close != std::string_view::npos) {
        // The search for "line " starts at the closing quote, so the same letters inside the path
        // are not taken for the line number.
        const std::string_view rest = after.substr(close);
        const auto ln = rest.find("line ");
        if (ln != std::string_view::npos) {
          if (auto n = leading_u32(rest.substr(ln + 5))) {
            out.emplace_back(std::string(after.substr(0, close)), *n);
            continue;
          }
        }
      }
    }
    // The general form is path:line with an optional column: "at f (src/a.ts:10:5)" splits into
    // "at", "f" and "src/a.ts:10:5", and the last gives src/a.ts and 10.
    for (std::string_view tok : frame_tokens(raw)) {
      const auto colon = tok.find(':');
      if (colon == std::string_view::npos || colon == 0) continue;
      const std::string_view path = tok.substr(0, colon);
      // A dot that is not the last character is required, which drops tokens such as "12:30" or
      // "note:3".
      if (path.find('.') == std::string_view::npos || path.back() == '.') continue;
      std::string_view after = tok.substr(colon + 1);
      if (const auto next = after.find(':'); next != std::string_view::npos) after = after.substr(0, next);
      if (auto n = leading_u32(after)) out.emplace_back(std::string(path), *n);
    }
  }
  return out;
}

// Follows the new side of a diff, holding the current file and the current line number. Only added
// lines are reported, so a diff that only removes lines gives an empty list.
std::vector<FramePos> diff_changed_lines(std::string_view text) {
  std::vector<FramePos> out;
  std::optional<std::string> file;
  std::uint32_t counter = 0;
  // The counter stays at its maximum instead of wrapping round to 0.
  auto bump = [&] {
    if (counter < kMaxLine) ++counter;
  };
  for (std::string_view line : split_lines(text)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // This has to come before the test for a leading "+", or a file header would be reported as an
    // added line.
    if (line.size() >= 4 && starts_with(line, "+++ ")) {
      std::string_view name = line.substr(4);
      // Whatever follows a tab is not part of the name, and a "b/" prefix is dropped: "+++
      // b/src/a.cc" names src/a.cc.
      if (const auto tab = name.find('\t'); tab != std::string_view::npos) name = name.substr(0, tab);
      name = uws::trim(name);
      if (name.size() > 1 && starts_with(name, "b/")) name.remove_prefix(2);
      // A deleted file has no new side. Without a current file, the lines that follow are skipped
      // until the next "+++ " header.
      if (name == "/dev/null") file.reset();
      else file = std::string(name);
      continue;
    }
    if (starts_with(line, "--- ")) continue;
    if (line.size() >= 3 && starts_with(line, "@@ ")) {
      const auto plus = line.find('+');
      if (plus != std::string_view::npos) {
        std::string_view side = line.substr(plus + 1);
        if (const auto next = side.find('+'); next != std::string_view::npos) side = side.substr(0, next);
        // "@@ -10,3 +20,4 @@" sets the counter to 20. One context line moves it to 21, and an
        // added line after that is reported as 21. A header without a readable number sets it to
        // 0.
        counter = leading_u32(side).value_or(0);
      }
      continue;
    }
    if (!file) continue;
    // Removed lines do not exist on the new side, so the counter stays where it is.
    if (starts_with(line, "-")) continue;
    if (starts_with(line, "+")) {
      out.emplace_back(*file, counter);
      bump();
      continue;
    }
    bump();
  }
  return out;
}

// ---- the resolver -----------------------------------------------------------

const std::vector<Located>& Resolver::bucket(std::string_view base_name) {
  static const std::vector<Located> kEmpty;
  // The table is created before it is filled, so a graph without usable positions is still scanned
  // only once. Nothing is added after this block, which keeps returned references valid.
  if (!by_basename_) {
    by_basename_.emplace();
    for (const auto& repo : graph_.repos) {
      for (const auto& node : repo.nodes) {
        const vesk_core::Cell* pos = nullptr;
        for (const auto& c : node.cells) {
          if (c.kind == vesk_core::cell_type::POSITION && c.payload.kind == vesk_core::PayloadKind::Json) {
            pos = &c;
            break;
          }
        }
        if (!pos) continue;
        const std::string_view payload = pos->payload.data;
        constexpr std::string_view kFileKey = "\"file\":\"";
        const auto at = payload.find(kFileKey);
        if (at == std::string_view::npos) continue;
        const auto start = at + kFileKey.size();
        const auto end = payload.find('"', start);
        if (end == std::string_view::npos) continue;
        auto first = json_num_field(payload, "start_line");
        auto last = json_num_field(payload, "end_line");
        // A node enters the table only when its file and both line numbers can be read; without
        // them it cannot be found by file at all.
        if (!first || !last) continue;
        std::string file(payload.substr(start, end - start));
        // The key is copied out of the file name here because the next statement moves the file
        // name away.
        std::string key(basename(file));
        (*by_basename_)[std::move(key)].push_back(Located{std::move(file), node.id, *first, *last});
      }
    }
  }
  auto it = by_basename_->find(base_name);
  return it == by_basename_->end() ? kEmpty : it->second;
}

std::optional<NodeId> Resolver::resolve_frame(std::string_view path, std::uint32_t line) {
  const std::string query = normalize_query_path(path);
  const std::vector<Located>& entries = bucket(basename(query));
  const std::uint32_t line0 = line == 0 ? 0 : line - 1;
  const Located* best_path = nullptr;
  const Located* best_other = nullptr;
  // This is called only for entries that contain the line, so the end is not before the start and
  // the difference cannot wrap.
  auto span = [](const Located* l) { return static_cast<std::uint64_t>(l->end_line) - l->start_line; };
  for (const auto& e : entries) {
    if (!(e.start_line <= line0 && line0 <= e.end_line)) continue;
    const Located*& slot = path_tail_matches(e.file, query) ? best_path : best_other;
    // The strict comparison keeps the earlier entry in graph order when two spans are equal.
    if (!slot || span(&e) < span(slot)) slot = &e;
  }
  if (best_path) {
    ++path_suffix;
    return best_path->node;
  }
  if (best_other) {
    ++basename_fallback;
    return best_other->node;
  }
  return std::nullopt;
}

void Resolver::resolve_stacktrace(std::string_view text, std::vector<NodeId>& out) {
  std::unordered_set<NodeId> seen(out.begin(), out.end());
  for (const auto& [path, line] : stacktrace_frames(text)) {
    if (auto id = resolve_frame(path, line)) add_unique(out, seen, *id);
  }
}

// Without a line number every node of the file is taken. Nodes that share only the basename are
// used when no path matches.
void Resolver::resolve_file(std::string_view raw_line, std::vector<NodeId>& out) {
  const std::string query = normalize_query_path(raw_line);
  const std::vector<Located>& entries = bucket(basename(query));
  std::vector<NodeId> matched;
  std::vector<NodeId> others;
  for (const auto& e : entries) (path_tail_matches(e.file, query) ? matched : others).push_back(e.node);
  std::vector<NodeId>* taken = &matched;
  if (!matched.empty()) {
    // Here the counters grow by one for each node, whereas resolve_frame adds one for each frame.
    path_suffix += matched.size();
  } else {
    basename_fallback += others.size();
    taken = &others;
  }
  // Sorting by id makes the result independent of the order of repos and nodes in the graph.
  std::sort(taken->begin(), taken->end(), [](NodeId a, NodeId b) { return a.value < b.value; });
  std::unordered_set<NodeId> seen(out.begin(), out.end());
  for (NodeId id : *taken) add_unique(out, seen, id);
}

void Resolver::resolve_diff(std::string_view text, std::vector<NodeId>& out) {
  const auto pairs = diff_changed_lines(text);
  // Once any added line has been parsed, the text counts as a diff, even if none of its lines
  // resolves. Otherwise each line is read as a file name.
  if (!pairs.empty()) {
    std::unordered_set<NodeId> seen(out.begin(), out.end());
    for (const auto& [file, line] : pairs) {
      if (auto id = resolve_frame(file, line)) add_unique(out, seen, *id);
    }
    return;
  }
  for (std::string_view line : split_lines(text)) {
    const std::string_view t = uws::trim(line);
    // A line without a dot is not taken for a file name.
    if (t.find('.') == std::string_view::npos) continue;
    resolve_file(t, out);
  }
}

void Resolver::resolve_test_ids(std::string_view text, std::vector<NodeId>& out) {
  std::vector<NodeId> found;
  std::unordered_set<NodeId> found_seen;
  for (std::string_view token : uws::split_ws(text)) {
    if (!contains(token, "::")) continue;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
      const auto sep = token.find("::", start);
      const std::string_view part = token.substr(start, sep == std::string_view::npos ? sep : sep - start);
      // Parts with a dot or a slash are taken as file names and dropped:
      // "tests/test_a.py::TestX::test_y" leaves TestX and test_y, hence the joined form
      // "TestX::test_y".
      if (!part.empty() && part.find_first_of("./") == std::string_view::npos) parts.push_back(part);
      if (sep == std::string_view::npos) break;
      start = sep + 2;
    }
    if (parts.empty()) continue;
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) joined.append("::");
      joined.append(parts[i]);
    }
    const std::string suffix = "::" + joined;
    const std::string_view last = parts.back();

    // The table files "a::b::c" under "c", and a name without "::" under itself. It is built only
    // once a usable test id turns up.
    if (!by_last_segment_) {
      by_last_segment_.emplace();
      for (const auto& repo : graph_.repos) {
        for (const auto& node : repo.nodes) {
          auto q = repo.nav.qnames.find(node.id);
          if (q == repo.nav.qnames.end()) continue;
          const std::string& qname = q->second;
          const auto cut = qname.rfind("::");
          std::string key = cut == std::string::npos ? qname : qname.substr(cut + 2);
          (*by_last_segment_)[std::move(key)].emplace_back(node.id, qname);
        }
      }
    }
    // Each name goes into at most one list. An exact match needs two or more parts; a lone part
    // equal to the whole name goes to the weakest list, so names that end in "::" plus that part
    // come first.
    std::vector<NodeId> exact, by_suffix, by_name;
    if (auto it = by_last_segment_->find(last); it != by_last_segment_->end()) {
      for (const auto& [id, qname] : it->second) {
        if (parts.size() >= 2 && qname == joined) exact.push_back(id);
        else if (ends_with(qname, suffix)) by_suffix.push_back(id);
        else if (qname == last) by_name.push_back(id);
      }
    }
    if (!exact.empty()) ++exact_qname_hits;
    // The lists are tried from strongest to weakest, each only when the one before gave no node.
    // The last resort matches the final part against plain node names.
    std::optional<NodeId> pick = graph_.pick_primary(exact);
    if (!pick) pick = graph_.pick_primary(by_suffix);
    if (!pick) pick = graph_.pick_primary(by_name);
    if (!pick) pick = graph_.pick_primary(names_exact(last));
    if (pick) add_unique(found, found_seen, *pick);
  }
  std::unordered_set<NodeId> seen(out.begin(), out.end());
  for (NodeId id : found) add_unique(out, seen, id);
}

const std::vector<NodeId>& Resolver::names_exact(std::string_view name) {
  if (!by_name_) {
    by_name_.emplace();
    for (const auto& repo : graph_.repos)
      for (const auto& [id, n] : repo.nav.names) (*by_name_)[n].push_back(id);
    // Sorting gives pick_primary its candidates in id order, whatever the iteration order of the
    // name maps.
    for (auto& [n, ids] : *by_name_)
      std::stable_sort(ids.begin(), ids.end(), [](NodeId a, NodeId b) { return a.value < b.value; });
  }
  static const std::vector<NodeId> kNone;
  auto it = by_name_->find(name);
  return it == by_name_->end() ? kNone : it->second;
}

// A kind that is none of the known ones gives an empty result, not an error.
std::vector<NodeId> Resolver::resolve(std::string_view signal, std::string_view kind) {
  std::vector<NodeId> out;
  if (kind == "auto") kind = sniff_signal_kind(signal);
  if (kind == "stacktrace") resolve_stacktrace(signal, out);
  else if (kind == "diff") resolve_diff(signal, out);
  else if (kind == "test") resolve_test_ids(signal, out);
  return out;
}

// ---- merged-graph entry points -----------------------------------------------

std::vector<NodeId> resolve_signal(const types::MergedGraph& graph, std::string_view signal, std::string_view kind) {
  Resolver r(graph);
  std::vector<NodeId> out = r.resolve(signal, kind);
  if (r.exact_qname_hits != 0) {
    vesk_core::diag::diag_line(fmt::format("[resolve] test-id exact-qname tokens={}", r.exact_qname_hits));
  }
  if (r.path_suffix + r.basename_fallback != 0) {
    vesk_core::diag::diag_line(fmt::format("[resolve] file signal: path-suffix={} basename-fallback={}",
                                           r.path_suffix, r.basename_fallback));
  }
  return out;
}

// One Resolver serves the whole batch, so the tables are built at most once. Result i belongs to
// signal i, and a signal that finds nothing keeps its place as an empty list. An empty batch
// returns early and logs nothing.
std::vector<std::vector<NodeId>> resolve_signals(const types::MergedGraph& graph,
                                                 const std::vector<std::pair<std::string, std::string>>& signals) {
  std::vector<std::vector<NodeId>> out;
  if (signals.empty()) return out;
  Resolver r(graph);
  std::size_t resolved = 0;
  out.reserve(signals.size());
  for (const auto& [text, kind] : signals) {
    out.push_back(r.resolve(text, kind));
    if (!out.back().empty()) ++resolved;
  }
  vesk_core::diag::diag_line(fmt::format(
      "[resolve] batch items={} resolved={} path-suffix={} basename-fallback={} exact-qname={}", signals.size(),
      resolved, r.path_suffix, r.basename_fallback, r.exact_qname_hits));
  return out;
}

}  // namespace vesk_graph::signal
