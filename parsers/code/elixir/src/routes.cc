// Phoenix-style router routes, found by a scan of the code's words, and HTTP
// client calls (HTTPoison, Tesla, Finch, Req) inside function clauses.
#include <fmt/format.h>

#include <array>
#include <set>

#include "state.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/elixir_text.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/local_module_index.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"

namespace vesk_parser_elixir {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace ep = vesk_code_domain::endpoint;
using vesk_core::CellPayload;

namespace {

constexpr std::size_t NPOS = std::string_view::npos;
constexpr std::string_view PLACEHOLDER = "${\xE2\x80\xA6}";
constexpr std::size_t MAX_SCOPE_DEPTH = 32;
// Quoted texts longer than this are no route or scope paths, and a route
// whose joined path would be longer is dropped: every hit then costs a
// bounded amount however far the closing quote lies.
constexpr std::size_t MAX_QUOTED = 1024;
constexpr std::size_t MAX_ROUTE_PATH = 4096;

bool ident_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool alpha_byte(char c) { return std::isalpha(static_cast<unsigned char>(c)); }

// Searches over the source that remember their last answer, so that many
// words sharing one far quote or line end cost one scan in total.
class TextMemo {
 public:
  explicit TextMemo(std::string_view text) : text_(text) {}

  // The first byte `c` at or after `from`, or NPOS.
  std::size_t next_quote(std::size_t from) { return next(from, '"', quote_); }
  std::size_t next_newline(std::size_t from) { return next(from, '\n', newline_); }

  // The quote closing the string opened at `open` (a backslash skips the
  // byte after it), or NPOS. A quote inside the last scanned string was
  // escaped there, so a scan from it reads the same bytes to the same end.
  std::size_t closing_quote(std::size_t open) {
    if (close_from_ != NPOS && open >= close_from_ && (close_at_ == NPOS || open < close_at_)) return close_at_;
    close_from_ = open;
    close_at_ = NPOS;
    for (std::size_t i = open + 1; i < text_.size(); ++i) {
      if (text_[i] == '\\') {
        ++i;
        continue;
      }
      if (text_[i] == '"') {
        close_at_ = i;
        break;
      }
    }
    return close_at_;
  }

  // The start of the last `:name` candidate on the line ending at `line_end`
  // (exclusive), at or after `from`; NPOS when there is none.
  std::size_t last_atom(std::size_t from, std::size_t line_end) {
    if (line_end != atom_line_end_) {
      atom_line_end_ = line_end;
      atom_at_ = NPOS;
      for (std::size_t i = line_end; i-- > 0;) {
        if (text_[i] == '\n') break;
        if (text_[i] == ':' && i + 1 < line_end && ident_byte(text_[i + 1])) {
          atom_at_ = i;
          break;
        }
      }
    }
    return atom_at_ != NPOS && atom_at_ >= from ? atom_at_ : NPOS;
  }

