#include "vesk/grammars/syntax.h"

#include <fmt/format.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "trees.h"
#include "vesk/grammars/kept_blocks.h"
#include "vesk/core/interrupt.h"
#include "vesk/core/json.h"
#include "vesk/core/mapped_pages.h"

// children.c, built with the runtime: the visible (or only the named)
// children of `node`, up to `cap` of them written to `out`; returns how many
// there are.
extern "C" std::uint32_t vesk_ts_visible_children(TSNode node, bool named_only, TSNode* out, std::uint32_t cap);
// children.c too: the walk behind walk_named_preorder, with the same flags.
extern "C" void vesk_ts_walk_named(TSNode root, const std::uint8_t* flags, std::uint32_t flag_count,
                                   void (*list)(void*, TSNode, TSNode), void* context);
// children.c too: ts_node_child_by_field_id, the same node at a fraction of the steps.
extern "C" TSNode vesk_ts_child_by_field_id(TSNode self, TSFieldId field_id);
// tables.c, built with the runtime: the span of a language's parse and lex tables.
extern "C" void vesk_ts_language_tables(const TSLanguage* language, std::uintptr_t* lo, std::uintptr_t* hi);
extern "C" const char* const* vesk_ts_symbol_names(const TSLanguage* language, std::uint32_t* count);
extern "C" void vesk_ts_walk_post_order_below(TSNode root, std::uint8_t (*step)(void*, TSNode, TSNode),
                                              void (*keep)(void*, TSNode, TSNode), void* context);
extern "C" void vesk_ts_walk_post_order_below_by(TSNode root, const std::uint8_t* steps, std::uint32_t step_count,
                                                 void (*keep)(void*, TSNode, TSNode), void* context);

