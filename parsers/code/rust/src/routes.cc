// Router routes found by scanning the raw text (`.route(`, `.at(`,
// `Router::with_path(`), and HTTP client calls found in function bodies.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <set>

#include "state.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/local_module_index.h"
#include "vesk/code_domain/path_template.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"
#include "vesk/doc/doc.h"

namespace vesk_parser_rust {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace cq = vesk_code_domain::call_qualifier;
namespace ep = vesk_code_domain::endpoint;
namespace ptl = vesk_code_domain::path_template;
using vesk_core::CellPayload;

void emit_route(std::string_view method, std::string_view path, RepoId repo, Confidence confidence,
                RustParseState& st, std::optional<NodeId> handled_by, const RoutePlace* place) {
  const std::string qname = ep::route_qname(method, path);
  const NodeId id = code_id(repo, nk::ROUTE, qname);
  std::vector<Cell> cells{Cell{ck::ROUTE_METHOD, CellPayload::text(std::string(method))}};
  if (place)
    cells.push_back(
        Cell{ck::POSITION, CellPayload::json(vesk_doc::position_json_rows(place->file, place->row, place->row))});
  st.nodes.push_back({id, repo, confidence, std::move(cells)});
  if (handled_by) st.edges.push_back({id, *handled_by, ec::HANDLED_BY, confidence, {}});
  st.nav.record(id, qname, qname, nk::ROUTE);
}

namespace {

constexpr std::array<std::string_view, 7> kRouteVerbs = {"get", "post", "put", "patch", "delete", "head", "options"};
// How far past a path anchor's closing parenthesis the chained verbs are
// looked for.
constexpr std::size_t VERB_WINDOW_TAIL = 256;

using vesk_core::ascii::is_word;

std::string upper_ascii(std::string_view t) {
  std::string out(t);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The first "{verb}(" in the text at its start or after a non-identifier
// character.
std::size_t find_verb_call(std::string_view text, std::string_view verb) {
  const std::string needle = fmt::format("{}(", verb);
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
    if (at == 0 || !is_word(text[at - 1])) return at;
  return std::string_view::npos;
}

// Text searches over one file that stay linear however many anchors the file
// holds: the next-quote search remembers its last answer, and a parenthesis
// search that ran off the end of the file leaves a summary that answers
// every later search starting inside the region it covered.
class TextScanner {
 public:
  explicit TextScanner(std::string_view source) : src_(source) {}

  std::size_t next_quote(std::size_t from) {
    if (from >= src_.size()) return std::string_view::npos;
    if (quote_from_ <= from && (quote_at_ == std::string_view::npos || from <= quote_at_)) return quote_at_;
    quote_from_ = from;
    quote_at_ = src_.find('"', from);
    return quote_at_;
  }

  // The closing quote of the literal opened at `open`; a backslash skips the
  // character after it.
  std::size_t closing_quote(std::size_t open) const {
    for (std::size_t i = open + 1; i < src_.size(); ++i) {
      if (src_[i] == '\\') ++i;
      else if (src_[i] == '"') return i;
    }
    return std::string_view::npos;
  }

  // The ")" that closes a call whose arguments start at `from`: depth starts
  // at 1, double-quoted literals are passed over whole.
  std::size_t matching_paren(std::size_t from) {
    if (from >= memo_from_ && from - memo_from_ < memo_depth_.size()) {
      const std::int32_t d = memo_depth_[from - memo_from_];
      if (d > 0 && memo_suffix_min_[from - memo_from_] >= d) return std::string_view::npos;
    }
    return scan_paren(from);
  }

 private:
  std::size_t scan_paren(std::size_t from) {
    if (from >= src_.size()) return std::string_view::npos;
    // Depth before each position scanned; 0 inside a literal (unknown).
    std::vector<std::int32_t> depth_before;
    std::int32_t depth = 1;
    std::size_t i = from;
    while (i < src_.size()) {
      depth_before.push_back(depth);
      const char c = src_[i];
      if (c == '"') {
        const std::size_t close = closing_quote(i);
        if (close == std::string_view::npos) break;
        depth_before.resize(depth_before.size() + (close - i), 0);
        i = close + 1;
        continue;
      }
      if (c == '(') ++depth;
      else if (c == ')' && --depth == 0) return i;
      ++i;
    }
    // No match: keep the depths seen so a later start inside this region is
    // answered without a rescan. Suffix minima of the depth after each
    // position tell whether any later ")" could close a call opened there.
    depth_before.resize(src_.size() - from + 1, 0);
    std::vector<std::int32_t> suffix(depth_before.size(), std::numeric_limits<std::int32_t>::max());
    std::int32_t running = depth;  // depth at the end of the text
    for (std::size_t k = depth_before.size(); k-- > 0;) {
      if (depth_before[k] > 0) running = std::min(running, depth_before[k]);
      suffix[k] = running;
    }
    // A start at q with depth d fails when no later depth falls below d; the
    // depth after q's own character is covered by the next position's entry.
    for (std::size_t k = 0; k + 1 < suffix.size(); ++k) suffix[k] = suffix[k + 1];
    memo_from_ = from;
    memo_depth_ = std::move(depth_before);
    memo_suffix_min_ = std::move(suffix);
    return std::string_view::npos;
  }

  std::string_view src_;
  std::size_t quote_from_ = std::string_view::npos;
  std::size_t quote_at_ = std::string_view::npos;
  std::size_t memo_from_ = std::string_view::npos;
  std::vector<std::int32_t> memo_depth_;
  std::vector<std::int32_t> memo_suffix_min_;
};

// Whether the text before a literal leaves it the first argument: blanks,
// then at most a raw string's "r" and hashes.
bool opens_first_argument(std::string_view text) {
  while (!text.empty() && text.back() == '#') text.remove_suffix(1);
  if (!text.empty() && text.back() == 'r') text.remove_suffix(1);
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The 0-based line of offsets asked in increasing order, counted once over
// the text however many routes it holds.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  std::uint32_t at(std::size_t offset) {
    if (offset < at_) at_ = line_ = 0;
    for (offset = std::min(offset, text_.size()); at_ < offset; ++at_) line_ += text_[at_] == '\n';
    return line_;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  std::uint32_t line_ = 0;
};

// The handler a verb call names: the run of identifier characters and "::"
// right after its "(" (`list`, `handlers::register`,
// `crate::users::show`), as a reference the file's scopes resolve; none for
// a closure or any other expression.
std::optional<vesk_code_domain::CallQualifier> handler_ref(std::string_view run) {
  std::string_view name = run, base;
  if (const std::size_t sep = run.rfind("::"); sep != std::string_view::npos) {
    name = run.substr(sep + 2);
    base = run.substr(0, sep);
  }
  const bool starts_ok = !name.empty() && ((name.front() >= 'a' && name.front() <= 'z') ||
                                           (name.front() >= 'A' && name.front() <= 'Z') || name.front() == '_');
  if (!starts_ok) return std::nullopt;
  if (base.empty() || base.find(':') == 0 || base.ends_with(':')) return cq::Bare{std::string(name)};
  return cq::Attribute{std::string(base), std::string(name)};
}

}  // namespace

void scan_route_calls(std::string_view source, std::string_view file, RepoId repo, RustParseState& st) {
  constexpr std::string_view kAnchor = ".route(";
  TextScanner scan(source);
  Lines lines(source);
  std::set<std::string> seen;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = source.find(kAnchor, pos);
    if (hit == std::string_view::npos) return;
    const std::size_t args = hit + kAnchor.size();
    const std::size_t close = scan.matching_paren(args);
    const std::size_t open_q = scan.next_quote(args);
    if (open_q == std::string_view::npos) return;
    if (close != std::string_view::npos && open_q > close) {
      // The first literal lies past the call: a path given by a constant.
      pos = close + 1;
      continue;
    }
    if (!opens_first_argument(source.substr(args, open_q - args))) {
      // The path is the first argument: a literal further in is something
      // else (actix's `.route(web::get().to(|| ... .body("Hello world!")))`
      // takes a route without a path, and the text is a response body).
      pos = close != std::string_view::npos ? close + 1 : args;
      continue;
    }
    const std::size_t close_q = scan.closing_quote(open_q);
    if (close_q == std::string_view::npos) return;
    if (close == std::string_view::npos) {
      pos = close_q + 1;
      continue;
    }
    const std::string_view route_path = source.substr(open_q + 1, close_q - open_q - 1);
    const std::string_view arg_text = source.substr(args, close - args);
    const RoutePlace place{file, lines.at(args)};
    for (std::string_view verb : kRouteVerbs) {
      const std::size_t at = find_verb_call(arg_text, verb);
      if (at == std::string_view::npos) continue;
      const std::string method = upper_ascii(verb);
      const std::string qname = ep::route_qname(method, route_path);
      if (!seen.insert(qname).second) continue;
      emit_route(method, route_path, repo, Confidence::Medium, st, std::nullopt, &place);
      std::size_t end = at + verb.size() + 1;
      const std::size_t start = end;
      while (end < arg_text.size() && (is_word(arg_text[end]) || arg_text[end] == ':')) ++end;
      if (auto ref = handler_ref(arg_text.substr(start, end - start)); ref && st.module_id)
        st.unresolved.push_back(
            {code_id(repo, nk::ROUTE, qname), *st.module_id, std::move(*ref), ec::HANDLED_BY, place.row});
    }
    pos = close + 1;
  }
}

void scan_path_anchor_chain(std::string_view source, std::string_view anchor, std::string_view file, RepoId repo,
                            RustParseState& st) {
  TextScanner scan(source);
  Lines lines(source);
  std::set<std::string> seen;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = source.find(anchor, pos);
    if (hit == std::string_view::npos) return;
    const std::size_t args = hit + anchor.size();
    const std::size_t open_q = scan.next_quote(args);
    if (open_q == std::string_view::npos) return;
    const std::size_t close_q = scan.closing_quote(open_q);
    if (close_q == std::string_view::npos) return;
    const std::string_view route_path = source.substr(open_q + 1, close_q - open_q - 1);
    if (!route_path.starts_with('/')) {
      pos = close_q + 1;
      continue;
    }
    const std::size_t close = scan.matching_paren(args);
    if (close == std::string_view::npos) {
      pos = close_q + 1;
      continue;
    }
    std::size_t end = std::min(source.size(), close + 1 + VERB_WINDOW_TAIL);
    if (end < source.size() && (static_cast<unsigned char>(source[end]) & 0xC0) == 0x80) {
      while (end > 0 && (static_cast<unsigned char>(source[end]) & 0xC0) == 0x80) --end;
      ++st.route_verb_snaps;
    }
    const std::size_t begin = close_q + 1;
    const std::string_view window = begin < end ? source.substr(begin, end - begin) : std::string_view{};
    const RoutePlace place{file, lines.at(hit)};
    for (std::string_view verb : kRouteVerbs) {
      const bool chained = window.find(fmt::format(".{}(", verb)) != std::string_view::npos;
      if (!chained && find_verb_call(window, verb) == std::string_view::npos) continue;
      const std::string method = upper_ascii(verb);
      if (seen.insert(ep::route_qname(method, route_path)).second)
        emit_route(method, route_path, repo, Confidence::Medium, st, std::nullopt, &place);
    }
    pos = close + 1;
  }
}