 private:
  struct Memo {
    std::size_t from = NPOS, at = NPOS;
  };
  std::size_t next(std::size_t from, char c, Memo& m) {
    if (m.from != NPOS && from >= m.from && (m.at == NPOS || from <= m.at)) return m.at;
    m.from = from;
    const std::size_t at = text_.find(c, from);
    m.at = at;
    return at;
  }
  std::string_view text_;
  Memo quote_, newline_;
  std::size_t close_from_ = NPOS, close_at_ = NPOS;
  std::size_t atom_line_end_ = NPOS, atom_at_ = NPOS;
};

// The content of the first double-quoted string starting at `from` on its
// line (the closing quote may lie on a later line).
std::optional<std::string_view> first_quoted(std::string_view text, std::size_t from, TextMemo& memo) {
  const std::size_t q = memo.next_quote(from);
  if (q == NPOS) return std::nullopt;
  const std::size_t nl = memo.next_newline(from);
  if (nl != NPOS && nl < q) return std::nullopt;
  const std::size_t close = memo.closing_quote(q);
  if (close == NPOS || close - q - 1 > MAX_QUOTED) return std::nullopt;
  return text.substr(q + 1, close - q - 1);
}

// Where the first double-quoted string of the line at `from` closes, and
// where the line ends; false when the line holds no string closed on it.
bool after_first_string(std::string_view text, std::size_t from, TextMemo& memo, std::size_t& close,
                        std::size_t& line_end) {
  const std::size_t nl = memo.next_newline(from);
  line_end = nl == NPOS ? text.size() : nl;
  const std::size_t q = memo.next_quote(from);
  if (q == NPOS || q >= line_end) return false;
  close = memo.closing_quote(q);
  return close != NPOS && close < line_end;
}

// The last `:action` on the route's line, after the line's first string.
std::optional<std::string_view> route_action(std::string_view text, std::size_t from, TextMemo& memo) {
  std::size_t close = 0, line_end = 0;
  if (!after_first_string(text, from, memo, close, line_end)) return std::nullopt;
  const std::size_t colon = memo.last_atom(close + 1, line_end);
  if (colon == NPOS) return std::nullopt;
  std::size_t end = colon + 1;
  while (end < line_end && ident_byte(text[end])) ++end;
  return text.substr(colon + 1, end - colon - 1);
}

// A module alias written at `at` (after blanks and one comma): `AppWeb`,
// `Admin.Users`; its end is set past it.
std::optional<std::string_view> alias_at(std::string_view text, std::size_t at, std::size_t line_end,
                                         std::size_t& end) {
  bool comma = false;
  while (at < line_end && (text[at] == ' ' || text[at] == '\t' || (!comma && text[at] == ','))) {
    comma = comma || text[at] == ',';
    ++at;
  }
  if (!comma || at >= line_end || !(text[at] >= 'A' && text[at] <= 'Z')) return std::nullopt;
  std::size_t e = at;
  while (e < line_end && (ident_byte(text[e]) || (text[e] == '.' && e + 1 < line_end && text[e + 1] >= 'A' &&
                                                  text[e + 1] <= 'Z')))
    ++e;
  end = e;
  return text.substr(at, e - at);
}

// The controller a route line names after its quoted path and the action
// atom right after it (`get "/tickets", TicketController, :index`; the
// action stays unread when no atom follows the controller).
struct Controller {
  std::string_view name;
  std::optional<std::string_view> action;
};
std::optional<Controller> route_controller(std::string_view text, std::size_t from, TextMemo& memo) {
  std::size_t close = 0, line_end = 0;
  if (!after_first_string(text, from, memo, close, line_end)) return std::nullopt;
  std::size_t end = 0;
  const auto name = alias_at(text, close + 1, line_end, end);
  if (!name) return std::nullopt;
  Controller out{*name, std::nullopt};
  std::size_t a = end;
  while (a < line_end && (text[a] == ' ' || text[a] == '\t')) ++a;
  if (a < line_end && text[a] == ',') ++a;
  while (a < line_end && (text[a] == ' ' || text[a] == '\t')) ++a;
  if (a + 1 < line_end && text[a] == ':' && (alpha_byte(text[a + 1]) || text[a + 1] == '_')) {
    std::size_t e = a + 1;
    while (e < line_end && ident_byte(text[e])) ++e;
    out.action = text.substr(a + 1, e - a - 1);
  }
  return out;
}

std::optional<std::string_view> router_verb(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> VERBS = {
      {{"get", "GET"}, {"post", "POST"}, {"put", "PUT"}, {"patch", "PATCH"},
       {"delete", "DELETE"}, {"head", "HEAD"}, {"options", "OPTIONS"}}};
  for (const auto& [w, m] : VERBS)
    if (w == word) return m;
  return std::nullopt;
}

void emit_phoenix_route(std::string_view method, const std::string& path, std::optional<std::string_view> action,
                        std::optional<std::string> controller, std::uint32_t line, const FileCtx& fc,
                        ElixirParseState& st) {
  const std::string qname = fmt::format("{} {}", method, path);
  const NodeId id = code_id(fc.repo, nk::ROUTE, qname);
  // The route's file and line: the router declares it there.
  st.nodes.push_back({id, fc.repo, Confidence::Medium,
                      {Cell{ck::ROUTE_METHOD, CellPayload::text(std::string(method))},
                       Cell{ck::POSITION, CellPayload::json(vesk_doc::position_json_rows(fc.path, line, line))}}});
  st.nav.record(id, qname, qname, nk::ROUTE);
  if (!action || action->empty()) return;
  std::string name = vesk_code_domain::snapshots::redact_untrusted(*action).text;
  // `get "/tickets", TicketController, :index` under `scope "/api", AppWeb`:
  // the action of the controller module the scopes' aliases name.
  if (controller && !controller->empty())
    st.refs.push_back({id, fc.file_node, cq::Attribute{std::move(*controller), std::move(name)}, ec::HANDLED_BY, line});
  else
    st.refs.push_back({id, fc.file_node, cq::Bare{std::move(name)}, ec::HANDLED_BY, line});
}

std::optional<std::string> http_verb(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  while (!t.empty() && t.front() == ':') t.remove_prefix(1);
  while (!t.empty() && (t.back() == '?' || t.back() == '!')) t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  std::string up(t);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view m : {"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE", "OPTIONS"})
    if (up == m) return up;
  return std::nullopt;
}

struct UrlText {
  std::string text;
  bool interpolated = false;
};

UrlText string_text(TSNode str, std::string_view source) {
  UrlText out;
  for (TSNode c : named_children(str)) {
    if (is(c, "interpolation")) {
      out.text += PLACEHOLDER;
      out.interpolated = true;
    } else {
      out.text += text_of(c, source);
    }
  }
  return out;
}

std::optional<UrlText> first_string_arg(TSNode args, std::string_view source) {
  for (TSNode c : named_children(args))
    if (is(c, "string")) return string_text(c, source);
  return std::nullopt;
}

bool client_library(std::string_view receiver) {
  const std::string_view head = receiver.substr(0, receiver.find('.'));
  return head == "HTTPoison" || head == "Tesla" || head == "Finch" || head == "Req";
}

std::string_view trim_key(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  while (!t.empty() && t.back() == ':') t.remove_suffix(1);
  return t;
}

struct Candidate {
  std::string method;
  UrlText url;
};

std::optional<Candidate> client_call_candidate(TSNode call, std::string_view source) {
  const TSNode target = field(call, "target");
  if (!is(target, "dot")) return std::nullopt;
  const TSNode left = field(target, "left"), right = field(target, "right");
  if (!present(left) || !present(right) || !client_library(text_of(left, source))) return std::nullopt;
  const TSNode args = find_args(call);
  if (!present(args)) return std::nullopt;
  if (text_of(right, source) == "build") {
    std::optional<std::string> method;
    for (TSNode c : named_children(args))
      if (is(c, "atom")) {
        method = http_verb(text_of(c, source));
        break;
      }
    if (!method) return std::nullopt;
    auto url = first_string_arg(args, source);
    if (!url) return std::nullopt;
    return Candidate{std::move(*method), std::move(*url)};
  }
  auto method = http_verb(text_of(right, source));
  if (!method) return std::nullopt;
  if (auto url = first_string_arg(args, source)) return Candidate{std::move(*method), std::move(*url)};
  for (TSNode kw : named_children(args)) {
    if (!is(kw, "keywords")) continue;
    for (TSNode pair : named_children(kw)) {
      const TSNode key = field(pair, "key"), value = field(pair, "value");
      if (!present(key) || !is(value, "string")) continue;
      if (trim_key(text_of(key, source)) == "url") return Candidate{std::move(*method), string_text(value, source)};
    }
  }
  return std::nullopt;
}

}  // namespace

