// The queue site scanner: walks a pattern table over one file's text, turns
// every hit that names a topic into a pending site per (topic, framework),
// binds nameless consumers to the file's single declared queue, explains or
// tags rows whose hits named nothing, and emits one node per site.
#include "vesk/code_extractors/messaging/queues.h"

#include "messaging/queue_keys.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::queues {

namespace qt = queue_topic;
namespace ws = vesk_code_domain::unicode_ws;
using vesk_core::Cell;
using vesk_core::CellPayload;
using vesk_core::Confidence;

bool is_framework_tag(std::string_view text) { return text.size() >= 11 && text.starts_with("unresolved:"); }

// The variable is read once per process, on the first call, and later changes to the environment
// go unseen. Unset, empty and "0" all mean off; other values, "false" included, switch the output
// on.
bool debug_enabled() {
  static const bool on = [] {
    const char* v = std::getenv("VESK_QUEUE_DEBUG");
    if (v == nullptr) return false;
    const std::string_view s(v);
    return !s.empty() && s != "0";
  }();
  return on;
}

namespace {

// The test comes after the caller has already formatted the line, so spots that would do extra
// work for it, such as fired_on, ask debug_enabled() first.
void debug(const std::string& line) {
  if (debug_enabled()) vesk_core::diag::diag_line(line);
}

// One future node. lines and positions run in parallel and hold at most 16 distinct lines, while
// hit_lines keeps a line for each recorded hit, repeats included, because finish() turns each of
// those into an anchor.
struct Pending {
  std::string topic;
  std::string qname;
  std::vector<std::uint32_t> lines;
  std::vector<std::size_t> positions;
  std::vector<std::uint32_t> hit_lines;
  vesk_core::NodeId id;
  // Sort key for order(). A site met with n sites already recorded gets (n, 1, 0); an unresolved
  // tag gets (sites_before, 0, row). So a tag deferred when two sites were known gets (2, 0, row)
  // and lands between (1, 1, 0) and (2, 1, 0), the place where its row was scanned.
  std::tuple<std::size_t, std::uint8_t, std::size_t> order;
  Confidence confidence = Confidence::Medium;
  QueueFramework framework{};
};

// One match of a needle, kept for the later passes. site is set when the hit named its own topic,
// declared_site when bind_declared_queues gave it the file's one queue; binding skips hits with a
// site, so the two are not both set. needle and rule borrow from the pattern rows, which must
// outlive the scan.
struct HitSpan {
  std::optional<std::size_t> site;
  std::optional<std::size_t> declared_site;
  std::optional<CallbackRule> callback_rule;
  std::string_view needle;
  const qt::TopicRule* rule = nullptr;
  QueueFramework framework{};
  std::size_t start = 0, end = 0;
  std::size_t row = 0;
  bool no_identity = false;
  bool has_expr = false;
};

// A row with no topic in any of its hits, set aside until the whole table is read, since a later
// row or a declaration may explain those hits. The entries of hits are indexes into Scan::hits.
struct DeferredTag {
  std::optional<CallbackRule> callback_rule;
  std::vector<std::size_t> hits;
  std::string_view needle;
  const qt::TopicRule* rule = nullptr;
  QueueFramework framework{};
  std::size_t row = 0;
  std::size_t sites_before = 0;
};

// Why a nameless hit needs no tag. site is where its callbacks belong; it is empty when there is a
// reason but no single site to pick, and also for Declare, whose callbacks are already bound.
struct Explained {
  enum Kind { Overlap, Named, Declare } kind;
  std::optional<std::size_t> site;
};

// These verbs are common method names, so scan_row holds such rows to stricter terms: they yield
// to spans claimed by earlier rows, need a quoted argument to name a topic, and do not use the
// resolver.
bool is_generic_verb_row(std::string_view needle, QueueFramework f) {
  if (f != QueueFramework::Mqtt && f != QueueFramework::RedisPubSub) return false;
  return needle == ".publish(" || needle == ".Publish(" || needle == ".subscribe(" || needle == ".Subscribe(" ||
         needle == ".psubscribe(";
}

// Only the debug output depends on this: it picks between the "taskq" and the "annotation" lines
// and does not change which sites are recorded.
bool is_symbol_rule(const qt::TopicRule& r) {
  return std::holds_alternative<qt::rule::Receiver>(r) || std::holds_alternative<qt::rule::ArgReceiver>(r) ||
         std::holds_alternative<qt::rule::DeclaredSymbol>(r) || std::holds_alternative<qt::rule::EnclosingSymbol>(r) ||
         std::holds_alternative<qt::rule::LambdaCallee>(r);
}

// Walks whole code points, so names outside ASCII are accepted and invalid UTF-8 is refused. A
// digit may follow but not lead: "a1" passes, "1a" does not. The "*" of a star import fails here
// and so binds no name.
bool is_identifier(std::string_view w) {
  namespace uc = vesk_code_domain::unicode_case;
  if (w.empty()) return false;
  bool first = true;
  for (std::size_t i = 0; i < w.size();) {
    const auto d = uc::decode(w, i);
    if (!d.valid) return false;
    i += d.len;
    const bool ok = d.cp == U'_' || uc::is_alphabetic(d.cp) || (!first && uc::is_numeric(d.cp));
    if (!ok) return false;
    first = false;
  }
  return true;
}

// Names bound by Python `from x import a, b as c` lines, including
// parenthesised and backslash-continued lists. One forward pass.
std::unordered_set<std::string> python_imported_names(std::string_view src) {
  std::unordered_set<std::string> out;
  std::vector<std::string_view> lines;
  // The bound is <= so that empty text still gives one empty line and text ending in a newline
  // gives a last empty one; the break stops the walk once the end is reached.
  for (std::size_t s = 0; s <= src.size();) {
    std::size_t e = std::min(src.find('\n', s), src.size());
    std::string_view l = src.substr(s, e - s);
    // With the carriage return left on, a CRLF file's continuation lines would not be cut cleanly
    // at the line end.
    if (l.ends_with('\r')) l.remove_suffix(1);
    lines.push_back(l);
    if (e >= src.size()) break;
    s = e + 1;
  }
  auto cut_hash = [](std::string_view l) { return l.substr(0, std::min(l.find('#'), l.size())); };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view l = ws::trim_start(lines[i]);
    if (!l.starts_with("from ")) continue;
    const std::string_view rest = cut_hash(l.substr(5));
    const std::size_t im = rest.find(" import");
    if (im == std::string_view::npos) continue;
    const std::size_t after = im + 7;
    // The character after " import" must be a space or "(", which accepts "import (a" and
    // "import(a" but refuses a longer word such as " imports".
    if (after >= rest.size() || (rest[after] != ' ' && rest[after] != '(')) continue;
    std::string t(rest.substr(after));
    if (ws::trim_start(t).starts_with("(")) {
      // Each appended line is looked at once, so an unclosed list costs the
      // length of the file, not its square.
      bool closed = t.find(')') != std::string::npos;
      // Reads on until a line holds ")" or the file ends. The index i moves with it, so the outer
      // loop does not look at the swallowed lines again.
      while (!closed && i + 1 < lines.size()) {
        const std::string_view next = cut_hash(lines[++i]);
        closed = next.find(')') != std::string_view::npos;
        t += ' ';
        t += next;
      }
      // Blanking the brackets leaves a plain comma list: "(a, b as c)" becomes " a, b as c ",
      // which the splitter below handles like an unbracketed one.
      for (char& c : t)
        if (c == '(' || c == ')') c = ' ';
    } else {
      while (i + 1 < lines.size()) {
        const std::string_view tr = ws::trim_end(t);
        if (!tr.ends_with('\\')) break;
        // Drops the backslash and any blanks after it before the next line is joined on, so "a, \"
        // followed by "b" reads as "a,  b". The loop then tests the joined text for another
        // backslash.
        t.resize(tr.size() - 1);
        t += ' ';
        t += cut_hash(lines[++i]);
      }
    }
    std::string_view tv = t;
    std::size_t s = 0;
    while (s <= tv.size()) {
      const std::size_t e = std::min(tv.find(',', s), tv.size());
      const auto words = ws::split_ws(tv.substr(s, e - s));
      std::string_view w;
      // A lone word binds itself and "b as c" binds c, the name the file's code will use. Other
      // word counts, including the empty piece after a trailing comma, bind nothing.
      if (words.size() == 1) w = words[0];
      else if (words.size() == 3 && words[1] == "as") w = words[2];
      if (!w.empty() && is_identifier(w)) out.emplace(w);
      if (e >= tv.size()) break;
      s = e + 1;
    }
  }
  return out;
}