// ---- clients

namespace {

std::string string_content(TSNode literal, std::string_view source) {
  for (TSNode c : named_children(literal))
    if (is(c, "string_content")) return std::string(text_of(c, source));
  return {};
}

struct UrlArg {
  std::string url;
  // A format! read as a path template: its literal runs, and each argument
  // a hole (a base URL held in a variable reads as `${…}/users`).
  std::optional<ptl::PathTemplate> formatted;
};

// One argument of a format! token tree after its format text: its tokens,
// and the name of a `name = value` argument.
struct FormatArgTokens {
  std::vector<TSNode> tokens;
  std::string_view name;
};

// The format text and arguments of `format!(...)`, read with the shared
// format step: a literal argument as its text, an identifier (or a name the
// text captures, `{base}`) and any other expression one substitution.
std::optional<ptl::PathTemplate> format_template(TSNode tree, std::string_view source) {
  const std::uint32_t count = ts_node_child_count(tree);
  std::uint32_t i = 0;
  while (i < count && !ts_node_is_named(ts_node_child(tree, i))) ++i;  // the opening "("
  if (i == count) return std::nullopt;
  const TSNode format = ts_node_child(tree, i++);
  if (!is(format, "string_literal") && !is(format, "raw_string_literal")) return std::nullopt;
  std::vector<FormatArgTokens> args;
  for (; i < count; ++i) {
    const TSNode t = ts_node_child(tree, i);
    const std::string_view text = text_of(t, source);
    if (!ts_node_is_named(t) && text == ",") {
      args.emplace_back();
      continue;
    }
    if (!ts_node_is_named(t) && i + 1 == count) break;  // the closing ")"
    if (args.empty()) return std::nullopt;              // tokens before the first comma: no format text alone
    args.back().tokens.push_back(t);
  }
  std::vector<const FormatArgTokens*> positional;
  for (FormatArgTokens& a : args) {
    if (a.tokens.size() > 2 && is(a.tokens[0], "identifier") && !ts_node_is_named(a.tokens[1]) &&
        text_of(a.tokens[1], source) == "=") {
      a.name = text_of(a.tokens[0], source);
      a.tokens.erase(a.tokens.begin(), a.tokens.begin() + 2);
    }
    if (a.name.empty() && !a.tokens.empty()) positional.push_back(&a);
  }
  const auto read = [&](const FormatArgTokens& a, ptl::Builder& out) {
    if (a.tokens.size() == 1 && (is(a.tokens[0], "string_literal") || is(a.tokens[0], "raw_string_literal"))) {
      out.literal(string_content(a.tokens[0], source));
      return;
    }
    const std::uint32_t from = ts_node_start_byte(a.tokens.front()), to = ts_node_end_byte(a.tokens.back());
    out.hole(source.substr(from, to - from));
  };
  ptl::Builder b;
  const bool whole = ptl::append_format(
      string_content(format, source), ptl::FormatStyle::Braces, b,
      [&](std::size_t index, std::string_view name, ptl::Builder& out) {
        if (!name.empty()) {
          for (const FormatArgTokens& a : args)
            if (a.name == name && !a.tokens.empty()) {
              read(a, out);
              return true;
            }
          out.hole(name);  // captured from the scope: `format!("{base}/x")`
          return true;
        }
        if (index >= positional.size()) return false;
        read(*positional[index], out);
        return true;
      });
  if (!whole) return std::nullopt;
  return b.take();
}

std::optional<UrlArg> url_arg(TSNode arg, std::string_view source) {
  if (is(arg, "string_literal") || is(arg, "raw_string_literal")) return UrlArg{string_content(arg, source), {}};
  if (!is(arg, "macro_invocation") || text_of(field(arg, "macro"), source) != "format") return std::nullopt;
  for (TSNode tree : named_children(arg)) {
    if (!is(tree, "token_tree")) continue;
    auto t = format_template(tree, source);
    if (!t) return std::nullopt;
    return UrlArg{{}, std::move(*t)};
  }
  return std::nullopt;
}

bool client_verb(std::string_view v) {
  return v == "get" || v == "put" || v == "post" || v == "head" || v == "patch" || v == "delete";
}

std::optional<std::string> method_const_verb(TSNode arg, std::string_view source) {
  if (!is(arg, "scoped_identifier")) return std::nullopt;
  std::string name(text_of(field(arg, "name"), source));
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!client_verb(name)) return std::nullopt;
  return upper_ascii(name);
}

