// gRPC client stubs: the import paths a client file names, the stub
// constructors found by the tail of their names, and the authority each one
// dials. Every scan has a fixed window; per-file indexes (line starts, line
// openers, dial occurrences) keep many sites from rescanning the text.
#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/rpc/grpc.h"
#include "vesk/code_extractors/shared/code_guard.h"
#include "vesk/core/ascii.h"
#include "vesk/core/diag.h"
#include "vesk/core/json.h"
#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::grpc {

namespace {

namespace ws = vesk_code_domain::unicode_ws;
using vesk_core::Cell;
using vesk_core::CellPayload;

// Counts physical lines, so blank and comment lines use up the budget too.
constexpr std::size_t IMPORT_LINES = 120;
constexpr std::size_t MAX_IMPORTS = 32;
constexpr std::size_t MAX_IMPORT_LEN = 200;
// Measured from the site offset to the first '(' after it. The needles in STUB_SUFFIXES end in
// their own '(', well inside this reach.
constexpr std::size_t STUB_PAREN_REACH = 128;
// Measured from the '(' itself: a closing ')' 512 or more bytes after it is treated as not found.
constexpr std::size_t ARG_WINDOW = 512;
constexpr std::size_t SCOPE_LINES = 60;

using vesk_core::ascii::is_word;
using vesk_core::ascii::is_space;
using vesk_core::ascii::is_quote;

using vesk_core::ascii::ltrim;
using vesk_core::ascii::trim;

// A match of `needle` ends an identifier; the identifier part before it plus `suffix` gives the
// service name. "CartServiceClient(" leaves the prefix "Cart", and "Cart" + "Service" is
// "CartService".
struct StubRow {
  std::string_view needle;
  std::string_view suffix;
};
// Row order matters twice: stub_suffix_finder() passes the needles on in this order and
// suffix_pattern_hits() reads the answer by the same index.
constexpr std::array<StubRow, 7> STUB_SUFFIXES{{{"ServiceClient(", "Service"},
                                                {"SvcClient(", "Svc"},
                                                {"ServiceStub(", "Service"},
                                                {"SvcStub(", "Svc"},
                                                {"ServiceGrpc.newBlockingStub(", "Service"},
                                                {"ServiceGrpc.newStub(", "Service"},
                                                {"ServiceGrpc.newFutureStub(", "Service"}}};

// The last byte of `needle` must be '(', because read_dial() takes the argument list to open
// there. `host_and_port` marks calls that pass the port as a separate argument after the host.
struct DialRow {
  std::string_view needle;
  bool host_and_port;
};
constexpr std::array<DialRow, 16> DIAL_CALLS{{{"grpc.Dial(", false},
                                             {"grpc.DialContext(", false},
                                             {"grpc.NewClient(", false},
                                             {"grpc.insecure_channel(", false},
                                             {"grpc.secure_channel(", false},
                                             {"grpc.aio.insecure_channel(", false},
                                             {"grpc.aio.secure_channel(", false},
                                             {".forTarget(", false},
                                             {".forAddress(", true},
                                             {"Grpc.newChannelBuilder(", false},
                                             {"Grpc.newChannelBuilderForAddress(", true},
                                             {"GrpcChannel.ForAddress(", false},
                                             {"new Channel(", false},
                                             {"Channel::from_static(", false},
                                             {"Endpoint::from_static(", false},
                                             {"ClientChannel(", false}}};

// Compared with whole white-space separated words, which is why "pub(crate)" and "pub(super)" need
// entries of their own.
constexpr std::array<std::string_view, 23> SCOPE_MODIFIERS{
    "pub",      "pub(crate)", "pub(super)", "async",   "final",   "public",   "static",  "export",
    "unsafe",   "extern",     "inline",     "sealed",  "private", "suspend",  "virtual", "default",
    "partial",  "internal",   "override",   "abstract", "readonly", "protected", "open"};
// A line headed by one of these opens a scope whatever it ends with, so "def run():" counts
// without a '{' or a final ')'.
constexpr std::array<std::string_view, 5> FUNCTION_WORDS{"fn", "def", "fun", "func", "function"};
// Heads that would otherwise pass for a function signature: "if (ready) {" has a plain word before
// its '(' and ends in '{'.
constexpr std::array<std::string_view, 30> CONTROL_WORDS{
    "if",    "else", "elif",  "for",   "foreach", "while",   "do",   "switch", "match",  "case",
    "try",   "catch", "except", "finally", "with", "using", "lock", "synchronized", "select", "go",
    "defer", "return", "throw", "await", "yield", "new", "var", "let", "const", "val"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// The closing ')' of the argument list opened at `open` (a '(' byte), within
// the window and before `limit`; strings skipped.
std::optional<std::size_t> close_paren(std::string_view text, std::size_t open, std::size_t limit) {
  // The nearest of the three bounds wins. Running into it, inside a string or out, gives nullopt,
  // so a cut-off argument list is never read as a complete one.
  const std::size_t end = std::min({text.size(), limit, open + ARG_WINDOW});
  int depth = 0;
  for (std::size_t i = open; i < end; ++i) {
    const char c = text[i];
    if (is_quote(c)) {
      // Skips to the matching quote byte. A backslash also skips the byte after it, so an escaped
      // quote does not end the string.
      for (++i; i < end && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // The first byte is the opening '(' itself, so depth is 1 from the start and the ')' met at
      // depth 1 is its partner.
      if (depth >= 2) --depth;
      else if (depth == 1) return i;
    }
  }
  return std::nullopt;
}

// What a dial found at `at` (its needle `row`) dials, reading no further than `limit`.
Dial read_dial(std::string_view text, std::size_t at, const DialRow& row, std::size_t limit) {
  // NoAuthority differs from None: a dial was found but its target cannot be read. authority()
  // then gives up instead of falling back to another dial.
  Dial none{Dial::Kind::NoAuthority, {}};
  const std::size_t open = at + row.needle.size() - 1;
  const auto close = close_paren(text, open, limit);
  if (!close) return none;
  const auto args = split_args(text.substr(open + 1, *close - open - 1));
  // The first argument that is a string literal decides, and later ones are not tried. In
  // `grpc.DialContext(ctx, "cart:50051", opts)` the loop passes over ctx and stops at
  // "cart:50051".
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto lit = string_literal(args[i]);
    if (!lit) continue;
    std::string target(*lit);
    // `.forAddress("cart", 8080)` becomes "cart:8080". When the next argument is not all digits,
    // such as a variable, the host is kept without a port.
    if (row.host_and_port && i + 1 < args.size()) {
      const std::string_view port = trim(args[i + 1]);
      if (!port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        target = fmt::format("{}:{}", *lit, port);
    }
    if (auto a = dial_authority(target)) return Dial{Dial::Kind::Authority, std::move(*a)};
    return none;
  }
  return none;
}

// One match of a dial needle. `row` indexes DIAL_CALLS, so the needle and its port rule can be
// looked up again.
struct Occurrence {
  std::size_t offset;
  std::size_t row;
  bool glued;  // preceded by an identifier byte while the needle starts with one
};

// Every occurrence of every dial needle, highest offset first, longer needle first on ties.
std::vector<Occurrence> dial_occurrences(std::string_view text) {
  std::vector<Occurrence> out;
  for (std::size_t r = 0; r < DIAL_CALLS.size(); ++r) {
    const std::string_view n = DIAL_CALLS[r].needle;
    for (std::size_t p = text.find(n); p != std::string_view::npos; p = text.find(n, p + n.size())) {
      // Glued means the match is the tail of a longer identifier, as "grpc.Dial(" is in
      // "mygrpc.Dial(". A needle that starts with '.' is never glued.
      const bool glued = is_word(n.front()) && p > 0 && is_word(text[p - 1]);
      out.push_back(Occurrence{p, r, glued});
    }
  }
  // nearest_dial() relies on the descending order to meet the last dial first; authority()
  // reverses the list once for its binary search.
  std::sort(out.begin(), out.end(), [](const Occurrence& a, const Occurrence& b) {
    if (a.offset != b.offset) return a.offset > b.offset;
    return DIAL_CALLS[a.row].needle.size() > DIAL_CALLS[b.row].needle.size();
  });
  return out;
}

}  // namespace

// ---- import evidence ----

std::optional<std::string_view> first_quoted(std::string_view text) {
  // The first quote byte settles the result: if it has no partner the search ends, and later
  // quotes are not tried. Backslashes get no special treatment, and an empty string comes back as
  // an empty view, not nullopt.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_quote(text[i])) continue;
    const std::size_t end = text.find(text[i], i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(i + 1, end - i - 1);
  }
  return std::nullopt;
}

std::optional<std::string_view> after_keyword(std::string_view text, std::string_view keyword) {
  // White space must follow the keyword, so "important" and "import(" do not count as "import".
  if (!text.starts_with(keyword) || text.size() == keyword.size() || !is_space(text[keyword.size()]))
    return std::nullopt;
  const std::string_view rest = ltrim(text.substr(keyword.size()));
  if (rest.empty()) return std::nullopt;
  return rest;
}

std::string_view bare_path(std::string_view text) {
  std::size_t n = 0;
  // The path ends at white space or at one of these bytes, which cuts off import lists, aliases,
  // group braces and the final ';'.
  while (n < text.size() && !is_space(text[n]) && std::string_view("(,;={").find(text[n]) == std::string_view::npos)
    ++n;
  std::string_view p = text.substr(0, n);
  // Wildcard tails go first, then leftover separators: "cart.v1.*;" gives "cart.v1", and
  // "cart::{A, B}" is cut to "cart::" and ends as "cart". The result can be empty, which
  // client_package_evidence() drops.
  if (p.ends_with(".*") || p.ends_with("._")) p.remove_suffix(2);
  else if (p.ends_with("::*")) p.remove_suffix(3);
  else if (p.ends_with("\\*")) p.remove_suffix(2);
  while (!p.empty() && (p.back() == '.' || p.back() == ':' || p.back() == '\\')) p.remove_suffix(1);
  return p;
}

namespace {

// Quoted-after-X: the string right after X (leading white space skipped).
std::optional<std::string_view> quoted_after(std::string_view line, std::string_view x) {
  // Looks at the first occurrence of `x` alone; if no quote follows it, as in `require(name)`,
  // there is no result.
  const std::size_t at = line.find(x);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = ltrim(line.substr(at + x.size()));
  if (rest.empty() || !is_quote(rest.front())) return std::nullopt;
  return first_quoted(rest);
}

// The candidate of one line outside an import block; `opens_block` is set by
// an "import (" line.
std::optional<std::string_view> import_candidate(std::string_view line, bool& opens_block) {
  // The block's entries stand on later lines, so this line yields nothing itself and the caller
  // switches to reading quoted strings.
  if (line.starts_with("import") && trim(line.substr(6)) == "(") {
    opens_block = true;
    return std::nullopt;
  }
  // These forms can sit anywhere in a line, so they are tried before the keyword tests: `const g =
  // require("x")` and `export { a } from "x"` do not start with an import keyword.
  for (std::string_view x : {std::string_view("include_proto!("), std::string_view("require("), std::string_view(" from ")})
    if (auto q = quoted_after(line, x)) return q;
  if (auto rest = after_keyword(line, "import")) {
    // A quoted path wins over a bare word, so the aliased `import pb "cart/v1"` gives "cart/v1"
    // and not "pb".
    if (auto q = first_quoted(*rest)) return q;
    std::string_view r = *rest;
    if (r.size() > 6 && r.starts_with("static ")) r.remove_prefix(7);
    return bare_path(ltrim(r));
  }
  if (auto rest = after_keyword(line, "from")) {
    const std::string_view r = ltrim(*rest);
    if (!r.empty() && is_quote(r.front()))
      if (auto q = first_quoted(r)) return q;
    // `from cart.v1 import api` gives "cart.v1". Without " import" on the same line there is no
    // candidate.
    if (const std::size_t imp = rest->find(" import"); imp != std::string_view::npos) return trim(rest->substr(0, imp));
    return std::nullopt;
  }
  // Accepts both `using X` and `global using X`.
  std::optional<std::string_view> using_rest = after_keyword(line, "using");
  if (!using_rest)
    if (auto g = after_keyword(line, "global")) using_rest = after_keyword(*g, "using");
  if (using_rest) {
    std::string_view r = *using_rest;
    // `using (...)` and `using var ...` are statements that hold a resource, not imports.
    if (r.starts_with('(') || after_keyword(r, "var")) return std::nullopt;
    if (r.size() >= 7 && r.starts_with("static ")) r.remove_prefix(7);
    // For an alias the right-hand side is the import: `Pb = Cart.V1;` gives "Cart.V1".
    if (const std::size_t eq = r.find('='); eq != std::string_view::npos) r = ltrim(r.substr(eq + 1));
    return bare_path(r);
  }
  if (auto rest = after_keyword(line, "use")) return bare_path(*rest);
  std::optional<std::string_view> inc;
  if (line.starts_with("#include")) inc = line.substr(8);
  else if (line.starts_with("# include")) inc = line.substr(9);
  if (inc) {
    const std::string_view r = ltrim(*inc);
    if (r.starts_with('<')) {
      const std::size_t gt = r.find('>');
      if (gt == std::string_view::npos) return std::nullopt;
      // Drops both angle brackets: in "<a/b.h>" the '>' is at index 6, so 5 bytes are taken from
      // index 1.
      return r.substr(1, gt - 1);
    }
    return first_quoted(r);
  }
  if (line.starts_with("require")) return first_quoted(line);
  return std::nullopt;
}

}  // namespace

// Returns the distinct import paths of the file's head in order of first appearance, one candidate
// at most per line, until the line budget or MAX_IMPORTS is used up.
std::vector<std::string> client_package_evidence(std::string_view text) {
  std::vector<std::string> out;
  // Only the head of the file is split: the line reader stops at line 120.
  std::size_t start = 0;
  // Carried from line to line: import_candidate() sets it, and a line starting with ')' clears it.
  bool in_block = false;
  for (std::size_t n = 0; n < IMPORT_LINES && start <= text.size() && out.size() < MAX_IMPORTS; ++n) {
    if (start == text.size()) break;
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = ws::trim(text.substr(start, end - start));
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    // Lines starting with '#' must get through here, since includes begin that way.
    if (line.empty() || line.starts_with("//") || line.starts_with("/*") || line.starts_with('*')) continue;
    std::optional<std::string_view> cand;
    if (in_block) {
      if (line.starts_with(')')) {
        in_block = false;
        continue;
      }
      cand = first_quoted(line);
    } else {
      cand = import_candidate(line, in_block);
    }
    // An overlong path is dropped whole rather than shortened, so what is kept is never a partial
    // path.
    if (!cand || cand->empty() || cand->size() > MAX_IMPORT_LEN) continue;
    if (std::find(out.begin(), out.end(), *cand) == out.end()) out.emplace_back(*cand);
  }
  return out;
}

// Builds one cell of the form {"imports":["a","b"]}. Without imports there is no cell at all,
// rather than one with an empty list.
std::optional<Cell> client_evidence_cell(std::string_view text) {
  const auto imports = client_package_evidence(text);
  if (imports.empty()) return std::nullopt;
  std::string p = "{\"imports\":[";
  for (std::size_t i = 0; i < imports.size(); ++i) {
    if (i) p += ',';
    // Redaction comes before quoting, so it sees the path as written in the source and its output
    // is what gets escaped.
    vesk_core::json::quote_into(p, vesk_code_domain::snapshots::redact_untrusted(imports[i]).text);
  }
  p += "]}";
  return Cell{vesk_core::cell_type::RPC_PACKAGE, CellPayload::json(std::move(p))};
}

// ---- arguments and targets ----

std::vector<std::string_view> split_args(std::string_view args) {
  std::vector<std::string_view> out;
  // One counter serves all three bracket kinds; which closer belongs to which opener is not
  // checked.
  long depth = 0;
  std::size_t piece = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    // Strings are stepped over whole, so a comma or bracket inside one neither splits nor nests.
    if (is_quote(c)) {
      for (++i; i < args.size() && args[i] != c; ++i)
        if (args[i] == '\\') ++i;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (c == ',' && depth == 0) {
      // Pieces keep their surrounding white space; string_literal() trims them. `f(a, b), "x"`
      // gives two pieces, because the inner comma is at depth 1.
      out.push_back(args.substr(piece, i - piece));
      piece = i + 1;
    }
  }
  // The last piece is pushed even when empty, so the result has at least one element. authority()
  // depends on this when it takes parts.front().
  out.push_back(args.substr(std::min(piece, args.size())));
  return out;
}

std::optional<std::string_view> string_literal(std::string_view arg) {
  std::string_view t = trim(arg);
  if (t.empty()) return std::nullopt;
  std::size_t run = 0;
  while (run < t.size() && is_word(t[run])) ++run;
  // A leading word is accepted as an argument name, as in `target="cart:50051"` or `address:
  // "cart:50051"`. A word directly before the quote, such as the f in f"...", is refused.
  if (run > 0 && run < t.size()) {
    const std::string_view rest = ltrim(t.substr(run));
    if (rest.empty() || (rest.front() != ':' && rest.front() != '=')) return std::nullopt;
    // Refuses "==" and "::", which are a comparison and a qualified name rather than a named
    // argument.
    if (rest.size() > 1 && rest[1] == rest.front()) return std::nullopt;
    t = ltrim(rest.substr(1));
    if (t.empty()) return std::nullopt;
  }
  if (t.size() < 2 || !is_quote(t.front()) || t.back() != t.front()) return std::nullopt;
  const std::string_view body = t.substr(1, t.size() - 2);
  // `"a" + "b"` also starts and ends with a quote; the inner quotes give it away. A "${" means the
  // value is filled in at run time, so it is refused too.
  if (body.find(t.front()) != std::string_view::npos || body.find("${") != std::string_view::npos) return std::nullopt;
  return body;
}

// Reduces a dial target to host and optional port, or nullopt when it names something else. The
// longer dns prefixes are tested before the shorter ones they begin with; otherwise "dns:" would
// match first and leave slashes in front of the host.
std::optional<std::string> dial_authority(std::string_view target) {
  std::string_view t = trim(target);
  if (t.starts_with("dns:///")) {
    t.remove_prefix(7);
  } else if (t.starts_with("dns://")) {
    const std::size_t slash = t.find('/', 6);
    if (slash == std::string_view::npos) return std::nullopt;
    t.remove_prefix(slash + 1);
  } else if (t.starts_with("passthrough:///")) {
    t.remove_prefix(15);
  } else if (t.starts_with("http://")) {
    t.remove_prefix(7);
  } else if (t.starts_with("https://")) {
    t.remove_prefix(8);
  } else if (t.starts_with("dns:")) {
    t.remove_prefix(4);
  } else {
    // A scheme not handled above, or a socket, xds or ip-list target, has no host and port that
    // could be reported.
    if (t.find("://") != std::string_view::npos) return std::nullopt;
    for (std::string_view s : {"unix:", "unix-abstract:", "vsock:", "xds:", "ipv4:", "ipv6:"})
      if (t.starts_with(s)) return std::nullopt;
  }
  // The path is cut before the '@' search, so "cart:443/a@b" gives "cart:443"; in the other order
  // it would give "b".
  if (const std::size_t cut = t.find_first_of("#/?"); cut != std::string_view::npos) t = t.substr(0, cut);
  if (const std::size_t at = t.rfind('@'); at != std::string_view::npos) t = t.substr(at + 1);
  if (t.empty()) return std::nullopt;
  // Brackets and colons let "[::1]:50051" through, while a format placeholder such as "{host}:443"
  // is refused.
  for (const char c : t)
    if (!is_word(c) && std::string_view("-.:[]~").find(c) == std::string_view::npos) return std::nullopt;
  return std::string(t);
}

// Takes the last dial in `text` that is not glued and lets it alone decide, readable or not. A
// default Dial means there was none.
Dial nearest_dial(std::string_view text) {
  for (const auto& o : dial_occurrences(text)) {
    if (o.glued) continue;
    return read_dial(text, o.offset, DIAL_CALLS[o.row], text.size());
  }
  return Dial{};
}

// ---- per-file client text ----

struct ClientText::Impl {
  // A view, not a copy: the buffer passed to ClientText must outlive it.
  std::string_view text;
  // Ascending, with 0 always first, so line_index() finds at least one entry at or before any
  // offset. After a final newline the last entry equals text.size() and stands for an empty line.
  std::vector<std::size_t> line_starts;
  // Per line, computed on first use: 0 unknown, 1 skipped (blank or comment-like),
  // 2 opener, 3 not an opener; with the line's indentation.
  std::vector<std::uint8_t> kind;
  // Counted in bytes, so a tab counts as one. Holds a real value only once classify() has run for
  // the line.
  std::vector<std::size_t> indent;
  // Optional so that a file without dials is scanned once and not again for each site.
  std::optional<std::vector<Occurrence>> dials;  // ascending by offset after build

  explicit Impl(std::string_view t) : text(t) {
    line_starts.push_back(0);
    for (std::size_t i = t.find('\n'); i != std::string_view::npos; i = t.find('\n', i + 1)) line_starts.push_back(i + 1);
    kind.assign(line_starts.size(), 0);
    indent.assign(line_starts.size(), 0);
  }
  std::size_t line_index(std::size_t offset) const {
    return static_cast<std::size_t>(std::upper_bound(line_starts.begin(), line_starts.end(), offset) -
                                    line_starts.begin()) - 1;
  }
  std::string_view line(std::size_t i) const {
    const std::size_t b = line_starts[i];
    const std::size_t e = i + 1 < line_starts.size() ? line_starts[i + 1] - 1 : text.size();
    return text.substr(b, e - b);
  }
  void classify(std::size_t i) {
    if (kind[i] != 0) return;
    const std::string_view l = line(i);
    std::size_t ind = 0;
    while (ind < l.size() && is_space(l[ind])) ++ind;
    // Stored before the line is judged, because scope_start() needs the indentation of the site's
    // own line even when that line is of the skipped kind.
    indent[i] = ind;
    const std::string_view t = trim(l);
    if (t.empty() || t.starts_with('}') || t.starts_with("//") || t.starts_with('#') || t.starts_with('*')) {
      kind[i] = 1;
      return;
    }
    kind[i] = opens_scope(t) ? 2 : 3;
  }
  // Guesses from one trimmed line whether it starts a function-like scope; nothing is parsed
  // across lines.
  static bool opens_scope(std::string_view t) {
    // Words after the modifiers; only the head word is looked at.
    std::string_view rest = t;
    std::string_view head;
    for (;;) {
      rest = ltrim(rest);
      if (rest.empty()) return false;
      std::size_t n = 0;
      while (n < rest.size() && !is_space(rest[n])) ++n;
      const std::string_view word = rest.substr(0, n);
      rest.remove_prefix(n);
      if (in(SCOPE_MODIFIERS, word)) continue;
      // Cuts the word at '(', ':' or '<', so "func(x" has the head "func" and "Task<Cart>" the
      // head "Task".
      head = word.substr(0, std::min(word.find_first_of("(:<"), word.size()));
      break;
    }
    if (in(FUNCTION_WORDS, head)) return true;
    // Must precede the control-word test: `const run = async () => {` has the head "const" and
    // would be refused there.
    if (t.find("=>") != std::string_view::npos && t.ends_with('{')) return true;
    if (in(CONTROL_WORDS, head)) return false;
    // A line ending in ';' is a call or a bare declaration, not the start of a body.
    if (t.ends_with(';')) return false;
    const std::size_t paren = t.find('(');
    if (paren == std::string_view::npos) return false;
    const std::string_view before = trim(t.substr(0, paren));
    if (before.empty()) return false;
    // Only type and name characters may stand before the '('. The '=' in `auto c = make(x)` rules
    // that line out, while `void Cart::Add(int n) {` passes.
    for (const char c : before)
      if (!is_word(c) && std::string_view(" <>[],.?:*&").find(c) == std::string_view::npos) return false;
    // A final ')' counts as well, for signatures whose '{' stands on the next line.
    return t.ends_with('{') || t.ends_with(')');
  }
};

ClientText::ClientText(std::string_view text) : impl_(std::make_unique<Impl>(text)) {}
ClientText::~ClientText() = default;
std::string_view ClientText::text() const { return impl_->text; }
std::uint32_t ClientText::line_of(std::size_t offset) const {
  // Zero-based like line_index(). An offset past the end is clamped to the last line, and a line
  // number too large for 32 bits becomes the largest value instead of wrapping.
  const std::size_t li = impl_->line_index(std::min(offset, impl_->text.size()));
  return li > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(li);
}

// Returns the offset where the search for a dial may begin: the start of the nearest line above
// that opens a scope and is indented less than the site's line.
std::size_t ClientText::scope_start(std::size_t site) {
  Impl& m = *impl_;
  const std::size_t li = m.line_index(std::min(site, m.text.size()));
  if (li == 0) return 0;
  m.classify(li);
  const std::size_t own = m.indent[li];
  std::size_t examined = 0;
  for (std::size_t i = li; i-- > 0 && examined < SCOPE_LINES;) {
    // Skipped lines count too, which bounds the walk at SCOPE_LINES lines however many of them are
    // blank.
    ++examined;
    m.classify(i);
    if (m.kind[i] == 1 || m.indent[i] >= own) continue;
    // A less indented line that opens no scope, such as an `if`, is passed over and the walk goes
    // on to the function around it.
    if (m.kind[i] == 2) return m.line_starts[i];
  }
  return li >= SCOPE_LINES ? m.line_starts[li - SCOPE_LINES] : 0;
}

// Finds the host a stub site talks to, first in the call's own arguments and then among the dials
// above it. The first dial or literal that applies settles it: if it cannot be read the answer is
// nullopt, not a guess from farther away.
std::optional<std::string> ClientText::authority(std::size_t site) {
  Impl& m = *impl_;
  const std::string_view text = m.text;
  // 1. The stub call's own arguments.
  const std::size_t open = text.find('(', site);
  if (open != std::string_view::npos && open - site <= STUB_PAREN_REACH) {
    if (const auto close = close_paren(text, open, text.size())) {
      const std::string_view args = text.substr(open + 1, *close - open - 1);
      // Covers a channel built in place, such as
      // `CartServiceStub(grpc.insecure_channel("cart:50051"))`.
      if (const Dial d = nearest_dial(args); d.kind != Dial::Kind::None) {
        if (d.kind == Dial::Kind::Authority) return d.authority;
        return std::nullopt;
      }
      const auto parts = split_args(args);
      // Covers stubs that take the address directly, such as `new CartServiceClient("cart:50051",
      // creds)`.
      if (auto lit = string_literal(parts.front())) return dial_authority(*lit);
    }
  }
  // 2. The last dial between the enclosing scope's start and the site.
  const std::size_t lo = scope_start(site);
  // Built for the first site that gets this far and reused by the later ones.
  if (!m.dials) {
    m.dials = dial_occurrences(text);
    std::reverse(m.dials->begin(), m.dials->end());  // ascending offsets, shorter needle first on ties
  }
  const auto& ds = *m.dials;
  // First occurrence whose needle ends after the site cannot count; walk down from there.
  auto it = std::lower_bound(ds.begin(), ds.end(), site,
                             [](const Occurrence& o, std::size_t s) { return o.offset < s; });
  while (it != ds.begin()) {
    --it;
    const Occurrence& o = *it;
    // Offsets only get smaller from here, so no remaining occurrence can lie inside the scope.
    if (o.offset < lo) break;
    const DialRow& row = DIAL_CALLS[o.row];
    if (o.offset + row.needle.size() > site) continue;
    if (o.glued && o.offset != lo) continue;
    // With `site` as the limit, the dial's argument list must close before the stub call; one
    // still open there yields NoAuthority.
    const Dial d = read_dial(text, o.offset, row, site);
    if (d.kind == Dial::Kind::Authority) return d.authority;
    return std::nullopt;
  }
  return std::nullopt;
}

// ---- stub sites and client nodes ----

namespace {

// The stub suffixes a file holds, found in the scanners' shared pass over it:
// every code file is asked, and few hold any.
const vesk_core::MultiFind& stub_suffix_finder() {
  // Built once and shared by all files scanned.
  static const vesk_core::MultiFind finder = [] {
    std::vector<std::string_view> needles;
    for (const auto& row : STUB_SUFFIXES) needles.push_back(row.needle);
    return vesk_core::MultiFind(needles, false, vesk_core::MultiFind::Pass::shared);
  }();
  return finder;
}
const vesk_core::MultiFind::Early stub_suffix_finder_early([] { stub_suffix_finder(); });

}  // namespace

// Groups the stub constructor calls of a file by service name. Names appear in order of first hit,
// table row before offset, so the sites of a name matched by several rows need not ascend.
NameSites suffix_pattern_hits(std::string_view text, code_guard::LazyGuard& guard) {
  NameSites out;
  // Maps a service name to its position in `out`, so `CartServiceClient(` and `CartServiceStub(`
  // join one "CartService" entry.
  std::unordered_map<std::string, std::size_t> index;
  const std::vector<bool> held = stub_suffix_finder().present(text);
  for (std::size_t k = 0; k < STUB_SUFFIXES.size(); ++k) {
    if (!held[k]) continue;
    const StubRow& row = STUB_SUFFIXES[k];
    for (std::size_t p = text.find(row.needle); p != std::string_view::npos;
         p = text.find(row.needle, p + row.needle.size())) {
      // Hits the guard does not accept as code are left out before any name is built from them.
      if (!guard.is_code(p)) continue;
      std::size_t b = p;
      while (b > 0 && is_word(text[b - 1])) --b;
      std::string_view prefix = text.substr(b, p - b);
      // A bare `ServiceClient(` names no particular service.
      if (prefix.empty()) continue;
      // `func NewCartServiceClient(cc …)` declares the constructor; it calls nothing.
      if (follows_decl_keyword(text, b)) continue;
      // A constructor prefix "New" goes only before a capital: NewsServiceClient names NewsService.
      if (prefix.size() > 3 && prefix.starts_with("New") && prefix[3] >= 'A' && prefix[3] <= 'Z')
        prefix.remove_prefix(3);
      // "pb.NewCartServiceClient(" goes through here as "NewCart", then "Cart", then
      // "CartService"; the walk back stopped at the '.'.
      std::string name = fmt::format("{}{}", prefix, row.suffix);
      auto [slot, fresh] = index.try_emplace(name, out.size());
      if (fresh) out.emplace_back(std::move(name), std::vector<std::size_t>{});
      // Records where the needle starts, not the identifier, so the first '(' from there is the
      // stub call's own.
      out[slot->second].second.push_back(p);
    }
  }
  return out;
}

// Adds one node for a service name, with a channel cell and an anchor for each site, and returns
// how many sites got a host.
std::size_t push_client_node(GrpcNodes& out, ClientText& text, const std::vector<std::size_t>& sites,
                             std::string_view name, NodeId module, RepoId repo,
                             const std::optional<Cell>& evidence) {
  namespace nk = vesk_core::node_kind;
  // The id is made from the repo, kind and this name but not the module, so files of one repo that
  // call the same service produce the same id.
  const std::string qname = fmt::format("grpc_client:{}", name);
  vesk_core::Node node{NodeId::from_parts("code", repo, nk::GRPC_CLIENT, qname), repo, vesk_core::Confidence::Medium,
                       {}};
  if (evidence) node.cells.push_back(*evidence);
  std::size_t hosted = 0;
  for (const std::size_t s : sites) {
    // Hosts come from string literals of the analysed code: secret-like spans are masked.
    auto host = text.authority(s);
    if (host) host = vesk_code_domain::snapshots::redact_untrusted(*host).text;
    if (host) ++hosted;
    // A site without a host still gets its cell, so the number of channel cells equals the number
    // of sites.
    node.cells.push_back(vesk_code_domain::endpoint::channel_hit_cell(
        "grpc", host ? std::optional<std::string_view>(*host) : std::nullopt));
  }
  out.nav.record(node.id, name, qname, nk::GRPC_CLIENT, module);
  for (const std::size_t s : sites) out.anchors.push_back(anchor::Anchor{node.id, text.line_of(s)});
  // Moving the node has to come last, since the nav record and the anchors above still read
  // node.id.
  out.nodes.push_back(std::move(node));
  return hosted;
}

GrpcNodes extract_grpc_client_nodes(std::string_view text, std::string_view path, NodeId module, RepoId repo) {
  GrpcNodes out;
  code_guard::LazyGuard guard(path, text);
  const NameSites hits = suffix_pattern_hits(text, guard);
  // Nothing to keep and nothing dropped to report: the result is the same
  // empty one whether the file is generated or not, so nearly every file is
  // left before its first lines are searched for generated-code marks.
  if (hits.empty() && guard.dropped() == 0) return out;
  // Generated stubs declare a client of every service of their .proto; a
  // service that carries them calls only the ones its own code constructs.
  if (is_generated_source(text)) return out;
  // Runs after the generated-source test, so hits dropped in generated files are not reported.
  guard.report("grpc_client");
  if (hits.empty()) return out;
  // Computed once per file and copied into each client node.
  const auto evidence = client_evidence_cell(text);
  // One instance for all names, so the line classes and the dial index found for one site serve
  // the next.
  ClientText ct(text);
  std::size_t hosted = 0, total = 0;
  for (const auto& [name, sites] : hits) {
    hosted += push_client_node(out, ct, sites, name, module, repo, evidence);
    total += sites.size();
  }
  // Files in which no site resolved to a host stay silent.
  if (hosted > 0)
    vesk_core::diag::diag_line(fmt::format("[grpc-client] dial hosts pass={} sites={}/{}", "suffix", hosted, total));
  return out;
}

}  // namespace vesk_code_extractors::grpc