namespace vesk_grammars {
namespace {

constexpr std::int64_t kNoOverride = -1;
std::atomic<std::int64_t> g_budget_override{kNoOverride};
thread_local ParseSpend tls_spend;

std::int64_t clock_ns(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A thread's CPU clock is a system call on every read (no fast user-space
// path exists for it, and on a virtual machine a call costs microseconds);
// the monotonic clock is read in user space.
std::int64_t thread_cpu_ns() { return clock_ns(CLOCK_THREAD_CPUTIME_ID); }
std::int64_t monotonic_ns() { return clock_ns(CLOCK_MONOTONIC); }

// Whether `wall_ns` of elapsed time leaves a thread's CPU time surely under
// `budget_ns`: a thread runs at most the whole while, and the two clocks'
// rates may differ by the time-keeping's slew (well under a part in a
// thousand), so a sixteenth is margin enough.
bool surely_within(std::int64_t wall_ns, std::int64_t budget_ns) { return wall_ns + wall_ns / 16 < budget_ns; }

// The whole source as one chunk, as ts_parser_parse_string reads it.
struct TextInput {
  std::string_view text;
  static const char* read(void* payload, std::uint32_t at, TSPoint, std::uint32_t* bytes_read) {
    const std::string_view t = static_cast<TextInput*>(payload)->text;
    if (at >= t.size()) {
      *bytes_read = 0;
      return "";
    }
    *bytes_read = static_cast<std::uint32_t>(t.size() - at);
    return t.data() + at;
  }
};

// Ends a parse that runs past its budget or meets an interrupt. The clocks
// are looked at on every fourth callback: a callback comes every hundred or so
// parse steps. The thread's CPU clock, which the budget is kept in, is read
// only once the time elapsed no longer shows the parse inside it (budgets are
// a second and more, so an ordinary parse never reads it).
struct Watch {
  std::int64_t start_ns = 0;
  std::int64_t start_wall_ns = 0;
  std::int64_t budget_ns = 0;
  std::uint64_t callbacks = 0;
  bool over = false;
  bool interrupted = false;

  static bool on_progress(TSParseState* state) {
    auto* w = static_cast<Watch*>(state->payload);
    ++w->callbacks;
    if (vesk_core::interrupt::check()) {
      w->interrupted = true;
      return true;
    }
    if (w->budget_ns > 0 && (w->callbacks & 3) != 0) return false;
    if (surely_within(monotonic_ns() - w->start_wall_ns, w->budget_ns)) return false;
    if (thread_cpu_ns() - w->start_ns > w->budget_ns) {
      w->over = true;
      return true;
    }
    return false;
  }
};

// A grammar's parse and lex tables, read all over by its first parse, are
// mapped in at once (once per grammar and process) rather than a fault per
// few pages: they lie together in the module's constants, between the lowest
// of them and the end of the highest.
void map_in_tables(const TSLanguage* l) {
  static std::mutex mu;
  static std::vector<const TSLanguage*> done;
  {
    const std::lock_guard lock(mu);
    if (std::find(done.begin(), done.end(), l) != done.end()) return;
    done.push_back(l);
  }
  std::uintptr_t lo = 0, hi = 0;
  vesk_ts_language_tables(l, &lo, &hi);
  // Tables far apart are not one grammar's block of constants: left alone.
  constexpr std::uintptr_t MOST = std::uintptr_t{8} << 20;
  if (hi <= lo || hi - lo > MOST) return;
  vesk_core::map_in_now(reinterpret_cast<const void*>(lo), hi - lo);
}

std::string describe_budget(std::int64_t budget_ns, std::size_t bytes) {
  return fmt::format("{} ms of CPU time for {} bytes", budget_ns / 1'000'000, bytes);
}

}  // namespace

std::expected<TreePtr, vesk_code_domain::ParseError> parse_source(std::string_view source, const TSLanguage* language) {
  using vesk_code_domain::ParseError;
  keep_runtime_blocks();
  // One parser per thread, kept between files: a fresh parser per file paid
  // for its stack, lexer and subtree pool again and first-touched new heap
  // for them each time. A parse that was halted leaves resumable state behind,
  // so the parser is reset before it is handed out again.
  thread_local std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser(ts_parser_new(), ts_parser_delete);
  const bool switched = parser && ts_parser_language(parser.get()) != language;
  if (!parser || (switched && !ts_parser_set_language(parser.get(), language)))
    return std::unexpected(ParseError::language_init(
        fmt::format("Incompatible language version {}. Expected minimum {}, maximum {}",
                    ts_language_abi_version(language), TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION,
                    TREE_SITTER_LANGUAGE_VERSION)));
  // Read only once the runtime took the language: its layout is then known.
  if (switched) map_in_tables(language);
  // The runtime addresses text with 32-bit offsets.
  if (source.size() > UINT32_MAX) return std::unexpected(ParseError::no_tree());
  Watch watch;
  watch.start_ns = thread_cpu_ns();
  watch.start_wall_ns = monotonic_ns();
  const std::int64_t forced = g_budget_override.load(std::memory_order_relaxed);
  watch.budget_ns = forced != kNoOverride ? forced : parse_budget_ns(source.size());
  TextInput text{source};
  const TSInput input{&text, &TextInput::read, TSInputEncodingUTF8, nullptr};
  const TSParseOptions options{&watch, &Watch::on_progress};
  TreePtr tree(register_tree(ts_parser_parse_with_options(parser.get(), nullptr, input, options)), release_tree);
  if (!tree) ts_parser_reset(parser.get());
  tls_spend = ParseSpend{watch.callbacks, thread_cpu_ns() - watch.start_ns, watch.budget_ns};
  if (watch.interrupted) return std::unexpected(ParseError::interrupted());
  if (watch.over) return std::unexpected(ParseError::over_budget(describe_budget(watch.budget_ns, source.size())));
  if (!tree) return std::unexpected(ParseError::no_tree());
  return tree;
}

std::expected<TreePtr, vesk_code_domain::ParseError> parse_source_repaired(std::string_view source,
                                                                           const TSLanguage* language,
                                                                           SourceRepair repair, std::string* read_from) {
  if (read_from) read_from->clear();
  auto parsed = parse_source(source, language);
  if (!parsed || !repair) return parsed;
  const TSNode root = ts_tree_root_node(parsed->get());
  if (!ts_node_has_error(root)) return parsed;
  std::optional<std::string> rewritten = repair(source, root);
  if (!rewritten || rewritten->size() != source.size()) return parsed;
  auto again = parse_source(*rewritten, language);
  if (!again) return parsed;
  const TSNode again_root = ts_tree_root_node(again->get());
  if (ts_node_has_error(again_root) && error_weight(again_root) >= error_weight(root)) return parsed;
  if (read_from) *read_from = std::move(*rewritten);
  return again;
}

void blank_spans(std::string& text, std::span<const std::pair<std::uint32_t, std::uint32_t>> spans) {
  for (const auto& [from, to] : spans)
    for (std::uint32_t b = from; b < to && b < text.size(); ++b)
      if (text[b] != '\n' && text[b] != '\r') text[b] = ' ';
}

std::uint64_t error_weight(TSNode root) {
  std::uint64_t weight = 0;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  while (true) {
    const TSNode n = ts_tree_cursor_current_node(&cursor);
    bool descend = false;
    if (ts_node_is_error(n)) {
      const std::uint32_t start = ts_node_start_byte(n), end = ts_node_end_byte(n);
      weight += end > start ? end - start : 0;
    } else {
      if (ts_node_is_missing(n)) ++weight;
      descend = ts_node_has_error(n);
    }
    if (descend && ts_tree_cursor_goto_first_child(&cursor)) continue;
    bool moved = false;
    while (!moved) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        moved = true;
      } else if (!ts_tree_cursor_goto_parent(&cursor)) {
        break;
      }
    }
    if (!moved) break;
  }
  ts_tree_cursor_delete(&cursor);
  return weight;
}