// Every needle and gate of the three pattern tables, each looked for in a
// file in one pass: most files open no gate and hold no needle, and testing
// each row with its own search scanned every file a few hundred times. The
// rows' places in these lists were worked out when the module was compiled
// (table_keys); a process only lists the texts for its two finders.
struct TableFinders {
  // Position i in these lists is the key number used throughout table_keys, so the lists must be
  // filled in the order of tk::needles() and tk::gates(). The vectors returned by present() are
  // indexed by the same numbers.
  std::vector<std::string_view> needles, gates;
  std::optional<vesk_core::MultiFind> needle_find, gate_find;
};

const TableFinders& table_finders() {
  static const TableFinders finders = [] {
    namespace tk = table_keys;
    TableFinders f;
    f.needles.reserve(tk::needles().size());
    for (const tk::TextAt& t : tk::needles()) f.needles.push_back(tk::row(t.row).needle());
    f.gates.reserve(tk::gates().size());
    for (const tk::TextAt& t : tk::gates()) f.gates.push_back(tk::row(t.row).gates[t.gate]);
    // Needles are matched in exact case, gates in any ASCII case: the second argument is the
    // folding flag that the next line names.
    f.needle_find.emplace(f.needles, false, vesk_core::MultiFind::Pass::shared);
    f.gate_find.emplace(f.gates, /*ascii_fold=*/true, vesk_core::MultiFind::Pass::shared);
    return f;
  }();
  return finders;
}
const vesk_core::MultiFind::Early table_finders_early([] { table_finders(); });

// The keys of a row of one of the tables; null for any other row.
const table_keys::RowKeys* keys_of(const PatternRow& row) {
  const std::size_t at = table_keys::place_of(row);
  return at == table_keys::npos ? nullptr : &table_keys::row_keys()[at];
}

// gates_from and gates_to bound a half-open range in one list shared by all rows. The values in it
// are positions in TableFinders::gates.
std::span<const std::uint16_t> gate_keys_of(const table_keys::RowKeys& keys) {
  return table_keys::gate_keys().subspan(keys.gates_from, keys.gates_to - keys.gates_from);
}

}  // namespace

const std::vector<std::string_view>& broker_signals() {
  // The brokers' gates in the order the tables first name them, each once:
  // read off the tables' keys (every gate text already has its place) rather
  // than comparing each gate with every one kept before.
  static const std::vector<std::string_view> signals = [] {
    const TableFinders& f = table_finders();
    std::vector<std::string_view> out;
    std::vector<bool> kept(f.gates.size(), false);
    const std::span<const table_keys::RowKeys> rows = table_keys::row_keys();
    for (std::size_t r = 0; r < rows.size(); ++r)
      if (is_broker(table_keys::row(r).framework))
        for (std::size_t g : gate_keys_of(rows[r]))
          if (!kept[g]) {
            kept[g] = true;
            out.push_back(f.gates[g]);
          }
    return out;
  }();
  return signals;
}