TSNode nth_named(TSNode n, std::uint32_t i) { return present(n) ? ts_node_named_child(n, i) : n; }

}  // namespace

std::uint64_t collect_client_endpoints_of(const std::vector<TSNode>& calls, std::string_view source, NodeId fn_id,
                                          RepoId repo, std::string_view path, RustParseState& st) {
  std::uint64_t count = 0;
  for (const TSNode n : calls) {
    // The callee is judged first: the arguments are looked up only for a call
    // that names a client verb or reqwest's get (few do).
    const TSNode fn = field(n, "function");
    if (!present(fn)) continue;
    enum class Form : std::uint8_t { None, ReqwestGet, Verb, Request } form = Form::None;
    std::string_view verb;
    if (is(fn, "scoped_identifier")) {
      const std::string_view p = text_of(field(fn, "path"), source);
      if (text_of(field(fn, "name"), source) == "get" && (p == "reqwest" || p == "reqwest::blocking"))
        form = Form::ReqwestGet;
    } else if (is(fn, "field_expression")) {
      verb = text_of(field(fn, "field"), source);
      if (client_verb(verb)) form = Form::Verb;
      else if (verb == "request") form = Form::Request;
    }
    if (form == Form::None) continue;
    const TSNode args = field(n, "arguments");
    if (!present(args)) continue;
    std::optional<UrlArg> url;
    std::optional<std::string> method;
    if (form == Form::ReqwestGet) {
      url = url_arg(nth_named(args, 0), source);
      method = "GET";
    } else if (form == Form::Verb) {
      url = url_arg(nth_named(args, 0), source);
      method = upper_ascii(verb);
    } else {
      method = method_const_verb(nth_named(args, 0), source);
      url = url_arg(nth_named(args, 1), source);
    }
    if (!url || !method) continue;
    // A builder chain spreads over lines: its verb's line is where the call is
    // written, not the line the chain starts on.
    const TSPoint at = is(fn, "field_expression") ? ts_node_start_point(field(fn, "field")) : ts_node_start_point(n);
    if (url->formatted) {
      // A URL read as a template may carry credentials or a token in a literal
      // part: neither reaches a name or a cell.
      ptl::PathTemplate safe = *url->formatted;
      safe.text = vesk_code_domain::snapshots::redact_untrusted(safe.text).text;
      auto read = ep::client_template_url(safe);
      if (!read) continue;
      const ep::ClientEndpoint ce{*method,
                                  std::move(read->path),
                                  std::string(path),
                                  static_cast<std::uint64_t>(at.row) + 1,
                                  static_cast<std::uint64_t>(at.column) + 1,
                                  Confidence::Medium};
      ep::push_client_endpoint_with(repo, ce, read->extra, fn_id, st.nodes, st.edges, st.nav, st.client_endpoint_ids);
    } else {
      const auto route_path = ep::url_to_path(url->url);
      if (!route_path) continue;
      const ep::ClientEndpoint ce{*method,
                                  std::string(*route_path),
                                  std::string(path),
                                  static_cast<std::uint64_t>(at.row) + 1,
                                  static_cast<std::uint64_t>(at.column) + 1,
                                  Confidence::Strong};
      ep::push_client_endpoint(repo, ce, fn_id, st.nodes, st.edges, st.nav, st.client_endpoint_ids);
    }
    ep::cite_call_site(st.edges.back(), "rust", static_cast<std::uint64_t>(at.row) + 1);
    ++count;
  }
  return count;
}

}  // namespace vesk_parser_rust