std::optional<std::uint32_t> first_error_row(TSNode root, std::span<const TSNode> excused) {
  if (ts_node_is_null(root) || !ts_node_has_error(root)) return std::nullopt;
  // Pre-order through the subtrees that hold an error. A subtree can carry an
  // error cost with no error node to show for it (a grammar's hidden
  // recovery): then the search goes on past it.
  // Looked up by node identity: a file may excuse many places.
  std::unordered_set<const void*> skip;
  for (const TSNode e : excused) skip.insert(e.id);
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (!skip.empty() && skip.contains(n.id)) continue;
    if (ts_node_is_error(n) || ts_node_is_missing(n)) return ts_node_start_point(n).row;
    const std::uint32_t count = ts_node_child_count(n);
    const std::size_t mark = stack.size();
    TSTreeCursor cursor = ts_tree_cursor_new(n);
    if (count > 0 && ts_tree_cursor_goto_first_child(&cursor)) {
      do {
        const TSNode c = ts_tree_cursor_current_node(&cursor);
        if (ts_node_has_error(c) || ts_node_is_missing(c)) stack.push_back(c);
      } while (ts_tree_cursor_goto_next_sibling(&cursor));
    }
    ts_tree_cursor_delete(&cursor);
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  }
  return std::nullopt;
}

std::int64_t parse_budget_ns(std::size_t bytes) {
  const std::int64_t per = kBudgetPerByteNs;
  const std::int64_t cap = (INT64_MAX - kBudgetBaseNs) / per;
  return kBudgetBaseNs + std::min<std::int64_t>(static_cast<std::int64_t>(std::min<std::size_t>(bytes, INT64_MAX)), cap) * per;
}

ParseSpend last_parse_spend() { return tls_spend; }

void override_parse_budget(std::optional<std::int64_t> budget_ns) {
  g_budget_override.store(budget_ns ? std::max<std::int64_t>(*budget_ns, 0) : kNoOverride, std::memory_order_relaxed);
}

namespace {

// One cursor per thread, moved to each node asked about: a fresh cursor costs
// an allocation and a release, and these readers run for most nodes of every
// tree. Nothing called while a cursor is in use reaches back here.
struct ThreadCursor {
  TSTreeCursor cursor{};
  bool live = false;
  ~ThreadCursor() {
    if (live) ts_tree_cursor_delete(&cursor);
  }
  TSTreeCursor& at(TSNode n) {
    if (!live) {
      cursor = ts_tree_cursor_new(n);
      live = true;
    } else {
      ts_tree_cursor_reset(&cursor, n);
    }
    return cursor;
  }
};

TSTreeCursor& cursor_at(TSNode n) {
  thread_local ThreadCursor slot;
  return slot.at(n);
}

}  // namespace

void SymbolCodes::fill(const TSLanguage* lang) {
  std::uint32_t count = 0;
  const char* const* names = vesk_ts_symbol_names(lang, &count);
  codes_.resize(count);
  for (std::size_t sym = 0; sym < count; ++sym) codes_[sym] = names[sym] != nullptr ? code_of_(names[sym]) : 0;
  language_ = lang;
}