namespace {

// Which of the tables' needles and gates one text holds, found on first need
// and kept for both sides of the file.
struct Presence {
  // Filled from the source of whichever scan asks first and then trusted as it stands, so one
  // Presence may be shared only between scans of the same text.
  std::optional<std::vector<bool>> needles, gates;
};

// The state of one side's scan of one file. The passes build on each other and must run as
// row_pass, bind_declared_queues, deferred_pass, order, finish. The text, path and prefix are
// views that the caller must keep alive.
struct Scan {
  std::string_view source;
  std::optional<std::string> lower;
  Presence own_presence;
  // Points at this object's own member unless the caller supplies a shared one. A copied or moved
  // Scan would still point into the old object, so build it in place.
  Presence* presence = &own_presence;
  std::string_view path;
  vesk_core::NodeId module;
  vesk_core::RepoId repo;
  vesk_core::NodeKindId kind;
  std::string_view prefix;
  const Resolver* resolver = nullptr;
  // Both counters may stay null while resolver is null, since read_hit touches them only when it
  // consults the resolver. A scan with a resolver must have both set.
  std::uint64_t* folded = nullptr;
  std::uint64_t* missed = nullptr;
  code_guard::LazyGuard guard;
  std::string_view side;

  // The list only grows until order() sorts it. Until then positions in it are stable, and
  // site_index, the hits' site fields and the candidate lists all rely on that.
  std::vector<Pending> pending;
  std::unordered_map<std::string, std::size_t> site_index;
  // Half-open spans of needles already matched by earlier rows. JMS and generic verb rows give way
  // to them, so the order of rows in a table affects the result.
  std::vector<std::pair<std::size_t, std::size_t>> claimed;
  std::vector<HitSpan> hits;
  std::vector<DeferredTag> deferred;
  std::vector<ConsumerCallback> callbacks;
  // Parallel to callbacks: the table row each one came from, used by order() to sort them.
  std::vector<std::size_t> callback_rows;
  std::unordered_set<std::string> bound_pairs;
  std::optional<std::unordered_set<std::string>> imported;

  Scan(std::string_view src, std::string_view p) : source(src), path(p), guard(p, src) {}

  // A row of no table (none in the build's own scans) looks for its own texts.
  bool has_row_needle(const PatternRow& row) {
    const table_keys::RowKeys* keys = keys_of(row);
    if (keys == nullptr) return source.find(row.needle()) != std::string_view::npos;
    auto& here = presence->needles;
    if (!here) here = table_finders().needle_find->present(source);
    return (*here)[keys->needle];
  }

  // Gates are lower case and match the text in any ASCII case. A gate outside
  // the tables is looked for in a lower-cased copy made on first need.
  bool gate_ok(const PatternRow& row) {
    // A row without gates is open to every file. For the rest one gate found in the text is
    // enough; they need not all be there.
    if (row.gates.empty()) return true;
    if (const table_keys::RowKeys* keys = keys_of(row)) {
      auto& here = presence->gates;
      if (!here) here = table_finders().gate_find->present(source);
      for (std::size_t g : gate_keys_of(*keys))
        if ((*here)[g]) return true;
      return false;
    }
    for (std::string_view g : row.gates) {
      if (!lower) lower = vesk_code_domain::path_text::ascii_lower(source);
      if (lower->find(g) != std::string::npos) return true;
    }
    return false;
  }

  // Gives the topic a hit names, or nothing. A literal topic wins; otherwise the hit's expression
  // goes to the resolver, if one is in play, and the outcome is counted as folded or missed. A hit
  // with neither topic nor expression is not counted.
  std::optional<std::pair<std::string, qt::TopicForm>> read_hit(const qt::TopicHit& hit, bool resolver_in_play,
                                                                QueueFramework f) {
    std::optional<std::pair<std::string, qt::TopicForm>> out;
    if (hit.topic) {
      out = std::make_pair(*hit.topic, hit.form);
    } else if (hit.expr && resolver_in_play) {
      auto value = (*resolver)(*hit.expr);
      // A resolved value can still yield no topic; that counts as a miss, just like an expression
      // the resolver cannot answer.
      if (value) out = qt::fold_topic(*value);
      if (!out) {
        ++*missed;
      } else {
        ++*folded;
        debug(fmt::format("[queues] const-fold expr={} topic={} framework={} file={}", *hit.expr, out->first,
                          framework_name(f), path));
      }
    }
    // Topics are names read out of analysed code: secret-looking spans never
    // reach a node name.
    if (out) out->first = vesk_code_domain::snapshots::redact_untrusted(out->first).text;
    return out;
  }

  // Adds a hit to the site for this topic and framework and returns true only when the site is
  // new, which callers use to log it once or to adjust pending.back(). An existing site keeps its
  // first confidence.
  bool record_site(std::string_view topic, QueueFramework f, Confidence conf, std::uint32_t line, std::size_t pos) {
    std::string key = fmt::format("{}:{}", topic, framework_name(f));
    if (auto it = site_index.find(key); it != site_index.end()) {
      Pending& p = pending[it->second];
      p.hit_lines.push_back(line);
      if (p.lines.size() < 16 && std::find(p.lines.begin(), p.lines.end(), line) == p.lines.end()) {
        p.lines.push_back(line);
        p.positions.push_back(pos);
      }
      return false;
    }
    Pending p;
    p.topic = std::string(topic);
    p.qname = std::string(prefix) + p.topic;
    // The framework is not one of the parts, so one topic seen under two frameworks makes two
    // pending entries with the same id.
    p.id = vesk_core::NodeId::from_parts("code", repo, kind, p.qname);
    p.lines = {line};
    p.positions = {pos};
    p.hit_lines = {line};
    p.order = {pending.size(), 1, 0};
    p.confidence = conf;
    p.framework = f;
    site_index.emplace(std::move(key), pending.size());
    pending.push_back(std::move(p));
    return true;
  }