void scan_router(const FileCtx& fc, ElixirParseState& st) {
  const std::string_view text = fc.source;
  if (text.empty()) return;
  TextMemo memo(text);
  // One entry per open block, true for a scope: every block-opening `do`
  // (and `fn`) pushes one and the next `end` pops it, so a nested block never
  // closes the scope around it. The open scopes' paths sit apart, so joining
  // a route's path costs the scope depth, not the block depth; scopes nested
  // deeper than MAX_SCOPE_DEPTH count as plain blocks.
  std::vector<bool> blocks;
  std::optional<std::string_view> pending_scope;
  std::string pending_alias;  // the alias the pending scope names
  std::vector<std::string> scopes;
  std::vector<std::string> scope_aliases;  // per open scope: its alias, or empty
  std::size_t scope_bytes = 0;
  // Bumped whenever the open scopes change: several verbs before one quoted
  // path under the same scopes name one route each, computed once.
  std::uint64_t scope_version = 0;
  auto open_block = [&](std::optional<std::string_view> scope) {
    const bool is_scope = scope && scopes.size() < MAX_SCOPE_DEPTH;
    if (is_scope) {
      scope_aliases.push_back(pending_alias);
      scopes.push_back(vesk_code_domain::snapshots::redact_untrusted(*scope).text);
      scope_bytes += scopes.back().size();
      ++scope_version;
    }
    blocks.push_back(is_scope);
  };
  std::size_t last_quote = NPOS;
  std::uint64_t last_version = 0;
  std::set<std::string_view> last_methods;
  // The joined path of a route hit, or nothing when it is too long or this
  // method already took this quoted path under the same scopes.
  auto route_path = [&](std::string_view method, std::string_view raw) -> std::optional<std::string> {
    const std::size_t quote = static_cast<std::size_t>(raw.data() - text.data());
    if (quote != last_quote || scope_version != last_version) {
      last_quote = quote;
      last_version = scope_version;
      last_methods.clear();
    }
    if (!last_methods.insert(method).second) return std::nullopt;
    if (scope_bytes + raw.size() > MAX_ROUTE_PATH) return std::nullopt;
    return ep::join_scope(std::span<const std::string>(scopes), vesk_code_domain::snapshots::redact_untrusted(raw).text);
  };
  std::set<std::string, std::less<>> emitted;
  std::size_t line_at = 0;
  std::uint32_t line = 0;
  // The controller module a route names, under the open scopes' aliases.
  auto controller_of = [&](std::string_view written) -> std::optional<std::string> {
    std::string full;
    for (const std::string& a : scope_aliases) {
      if (a.empty()) continue;
      if (!full.empty()) full.push_back('.');
      full.append(a);
    }
    if (!full.empty()) full.push_back('.');
    full.append(vesk_code_domain::snapshots::redact_untrusted(written).text);
    return full;
  };
  auto emit = [&](std::string_view method, const std::string& path, std::optional<std::string_view> action,
                  std::optional<std::string> controller, std::size_t at) {
    std::string key = fmt::format("{} {}", method, path);
    if (!emitted.insert(std::move(key)).second) return;
    // Routes come in text order: count newlines from the previous one only.
    line += vesk_code_domain::line_of(text.substr(line_at), at - line_at);
    line_at = at;
    emit_phoenix_route(method, path, action, std::move(controller), line, fc, st);
  };
  // Words are read from a copy with comments, strings, heredocs and sigils
  // blanked, so `get "/x"` in a `@doc` is no route; the route's own quoted
  // path and action are read from the source at the same offsets.
  const std::string blanked = vesk_code_domain::elixir_text::blank_non_code(text);
  const std::string_view code = blanked;
  std::size_t i = 0;
  while (i < code.size()) {
    const char c = code[i];
    const bool starts = (alpha_byte(c) || c == '_') &&
                        (i == 0 || !(ident_byte(code[i - 1]) || code[i - 1] == ':' || code[i - 1] == '.'));
    if (!starts) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < code.size() && ident_byte(code[end])) ++end;
    const std::string_view word = code.substr(i, end - i);
    const std::size_t at = i;
    i = end;
    if (word == "end") {
      if (!blocks.empty()) {
        if (blocks.back()) {
          scope_bytes -= scopes.back().size();
          scopes.pop_back();
          scope_aliases.pop_back();
          ++scope_version;
        }
        blocks.pop_back();
      }
      pending_scope.reset();
    } else if (word == "do") {
      if (end < code.size() && code[end] == ':') {
        pending_scope.reset();
        continue;
      }
      open_block(pending_scope);
      pending_scope.reset();
    } else if (word == "fn") {
      open_block(std::nullopt);
    } else if (word == "scope") {
      pending_scope = first_quoted(text, end, memo).value_or(std::string_view{});
      pending_alias.clear();
      if (auto alias = route_controller(text, end, memo))
        pending_alias = vesk_code_domain::snapshots::redact_untrusted(alias->name).text;
    } else if (auto method = router_verb(word)) {
      auto raw = first_quoted(text, end, memo);
      if (!raw) continue;
      if (auto path = route_path(*method, *raw)) {
        // With a controller, its action is the atom after it (`, :home, as:
        // :root` is the action home); else the line's last atom.
        const auto controller = route_controller(text, end, memo);
        if (controller && controller->action)
          emit(*method, *path, controller->action, controller_of(controller->name), at);
        else
          emit(*method, *path, route_action(text, end, memo), std::nullopt, at);
      }
    } else if (word == "resources") {
      auto raw = first_quoted(text, end, memo);
      if (!raw) continue;
      if (auto path = route_path("resources", *raw))
        for (std::string_view m : {"GET", "POST", "PUT", "PATCH", "DELETE"}) emit(m, *path, std::nullopt, std::nullopt, at);
    }
  }
}

void client_walk(TSNode clause, NodeId function, const FileCtx& fc, ElixirParseState& st) {
  std::uint64_t count = 0;
  std::vector<TSNode> stack{clause};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "call"))
      if (auto cand = client_call_candidate(n, fc.source)) {
        if (auto path = ep::url_to_path(cand->url.text)) {
          const TSPoint p = ts_node_start_point(n);
          ep::ClientEndpoint ce{cand->method,
                                std::string(*path),
                                std::string(fc.path),
                                std::uint64_t{p.row} + 1,
                                std::uint64_t{p.column} + 1,
                                cand->url.interpolated ? Confidence::Medium : Confidence::Strong};
          ep::push_client_endpoint(fc.repo, ce, function, st.nodes, st.edges, st.nav, st.endpoint_ids);
          ep::cite_call_site(st.edges.back(), "elixir", ce.line);
          ++count;
        }
      }
    append_named_children(n, stack);
  }
  st.endpoints += count;
}

}  // namespace vesk_parser_elixir