namespace {

// A grammar's field names by id, each measured once. The runtime's own
// lookup compares the name with every field name byte by byte; here a name
// is compared only with those of its length. Only a name the recent cache
// below misses comes here (a few dozen a process), so a list read in order
// serves as well as a hash table and costs one allocation, not one a field,
// to make: a fresh process makes one per grammar it parses.
struct GrammarFieldIds {
  const TSLanguage* language = nullptr;
  std::vector<std::string_view> names;  // by id, from 1
};

TSFieldId grammar_field_id_by_table(const TSLanguage* language, std::string_view name);

TSFieldId grammar_field_id(const TSLanguage* language, std::string_view name) {
  // Callers pass the same few literals again and again: a small cache by the
  // name's address answers them. A hit is confirmed against the grammar's own
  // field name, so a reused buffer with other text falls through to the table.
  struct Recent {
    const TSLanguage* language = nullptr;
    const char* data = nullptr;
    std::size_t size = 0;
    TSFieldId id = 0;
  };
  thread_local std::array<Recent, 64> recent{};
  Recent& r = recent[(reinterpret_cast<std::uintptr_t>(name.data()) >> 3 ^ name.size()) & 63];
  if (r.language == language && r.data == name.data() && r.size == name.size()) {
    const char* known = ts_language_field_name_for_id(language, r.id);
    if (known != nullptr && std::memcmp(known, name.data(), name.size()) == 0 && known[name.size()] == '\0')
      return r.id;
  }
  const TSFieldId id = grammar_field_id_by_table(language, name);
  // Unknown names (id 0) have no grammar name to confirm a hit against.
  if (id != 0) r = Recent{language, name.data(), name.size(), id};
  return id;
}

TSFieldId grammar_field_id_by_table(const TSLanguage* language, std::string_view name) {
  // One table per grammar and thread, so no lookup takes a lock.
  thread_local std::vector<std::unique_ptr<GrammarFieldIds>> tables;
  thread_local GrammarFieldIds* last = nullptr;
  if (last == nullptr || last->language != language) {
    last = nullptr;
    for (const auto& t : tables)
      if (t->language == language) last = t.get();
    if (last == nullptr) {
      auto table = std::make_unique<GrammarFieldIds>();
      table->language = language;
      const std::uint32_t count = ts_language_field_count(language);
      table->names.resize(std::size_t{count} + 1);
      for (std::uint32_t id = 1; id <= count; ++id)
        if (const char* field_name = ts_language_field_name_for_id(language, static_cast<TSFieldId>(id)))
          table->names[id] = field_name;
      last = tables.emplace_back(std::move(table)).get();
    }
  }
  // The first id of that name, as the runtime's own lookup answers.
  const std::vector<std::string_view>& names = last->names;
  for (std::size_t id = 1; id < names.size(); ++id)
    if (names[id] == name) return static_cast<TSFieldId>(id);
  return TSFieldId{0};
}

}  // namespace

TSNode field(TSNode n, std::string_view name) {
  if (ts_node_is_null(n)) return n;
  // A name holding a zero byte is left to the runtime's own comparison.
  if (name.find('\0') != std::string_view::npos)
    return ts_node_child_by_field_name(n, name.data(), static_cast<std::uint32_t>(name.size()));
  return vesk_ts_child_by_field_id(n, grammar_field_id(ts_node_language(n), name));
}

std::vector<TSNode> children_by_field(TSNode n, std::string_view name) {
  std::vector<TSNode> out;
  if (ts_node_is_null(n)) return out;
  // A name the grammar has no field for (a zero byte in it included) has no children.
  const TSFieldId want = name.find('\0') == std::string_view::npos ? grammar_field_id(ts_node_language(n), name) : 0;
  if (want == 0) return out;
  TSTreeCursor& c = cursor_at(n);
  if (ts_tree_cursor_goto_first_child(&c)) {
    do {
      if (ts_tree_cursor_current_field_id(&c) == want) out.push_back(ts_tree_cursor_current_node(&c));
    } while (ts_tree_cursor_goto_next_sibling(&c));
  }
  return out;
}

std::vector<TSNode> named_children(TSNode n) {
  std::vector<TSNode> out;
  if (ts_node_is_null(n)) return out;
  out.reserve(ts_node_named_child_count(n));
  append_named_children(n, out);
  return out;
}