  // Uses at(), which throws for an unknown key, so call it only after record_site has been given
  // the same topic and framework.
  std::size_t site_of(std::string_view topic, QueueFramework f) const {
    return site_index.at(fmt::format("{}:{}", topic, framework_name(f)));
  }

  // Adds each handler to the node once; repeats from other hits or rows are skipped and the first
  // line found is kept. The key holds the variant index, so a member handler and a plain one with
  // the same text stay apart.
  void push_row_callbacks(vesk_core::NodeId node, const std::vector<HandlerAt>& handlers, std::size_t row) {
    for (const auto& h : handlers) {
      std::string key = fmt::format("{}|{}|", node.value, h.handler.index());
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, handler::Member>) key += v.receiver + "." + v.name;
            else key += v.name;
          },
          h.handler);
      if (!bound_pairs.insert(std::move(key)).second) continue;
      callbacks.push_back({h.handler, node, h.line, h.inline_fn});
    }
    // Growing to the new size writes row just for the entries added above and leaves earlier ones
    // alone, which keeps the two vectors the same length.
    callback_rows.resize(callbacks.size(), row);
  }

  void fired_on(std::string_view needle, const qt::TopicRule& rule, QueueFramework f, std::string_view topic) {
    if (!debug_enabled()) return;
    debug(fmt::format("[queues] needle '{}' framework={} gate=ok topic={} file={}", needle, framework_name(f), topic,
                      path));
    if ((needle.starts_with("[") || needle.starts_with("@")) && !is_symbol_rule(rule))
      debug(fmt::format("[queues] annotation '{}' topic={} framework={} file={}", needle, topic, framework_name(f),
                        path));
  }

  void row_pass(std::span<const PatternRow> rows) {
    // A row whose needle the text lacks reads nothing, gate or not: with the
    // text's needles found once, the rows of absent needles are passed over
    // without their own lookups.
    const std::size_t first = rows.empty() ? table_keys::npos : table_keys::place_of(rows.front());
    if (first != table_keys::npos) {
      // Only the first row is looked up; the others are taken to follow it in the tables. If the
      // first row has place 40, row 3 uses the keys at 43. The span passed in must therefore be
      // one unbroken run of a table.
      const std::span<const table_keys::RowKeys> keys = table_keys::row_keys().subspan(first, rows.size());
      auto& here = presence->needles;
      if (!here) here = table_finders().needle_find->present(source);
      for (std::size_t row = 0; row < rows.size(); ++row)
        if ((*here)[keys[row].needle]) scan_row(rows[row], row);
      return;
    }
    for (std::size_t row = 0; row < rows.size(); ++row) scan_row(rows[row], row);
  }

  // Reads one row: test the gates, scan, weed out hits, read topics, claim the spans, record
  // sites. If hits were found but none named a topic, the row is deferred. The weeding must come
  // before claiming, so that a rejected hit does not block later rows.
  void scan_row(const PatternRow& r, std::size_t row) {
    // The (cached) gate test first: most files open no gate, and then only
    // the import-gated producer row still needs its needle looked for.
    const bool gated = gate_ok(r);
    const bool delay_row = r.needle() == ".delay(" && kind == vesk_core::node_kind::QUEUE_PRODUCER;
    if (!gated && !delay_row) return;
    if (!has_row_needle(r)) return;
    bool import_gated = false;
    // With its gate closed, the ".delay(" row goes on only for Python files, and then each hit has
    // to pass the import test below. With the gate open that test is not applied.
    if (!gated) {
      if (!vesk_code_domain::path_text::ends_with_ascii_ci(path, ".py") &&
          !vesk_code_domain::path_text::ends_with_ascii_ci(path, ".pyw"))
        return;
      import_gated = true;
    }
    std::optional<CallbackRule> cb_rule;
    if (kind == vesk_core::node_kind::QUEUE_CONSUMER) cb_rule = callback_rule_for(r.needle());
    auto found = qt::scan_guarded(source, r.needle(), r.rule, guard);
    if (import_gated) {
      if (!imported) imported = python_imported_names(source);
      // Keeps a hit only if its receiver is one bare imported name that is also the topic. After
      // "from tasks import send_mail", the call send_mail.delay( stays; tasks.send_mail.delay(
      // goes because of the dot, and make().delay( goes because the walk back stops at ")" and
      // leaves an empty receiver.
      std::erase_if(found, [&](const qt::TopicHit& h) {
        std::size_t s = h.pos;
        while (s > 0) {
          // The cast matters: isalnum is undefined for negative values, which a plain char can
          // hold for bytes outside ASCII.
          const auto c = static_cast<unsigned char>(source[s - 1]);
          if (!(std::isalnum(c) || c == '_' || c == '$' || c == '.')) break;
          --s;
        }
        const std::string_view recv = source.substr(s, h.pos - s);
        if (recv.empty() || recv.find('.') != std::string_view::npos) return true;
        if (!imported->contains(std::string(recv)) || !h.topic || *h.topic != recv) return true;
        debug(fmt::format("[queues] import-gated needle='{}' receiver={} file={}", r.needle(), recv, path));
        return false;
      });
    }
    const bool jobs_declared = std::holds_alternative<qt::rule::DeclaredSymbol>(r.rule) &&
                               (r.framework == QueueFramework::JobRunr || r.framework == QueueFramework::Hangfire);
    // A hit for which declares_type holds loses its topic but stays a hit, so it still claims its
    // span and can still count as nameless later.
    if (jobs_declared)
      for (auto& h : found)
        if (qt::declares_type(source, h.pos + r.needle().size())) h.topic.reset();
    // Hits without a callee are removed rather than left nameless, so this rule does not give rise
    // to an unresolved tag.
    if (std::holds_alternative<qt::rule::LambdaCallee>(r.rule))
      std::erase_if(found, [](const qt::TopicHit& h) { return !h.topic; });
    const bool generic = is_generic_verb_row(r.needle(), r.framework);
    if (r.framework == QueueFramework::Jms || generic) {
      std::erase_if(found, [&](const qt::TopicHit& h) {
        const std::size_t s = h.pos, e = h.pos + r.needle().size();
        for (const auto& [cs, ce] : claimed)
          if (s < ce && cs < e) return true;
        return false;
      });
    }
    if (generic) {
      for (auto& h : found) {
        std::size_t i = h.pos + r.needle().size();
        // substr throws when the start lies past the end of the text, hence the bound check.
        std::string_view rest = i <= source.size() ? ws::trim_start(source.substr(i)) : std::string_view{};
        if (rest.starts_with("[")) rest = ws::trim_start(rest.substr(1));
        // Only a quoted first argument, with or without a leading "[", counts as a name here:
        // .publish("a" and .subscribe(["a" keep their topic, .publish(name loses it and stays as a
        // nameless hit.
        if (rest.empty() || (rest[0] != '"' && rest[0] != '\'' && rest[0] != '`')) h.topic.reset();
      }
    }
    if (found.empty()) return;
    const bool resolver_in_play = resolver != nullptr && !generic && qt::may_have_expr(r.rule);
    std::vector<std::optional<std::pair<std::string, qt::TopicForm>>> topics;
    topics.reserve(found.size());
    for (const auto& h : found) topics.push_back(read_hit(h, resolver_in_play, r.framework));
    if (r.framework == QueueFramework::Asynq) {
      // Asynq topics that start with "/" are dropped. Walking from the back keeps the remaining
      // indexes valid, and both vectors are cut together because they are read by the same index.
      // This can leave the row without hits.
      for (std::size_t i = found.size(); i-- > 0;)
        if (topics[i] && topics[i]->first.starts_with("/")) {
          found.erase(found.begin() + static_cast<std::ptrdiff_t>(i));
          topics.erase(topics.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // Nameless hits claim their spans too. The claims are added after the whole row is filtered,
    // so a row does not compete with its own hits.
    for (const auto& h : found) claimed.emplace_back(h.pos, h.pos + r.needle().size());
    if (debug_enabled()) {
      std::vector<std::string_view> names;
      for (const auto& t : topics)
        if (t) names.push_back(t->first);
      if (!names.empty())
        debug(fmt::format("[queues] scan needle='{}' rule={} hits={} path={} topics={}", r.needle(),
                          qt::rule_text(r.rule), names.size(), path, fmt::join(names, ",")));
      if (is_symbol_rule(r.rule))
        for (auto n : names)
          debug(fmt::format("[queues] taskq rule={} symbol={} framework={} file={}", qt::rule_text(r.rule), n,
                            framework_name(r.framework), path));
    }
    std::vector<std::size_t> row_hits;
    bool any_topic = false;
    for (std::size_t i = 0; i < found.size(); ++i) {
      const auto& h = found[i];
      HitSpan span;
      if (topics[i]) {
        any_topic = true;
        const std::uint32_t line = anchor::line_of(source, h.pos);
        if (record_site(topics[i]->first, r.framework, Confidence::Medium, line, h.pos)) {
          fired_on(r.needle(), r.rule, r.framework, topics[i]->first);
          const QueueFramework f = r.framework;
          if (f == QueueFramework::Sqs || f == QueueFramework::Sns || f == QueueFramework::PubSub ||
              f == QueueFramework::AzureServiceBus)
            debug(fmt::format("[queues] cloud broker={} topic={} from={} file={}", framework_name(f),
                              topics[i]->first, qt::form_text(topics[i]->second), path));
        }
        const std::size_t site = site_of(topics[i]->first, r.framework);
        span.site = site;
        // Runs for each named hit, not just the one that created the site, because every call may
        // pass a different handler.
        if (cb_rule) push_row_callbacks(pending[site].id, handlers_at(source, h.pos, r.needle(), *cb_rule), row);
      }
      span.callback_rule = cb_rule;
      span.needle = r.needle();
      span.rule = &r.rule;
      span.framework = r.framework;
      span.start = h.pos;
      span.end = h.pos + r.needle().size();
      span.row = row;
      span.no_identity = std::holds_alternative<qt::rule::NoIdentity>(r.rule);
      span.has_expr = h.expr.has_value();
      row_hits.push_back(hits.size());
      hits.push_back(std::move(span));
    }
    // One named hit is enough to keep the row from being deferred. Its nameless hits remain in
    // hits, where a declaration can still bind them. pending.size() is noted now so that a tag can
    // later be sorted back to this point.
    if (!std::holds_alternative<qt::rule::NoIdentity>(r.rule) && !any_topic)
      deferred.push_back({cb_rule, std::move(row_hits), r.needle(), &r.rule, r.framework, row, pending.size()});
  }

  static bool overlaps(const HitSpan& a, const HitSpan& b) { return a.start < b.end && b.start < a.end; }

  // Gives nameless consumers the queue that the file declares, framework by framework. It has to
  // run after row_pass, which collects the consumers, and before deferred_pass, which would
  // otherwise tag them as unresolved.
  void bind_declared_queues(std::span<const PatternRow> rows) {
    struct Group {
      QueueFramework framework;
      std::vector<std::string> names;
      std::size_t unresolved = 0;
    };
    std::vector<Group> groups;
    for (const auto& r : rows) {
      auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.framework == r.framework; });
      if (g == groups.end()) {
        // The group is made even if the declaration's needle is absent, so nameless consumers of
        // that framework are still reported as unbound, with a count of 0.
        groups.push_back({r.framework, {}, 0});
        g = groups.end() - 1;
      }
      if (!has_row_needle(r) || !gate_ok(r)) continue;
      const bool in_play = resolver != nullptr && qt::may_have_expr(r.rule);
      for (const auto& h : qt::scan_guarded(source, r.needle(), r.rule, guard)) {
        auto t = read_hit(h, in_play, r.framework);
        // A declaration whose name cannot be read may be a second queue, so it is counted and
        // blocks binding. The same name declared twice counts as one.
        if (!t) ++g->unresolved;
        else if (std::find(g->names.begin(), g->names.end(), t->first) == g->names.end())
          g->names.push_back(std::move(t->first));
      }
    }
    for (const auto& g : groups) {
      std::vector<std::size_t> consumers;
      for (std::size_t i = 0; i < hits.size(); ++i) {
        const HitSpan& h = hits[i];
        if (h.framework != g.framework || h.site || h.no_identity) continue;
        // A nameless hit that overlaps a named one of the same framework is a second match on the
        // same code, so it is left for explain_hit rather than bound to the declared queue.
        bool covered = false;
        for (std::size_t j = 0; j < hits.size() && !covered; ++j)
          if (j != i && hits[j].framework == g.framework && overlaps(hits[j], h) &&
              (hits[j].site || hits[j].declared_site))
            covered = true;
        if (!covered) consumers.push_back(i);
      }
      if (consumers.empty()) continue;
      // With "jobs" as the only declared name, two nameless consumers both go to "jobs". With
      // "jobs" and "mail", or "jobs" and one unreadable name, neither is bound, since there is no
      // telling which queue is meant.
      if (g.names.size() == 1 && g.unresolved == 0) {
        std::vector<std::pair<std::string_view, std::size_t>> per_needle;
        for (std::size_t i : consumers) {
          HitSpan& h = hits[i];
          const std::uint32_t line = anchor::line_of(source, h.start);
          // The line and position are those of the consumer, not of the declaration. A declared
          // queue with no nameless consumer adds no site from this pass.
          if (record_site(g.names[0], g.framework, Confidence::Medium, line, h.start))
            fired_on(h.needle, *h.rule, g.framework, g.names[0]);
          const std::size_t site = site_of(g.names[0], g.framework);
          // This mark makes explain_hit answer Declare, which stops the hit from causing a tag.
          h.declared_site = site;
          if (h.callback_rule)
            push_row_callbacks(pending[site].id, handlers_at(source, h.start, h.needle, *h.callback_rule), h.row);
          auto it = std::find_if(per_needle.begin(), per_needle.end(), [&](auto& p) { return p.first == h.needle; });
          if (it == per_needle.end()) per_needle.emplace_back(h.needle, 1);
          else ++it->second;
        }
        for (const auto& [needle, n] : per_needle)
          debug(fmt::format("[queues] declare-bound queue={} framework={} consume='{}' consumes={} file={}",
                            g.names[0], framework_name(g.framework), needle, n, path));
      } else {
        debug(fmt::format("[queues] declare-unbound declared={} framework={} file={}",
                          g.names.size() + g.unresolved, framework_name(g.framework), path));
      }
    }
  }

  // Looks for a reason why a nameless hit needs no tag, strongest first: bound to a declaration,
  // overlapping a hit that has a site, overlapping a hit with no identity, or named elsewhere in
  // the file under the same framework. No result means the row gets a tag.
  std::optional<Explained> explain_hit(std::size_t hi, const std::vector<std::size_t>& candidates) const {
    if (hi >= hits.size()) return std::nullopt;
    const HitSpan& h = hits[hi];
    if (h.declared_site) return Explained{Explained::Declare, std::nullopt};
    bool nameless_overlap = false;
    for (std::size_t j = 0; j < hits.size(); ++j) {
      if (j == hi || hits[j].framework != h.framework || !overlaps(hits[j], h)) continue;
      if (hits[j].site) return Explained{Explained::Overlap, hits[j].site};
      if (hits[j].declared_site) return Explained{Explained::Overlap, hits[j].declared_site};
      // Only remembered, not returned, because a later overlapping hit may have a site, and that
      // answer also tells where the callbacks go.
      if (hits[j].no_identity) nameless_overlap = true;
    }
    if (nameless_overlap) return Explained{Explained::Overlap, std::nullopt};
    // An unread expression names a topic of its own that may differ from the known sites, so they
    // do not explain it. With one candidate the callbacks go there; with two or more the hit is
    // explained but has no site to bind to.
    if (!candidates.empty() && !h.has_expr)
      return Explained{Explained::Named, candidates.size() == 1 ? std::optional(candidates[0]) : std::nullopt};
    return std::nullopt;
  }

  void deferred_pass() {
    // Fixed before the loop adds tags, so an unresolved tag made for one row cannot serve as a
    // named candidate for the next.
    const std::size_t existing = pending.size();
    for (const auto& tag : deferred) {
      std::vector<std::size_t> candidates;
      for (std::size_t i = 0; i < existing; ++i)
        if (pending[i].framework == tag.framework) candidates.push_back(i);
      std::vector<std::optional<Explained>> why;
      // One unexplained hit is enough to tag the whole row.
      bool all = true;
      for (std::size_t hi : tag.hits) {
        why.push_back(explain_hit(hi, candidates));
        if (!why.back()) all = false;
      }
      // The Asynq filter in scan_row can leave a deferred row without hits, and hits.front() below
      // needs at least one.
      if (tag.hits.empty()) continue;
      if (!all) {
        const std::string topic =
            "unresolved:" + vesk_code_domain::path_text::ascii_lower(framework_name(tag.framework));
        const HitSpan& first = hits[tag.hits.front()];
        // Rows of one framework share a single tag, recorded at the first hit of each.
        // pending.back() is the new tag only when record_site returns true, so the order is set
        // inside this branch.
        if (record_site(topic, tag.framework, Confidence::Weak, anchor::line_of(source, first.start), first.start)) {
          pending.back().order = {tag.sites_before, 0, tag.row};
          fired_on(tag.needle, *tag.rule, tag.framework, topic);
        }
        const std::size_t site = site_of(topic, tag.framework);
        // Handlers of all the row's hits are bound to the tag, including hits that had an
        // explanation of their own.
        if (tag.callback_rule)
          for (std::size_t hi : tag.hits)
            push_row_callbacks(pending[site].id, handlers_at(source, hits[hi].start, tag.needle, *tag.callback_rule),
                               tag.row);
        continue;
      }
      std::size_t dropped = 0;
      std::vector<std::string_view> tags;
      for (std::size_t k = 0; k < tag.hits.size(); ++k) {
        // Safe to dereference because this point is reached only if every hit of the row was
        // explained.
        const Explained& e = *why[k];
        const std::string_view label =
            e.kind == Explained::Overlap ? "overlap" : e.kind == Explained::Named ? "named" : "declare";
        if (std::find(tags.begin(), tags.end(), label) == tags.end()) tags.push_back(label);
        // Handlers of declaration-bound hits were attached in bind_declared_queues already, so
        // they are neither bound again nor counted as dropped.
        if (e.kind == Explained::Declare || !tag.callback_rule) continue;
        auto handlers = handlers_at(source, hits[tag.hits[k]].start, tag.needle, *tag.callback_rule);
        if (e.site) push_row_callbacks(pending[*e.site].id, handlers, tag.row);
        else dropped += handlers.size();
      }
      debug(fmt::format("[queues] tag-suppressed needle='{}' framework={} side={} by={} file={}{}", tag.needle,
                        framework_name(tag.framework), side, fmt::join(tags, ","), path,
                        dropped > 0 ? fmt::format(" callbacks_dropped={}", dropped) : std::string()));
    }
  }

  // Puts sites and callbacks back in table order, since declared and deferred ones were added
  // late: a callback bound for row 2 in deferred_pass moves ahead of one from row 5. Sorting
  // breaks the stored positions in pending, and callback_rows is emptied, so nothing may be
  // recorded after this.
  void order() {
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b) { return a.order < b.order; });
    std::vector<std::size_t> idx(callbacks.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    // Indexes are sorted rather than the callbacks, because the sort key lives in the parallel
    // vector. The stable sort keeps callbacks of one row in the order they were found.
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t a, std::size_t b) { return callback_rows[a] < callback_rows[b]; });
    std::vector<ConsumerCallback> sorted;
    sorted.reserve(idx.size());
    for (std::size_t i : idx) sorted.push_back(std::move(callbacks[i]));
    callbacks = std::move(sorted);
    callback_rows.clear();
  }

  // Writes a node, a nav entry and a CONTAINS edge for each pending site, and an anchor per hit.
  // It moves the callbacks out, so it can be used once per scan.
  QueueNodes finish() {
    QueueNodes out;
    const std::string file = vesk_code_domain::endpoint::esc(path);
    // One slot shared by all message_type_at calls of this file, so what one call stores there is
    // at hand for the next.
    std::optional<std::vector<TypeCandidate>> file_types;
    for (const auto& p : pending) {
      std::string sites;
      for (std::size_t i = 0; i < p.lines.size(); ++i)
        sites += fmt::format("{}{{\"file\":\"{}\",\"line\":{}}}", i ? "," : "", file, p.lines[i]);
      std::vector<Cell> cells;
      // front() is the line of the first recorded hit; lines is not empty because record_site
      // creates each site with one line.
      cells.push_back(anchor::position_cell(path, p.lines.front()));
      cells.push_back(Cell{vesk_core::cell_type::CODE,
                           CellPayload::json(fmt::format("{{\"framework\":\"{}\",\"family\":\"{}\",\"sites\":[{}]}}",
                                                         framework_name(p.framework),
                                                         framework_family(p.framework), sites))});
      debug(fmt::format("[queues] position sites={} first_line={} qname={} file={}", p.lines.size(), p.lines.front(),
                        p.qname, path));
      if (auto mt = message_type_at(source, p.positions, &file_types)) {
        debug(fmt::format("[queues] msgtype type={} form={} window={} raw={}", mt->type, mt->form, mt->window,
                          mt->raw));
        cells.push_back(Cell{vesk_core::cell_type::MESSAGE_TYPE, CellPayload::json(message_type_cell(*mt))});
      }
      out.nodes.push_back(vesk_core::Node{p.id, repo, p.confidence, std::move(cells)});
      out.nav.record(p.id, p.topic, p.qname, kind, module);
      // The edge has Medium confidence even for an unresolved tag; the Weak mark sits on the node
      // alone.
      out.edges.push_back(vesk_core::Edge{module, p.id, vesk_core::edge_category::CONTAINS, Confidence::Medium, {}});
      // Uses hit_lines, not the capped lines, so a topic hit 20 times gets 20 anchors although its
      // node lists at most 16 sites.
      for (auto l : p.hit_lines) out.anchors.push_back({p.id, l});
    }
    out.callbacks = std::move(callbacks);
    return out;
  }
};

// Runs one side from start to finish. Without a shared Presence the scan uses its own; with an
// empty decl_rows the binding step is skipped and nameless hits go straight to deferred_pass.
QueueNodes emit_queue_nodes(std::string_view source, std::string_view path, vesk_core::NodeId module,
                            vesk_core::RepoId repo, std::span<const PatternRow> rows,
                            std::span<const PatternRow> decl_rows, vesk_core::NodeKindId kind,
                            std::string_view prefix, const Resolver* resolver, std::uint64_t& folded,
                            std::uint64_t& missed, Presence* shared = nullptr) {
  Scan s(source, path);
  if (shared) s.presence = shared;
  s.module = module;
  s.repo = repo;
  s.kind = kind;
  s.prefix = prefix;
  s.resolver = resolver;
  s.folded = &folded;
  s.missed = &missed;
  s.side = kind == vesk_core::node_kind::QUEUE_CONSUMER ? "consumer" : "producer";
  s.row_pass(rows);
  if (!decl_rows.empty()) s.bind_declared_queues(decl_rows);
  s.deferred_pass();
  s.order();
  // Read after all scanning, so hits dropped while reading declarations are counted too. Scans
  // with a resolver do not write this line.
  if (resolver == nullptr && s.guard.dropped() > 0)
    vesk_core::diag::diag_line(fmt::format("[code-guard] {} lang={} dropped={} path={}",
                                           kind == vesk_core::node_kind::QUEUE_CONSUMER ? "queue_consumer"
                                                                                        : "queue_producer",
                                           s.guard.lang(), s.guard.dropped(), path));
  return s.finish();
}

}  // namespace