void append_named_children(TSNode n, std::vector<TSNode>& out) {
  if (ts_node_is_null(n)) return;
  append_visible_children(n, true, out);
}

void append_visible_children(TSNode n, bool named_only, std::vector<TSNode>& out) {
  if (ts_node_is_null(n)) return;
  const std::uint32_t count = named_only ? ts_node_named_child_count(n) : ts_node_child_count(n);
  if (count == 0) return;
  const std::size_t at = out.size();
  out.resize(at + count);
  std::uint32_t got = vesk_ts_visible_children(n, named_only, out.data() + at, count);
  // The runtime's counts and its children agree; should they ever not, the
  // list is read again into the room it asked for.
  if (got > count) {
    out.resize(at + got);
    got = vesk_ts_visible_children(n, named_only, out.data() + at, got);
  }
  out.resize(at + got);
}

void walk_named_preorder(TSNode root, std::span<const std::uint8_t> flags, void (*list)(void*, TSNode, TSNode),
                         void* context) {
  if (ts_node_is_null(root)) return;
  vesk_ts_walk_named(root, flags.data(), static_cast<std::uint32_t>(std::min<std::size_t>(flags.size(), UINT32_MAX)),
                     list, context);
}

void walk_post_order_below(TSNode root, std::uint8_t (*step)(void*, TSNode, TSNode),
                           void (*keep)(void*, TSNode, TSNode), void* context) {
  if (ts_node_is_null(root)) return;
  vesk_ts_walk_post_order_below(root, step, keep, context);
}

void walk_post_order_below_by(TSNode root, std::span<const std::uint8_t> steps, void (*keep)(void*, TSNode, TSNode),
                              void* context) {
  if (ts_node_is_null(root)) return;
  vesk_ts_walk_post_order_below_by(
      root, steps.data(), static_cast<std::uint32_t>(std::min<std::size_t>(steps.size(), UINT32_MAX)), keep, context);
}

void append_named_children_reversed(TSNode n, std::vector<TSNode>& out) {
  const std::size_t mark = out.size();
  append_named_children(n, out);
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(mark), out.end());
}

std::vector<TSNode> named_children_through_errors(TSNode n) {
  std::vector<TSNode> out;
  std::vector<TSNode> stack;  // pending nodes, the next one last
  const std::vector<TSNode> top = named_children(n);
  stack.assign(top.rbegin(), top.rend());
  while (!stack.empty()) {
    const TSNode c = stack.back();
    stack.pop_back();
    if (!ts_node_is_error(c)) {
      out.push_back(c);
      continue;
    }
    const std::vector<TSNode> inner = named_children(c);
    stack.insert(stack.end(), inner.rbegin(), inner.rend());
  }
  return out;
}

std::string_view text(TSNode n, std::string_view source) {
  if (ts_node_is_null(n)) return {};
  const std::uint32_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
  if (s > e || e > source.size()) return {};
  const std::string_view bytes = source.substr(s, e - s);
  return vesk_core::json::is_valid_utf8(bytes) ? bytes : std::string_view{};
}

std::string_view receiver_text(TSNode n, std::string_view source) {
  if (ts_node_is_null(n) || ts_node_end_byte(n) - ts_node_start_byte(n) > MAX_RECEIVER_BYTES) return {};
  return text(n, source);
}

TSNode FirstOfKind::in(TSNode node) {
  if (ts_node_is_null(node)) return node;
  struct Frame {
    TSNode n;
    std::vector<TSNode> children;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  auto enter = [&](TSNode n) {
    if (first_.contains(n.id)) return;
    if (kind_ == ts_node_type(n))
      first_.emplace(n.id, n);
    else
      stack.push_back({n, named_children(n), 0});
  };
  enter(node);
  while (!stack.empty()) {
    if (stack.back().next < stack.back().children.size()) {
      const TSNode c = stack.back().children[stack.back().next++];
      enter(c);
      continue;
    }
    // Children done: the first of their answers, in order.
    TSNode found{};
    for (TSNode c : stack.back().children)
      if (const TSNode hit = first_.at(c.id); !ts_node_is_null(hit)) {
        found = hit;
        break;
      }
    first_.emplace(stack.back().n.id, found);
    stack.pop_back();
  }
  return first_.at(node.id);
}

}  // namespace vesk_grammars