namespace {

constexpr std::span<const PatternRow> kNoDeclarations;

QueueNodes consumer_side(std::string_view source, std::string_view path, vesk_core::NodeId module,
                         vesk_core::RepoId repo, const Resolver* resolver, std::uint64_t& folded, std::uint64_t& missed,
                         Presence* presence) {
  // The prefix keeps the sides apart in names and ids: topic "orders" becomes
  // "queue_consumer:orders" here and "queue_producer:orders" on the other side.
  return emit_queue_nodes(source, path, module, repo, consumer_rows(), declaration_rows(),
                          vesk_core::node_kind::QUEUE_CONSUMER, "queue_consumer:", resolver, folded, missed, presence);
}

QueueNodes producer_side(std::string_view source, std::string_view path, vesk_core::NodeId module,
                         vesk_core::RepoId repo, const Resolver* resolver, std::uint64_t& folded, std::uint64_t& missed,
                         Presence* presence) {
  return emit_queue_nodes(source, path, module, repo, producer_rows(), kNoDeclarations,
                          vesk_core::node_kind::QUEUE_PRODUCER, "queue_producer:", resolver, folded, missed, presence);
}

}  // namespace

QueueNodes extract_queue_consumer_nodes(std::string_view source, std::string_view path, vesk_core::NodeId module,
                                        vesk_core::RepoId repo) {
  // Placeholders to satisfy the signature; with a null resolver read_hit leaves both at zero.
  std::uint64_t f = 0, m = 0;
  return consumer_side(source, path, module, repo, nullptr, f, m, nullptr);
}

QueueNodes extract_queue_producer_nodes(std::string_view source, std::string_view path, vesk_core::NodeId module,
                                        vesk_core::RepoId repo) {
  std::uint64_t f = 0, m = 0;
  return producer_side(source, path, module, repo, nullptr, f, m, nullptr);
}

QueueSides extract_queue_sides(std::string_view source, std::string_view path, vesk_core::NodeId module,
                               vesk_core::RepoId repo) {
  std::uint64_t f = 0, m = 0;
  // The consumer side fills this and the producer side reuses it, so the text is searched for
  // needles and for gates at most once each.
  Presence presence;
  QueueSides out;
  out.consumers = consumer_side(source, path, module, repo, nullptr, f, m, &presence);
  out.producers = producer_side(source, path, module, repo, nullptr, f, m, &presence);
  return out;
}

// A cheap test before a scan with constants: false means no row that could hand an expression to
// the resolver would be read in this file.
bool may_fold_with_consts(std::string_view source, std::string_view path) {
  // The same tests a scan makes before it reads a row's hits (needle first:
  // one pass over the text, and gates only when a needle is there).
  Scan s(source, path);
  for (const std::span<const PatternRow> table : {consumer_rows(), producer_rows()})
    for (const PatternRow& r : table) {
      // Generic verb rows are left out because scan_row does not use the resolver for them.
      if (is_generic_verb_row(r.needle(), r.framework) || !qt::may_have_expr(r.rule)) continue;
      if (!s.has_row_needle(r)) continue;
      // A producer's ".delay(" row is read even with its gate closed.
      const bool delay_row = table.data() == producer_rows().data() && r.needle() == ".delay(";
      // The Python and import tests that scan_row applies to a closed gate are not repeated here,
      // so true means only that folding is possible, not that it will happen.
      if (delay_row || s.gate_ok(r)) return true;
    }
  // Declarations count too: bind_declared_queues resolves their expressions, and a name folded
  // there can bind consumers that would otherwise stay nameless.
  for (const PatternRow& r : declaration_rows())
    if (qt::may_have_expr(r.rule) && s.has_row_needle(r) && s.gate_ok(r)) return true;
  return false;
}

// Scans both sides with the resolver. folded and missed add up over the consumer, declaration and
// producer rows, and they count hits, so one expression used twice counts twice.
ConstFold extract_queue_nodes_with_consts(std::string_view source, std::string_view path, vesk_core::NodeId module,
                                          vesk_core::RepoId repo, const Resolver& resolver) {
  ConstFold out;
  Presence presence;
  out.consumers = consumer_side(source, path, module, repo, &resolver, out.folded, out.missed, &presence);
  out.producers = producer_side(source, path, module, repo, &resolver, out.folded, out.missed, &presence);
  // Copied into a string of its own, so the result does not depend on the caller's path staying
  // alive.
  out.path = std::string(path);
  return out;
}

}  // namespace vesk_code_extractors::queues
