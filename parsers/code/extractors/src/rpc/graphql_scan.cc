// The lexical scanners the GraphQL extractors share, the file's client
// context, and the hosts GraphQL clients are constructed with.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_extractors/http/client_hosts.h"
#include "vesk/code_extractors/rpc/graphql.h"
#include "vesk/core/ascii.h"
#include "vesk/core/json.h"
#include "vesk/core/multi_find.h"

namespace vesk_code_extractors::graphql {

namespace {

namespace uc = vesk_code_domain::unicode_case;

using vesk_core::ascii::is_js_word;
using vesk_core::ascii::is_html_space;

}  // namespace

// The flags are independent, so one file can carry several labels. They come out in this fixed
// order, and a context with no flag set gives an empty list.
std::vector<std::string_view> GqlContext::label() const {
  std::vector<std::string_view> out;
  if (client) out.push_back("client");
  if (graphql_request) out.push_back("graphql-request");
  if (gql_tag) out.push_back("gql-tag");
  if (tanstack) out.push_back("tanstack");
  return out;
}

// The whole text must be one name: empty text fails, and a digit may not come first, so "_1" and
// "a1" pass while "1a" fails.
bool is_ident(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size();) {
    const auto d = uc::decode(text, i);
    // Bytes that do not decode are refused through d.valid, and i > 0 is what bars a leading
    // digit.
    const bool ok = d.cp == U'_' || (d.valid && (uc::is_alphabetic(d.cp) || (i > 0 && uc::is_numeric(d.cp))));
    if (!ok) return false;
    i += d.len;
  }
  return true;
}

// Takes the leading run of name characters: "user(id: ID!): User" gives "user", and "}" gives an
// empty string. A leading digit is let through here, so sdl_resolvers() checks the result with
// is_ident() as well.
std::string sdl_field_name(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = uc::decode(text, i);
    if (!(d.cp == U'_' || (d.valid && (uc::is_alphabetic(d.cp) || uc::is_numeric(d.cp))))) break;
    i += d.len;
  }
  return std::string(text.substr(0, i));
}

// `from` is the first byte after the opening double quote. The result is the decoded text and the
// offset just past the closing quote: for `a\"b" x` read from 0 that is `a"b` and 5. A raw
// newline, a trailing backslash or a missing close gives nullopt.
std::optional<std::pair<std::string, std::size_t>> escaped_string(std::string_view text, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < text.size();) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;
      const char n = text[i + 1];
      switch (n) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '"': out += '"'; break;
        case '\'': out += '\''; break;
        case '\\': out += '\\'; break;
        // An escape not listed above keeps its backslash, so `\d` stays two characters.
        default: out += c; out += n;
      }
      i += 2;
    } else if (c == '\n') {
      return std::nullopt;
    } else if (c == '"') {
      // Bytes are copied one at a time, so the encoding can only be judged once the whole string
      // is there.
      if (!vesk_core::json::is_valid_utf8(out)) return std::nullopt;
      return std::make_pair(std::move(out), i + 1);
    } else {
      out += c;
      ++i;
    }
  }
  return std::nullopt;
}

// Returns what stands between the quotes as a view into `text`, with escapes left undecoded; text
// after the closing quote is ignored.
std::optional<std::string_view> quoted_literal(std::string_view text) {
  if (text.empty() || (text[0] != '"' && text[0] != '\'')) return std::nullopt;
  const char q = text[0];
  std::size_t i = 1;
  while (i < text.size() && text[i] != q) i += text[i] == '\\' ? 2 : 1;
  // When the walk runs off the end, the last byte is still tried as the close: `'a\'` steps over
  // its escaped quote, then accepts it and gives `a\`. A lone quote leaves cand at 0 and is
  // refused below, which also keeps cand - 1 from wrapping.
  const std::size_t cand = i < text.size() ? i : text.size() - 1;
  if (cand == 0 || text[cand] != q) return std::nullopt;
  return text.substr(1, cand - 1);
}

// `at` must be the opening quote itself. The result is the half-open range of the body, without
// its quotes, as offsets into `text`; an unclosed literal or any other byte at `at` gives nullopt.
std::optional<std::pair<std::size_t, std::size_t>> literal_body(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  const char q = text[at];
  if (q == '`') {
    // A backslash steps two bytes, so an escaped backtick does not end the body. Newlines are
    // allowed here, unlike in the plain quoted form.
    for (std::size_t i = at + 1; i < text.size(); i += text[i] == '\\' ? 2 : 1)
      if (text[i] == '`') return std::make_pair(at + 1, i);
    return std::nullopt;
  }
  if (q != '"' && q != '\'') return std::nullopt;
  const char triple[3] = {q, q, q};
  const std::string_view t3(triple, 3);
  // This has to come before the single-quote form, which would read the first two of three quotes
  // as an empty string.
  if (text.substr(at, 3) == t3) {
    for (std::size_t i = at + 3; i + 3 <= text.size(); i += text[i] == '\\' ? 2 : 1)
      if (text.substr(i, 3) == t3) return std::make_pair(at + 3, i);
    return std::nullopt;
  }
  for (std::size_t i = at + 1; i < text.size(); i += text[i] == '\\' ? 2 : 1) {
    // A plain string ends with its line. A newline right after a backslash is never seen here,
    // because the step of two passes over it.
    if (text[i] == '\n') return std::nullopt;
    if (text[i] == q) return std::make_pair(at + 1, i);
  }
  return std::nullopt;
}

std::optional<std::size_t> find_close(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size();) {
    if (text[i] == '\\') {
      i += 2;
      continue;
    }
    if (i + 2 <= text.size() && text[i] == '*' && text[i + 1] == '/') return i;
    ++i;
  }
  return std::nullopt;
}

std::size_t skip_block_comment(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && is_html_space(text[i])) ++i;
  if (i + 2 > text.size() || text.substr(i, 2) != "/*") return i;
  const std::size_t close = text.find("*/", i);
  // An unclosed comment is not skipped: the offset of its slash is returned, and literal_body()
  // finds no quote there.
  if (close == std::string_view::npos) return i;
  std::size_t j = close + 2;
  while (j < text.size() && is_html_space(text[j])) ++j;
  return j;
}

namespace {

// The module names a client context reads after a quote: the clients, then
// the tanstack names (the scope first, open-ended, then three packages).
constexpr std::array<std::string_view, 13> GQL_CLIENTS{
    "@apollo/client", "apollo-client", "@apollo/react-hooks", "react-apollo",  "apollo-angular",
    "@vue/apollo-composable", "urql", "@urql/",           "graphql-hooks", "react-relay",
    "relay-runtime",  "graphql-tag", "graphql-request"};
// gql_context() treats entry 0 as open-ended by its position, so the scope has to stay first.
constexpr std::array<std::string_view, 4> GQL_TANSTACK{"@tanstack/", "react-query", "vue-query", "svelte-query"};
// Order matters: gql_context() reads entry 0 as a sign of graphql-request and entries 1 to 4 as
// signs of a gql tag.
constexpr std::array<std::string_view, 5> GQL_FREE{"GraphQLClient(", "gql`", "graphql`", "gql(", "graphql("};
// 13 + 4 = 17 names, so patterns 0 to 16 carry a double quote, 17 to 33 a single quote, and the
// free needles start at 34.
constexpr std::size_t kGqlQuoted = GQL_CLIENTS.size() + GQL_TANSTACK.size();

// Each quoted name after either quote, then the free needles, found in the
// scanners' shared pass: most files hold none, and a name or needle the file
// lacks is not searched for.
struct GqlContextFinder {
  // Owns the quoted strings; gql_context() looks needles up here by the same index as the finder's
  // flags.
  std::vector<std::string> patterns;
  std::optional<vesk_core::MultiFind> finder;
};

const GqlContextFinder& gql_context_finder() {
  static const GqlContextFinder f = [] {
    GqlContextFinder g;
    for (char quote : {'"', '\''}) {
      for (std::string_view name : GQL_CLIENTS) g.patterns.push_back(quote + std::string(name));
      for (std::string_view name : GQL_TANSTACK) g.patterns.push_back(quote + std::string(name));
    }
    for (std::string_view needle : GQL_FREE) g.patterns.emplace_back(needle);
    // The views are taken only after the last push_back, since a growing vector may move its
    // strings and leave earlier views dangling.
    g.finder.emplace(std::vector<std::string_view>(g.patterns.begin(), g.patterns.end()), false,
                     vesk_core::MultiFind::Pass::shared);
    return g;
  }();
  return f;
}
// Calling the getter is enough, because its static is built on the first call, whether that comes
// from here or from gql_context().
const vesk_core::MultiFind::Early gql_context_finder_early([] { gql_context_finder(); });

}  // namespace

GqlContext gql_context(std::string_view text) {
  const GqlContextFinder& f = gql_context_finder();
  const std::vector<bool> held = f.finder->present(text);
  auto quote_or_slash = [](char b) { return b == '"' || b == '\'' || b == '/'; };
  // Whether the quoted name at place `n` among the quoted names stands after a
  // quote anywhere and, unless it is open-ended, is followed by a quote or a
  // slash.
  auto quoted = [&](std::size_t n, bool open_ended) {
    // The same name is tried after a double quote, then after a single one, 17 places further on.
    for (std::size_t k : {n, kGqlQuoted + n}) {
      if (!held[k]) continue;
      const std::string& needle = f.patterns[k];
      for (std::size_t p = text.find(needle); p != std::string_view::npos; p = text.find(needle, p + 1)) {
        const std::size_t after = p + needle.size();
        // `"urql"` and `"urql/x"` match but `"urqlish"` does not; the search then goes on to the
        // next occurrence.
        if (open_ended || (after < text.size() && quote_or_slash(text[after]))) return true;
      }
    }
    return false;
  };
  GqlContext c;
  // "graphql-request" is itself in this list, so importing it sets both `client` and
  // `graphql_request`. The trailing slash of "@urql/" marks it open-ended, as a package name
  // follows it directly.
  for (std::size_t n = 0; n < GQL_CLIENTS.size() && !c.client; ++n)
    c.client = quoted(n, GQL_CLIENTS[n].ends_with('/'));
  c.graphql_request = quoted(GQL_CLIENTS.size() - 1, false);  // "graphql-request"
  for (std::size_t n = 0; n < GQL_TANSTACK.size() && !c.tanstack; ++n)
    c.tanstack = quoted(GQL_CLIENTS.size() + n, n == 0);
  // A free needle counts only where no word character stands before it, so "mygql(" is passed
  // over.
  auto free_occurrence = [&](std::size_t k) {
    if (!held[2 * kGqlQuoted + k]) return false;
    const std::string_view needle = GQL_FREE[k];
    for (std::size_t p = text.find(needle); p != std::string_view::npos; p = text.find(needle, p + 1))
      if (p == 0 || !is_js_word(text[p - 1])) return true;
    return false;
  };
  // The constructor call is a fallback for files where the module name was not found in quotes.
  if (!c.graphql_request) c.graphql_request = free_occurrence(0);
  c.gql_tag = free_occurrence(1) || free_occurrence(2) || free_occurrence(3) || free_occurrence(4);
  return c;
}

namespace {

// The client constructors a host may be read from, found in the scanners'
// shared pass ("Client" holds the rest but "HttpLink" and "createHttpLink").
const vesk_core::MultiFind& graphql_client_gate_finder() {
  static const vesk_core::MultiFind finder({"ApolloClient", "HttpLink", "createHttpLink", "createClient", "Client",
                                            "GraphQLClient"},
                                           false, vesk_core::MultiFind::Pass::shared);
  return finder;
}
const vesk_core::MultiFind::Early graphql_client_gate_finder_early([] { graphql_client_gate_finder(); });

}  // namespace

// Runs from cheap to costly: a needle test, then the file's context, and only then the searches
// for each constructor.
std::vector<std::pair<std::string, std::uint32_t>> graphql_client_hosts(std::string_view source) {
  const std::vector<bool> gate = graphql_client_gate_finder().present(source);
  if (std::find(gate.begin(), gate.end(), true) == gate.end()) return {};
  const GqlContext ctx = gql_context(source);
  // Names like "createClient" are common to many libraries, so a GraphQL client or graphql-request
  // must be in evidence; a gql tag or tanstack alone is not enough.
  if (!ctx.client && !ctx.graphql_request) return {};
  static constexpr std::array<std::string_view, 2> KEYS{"uri", "url"};
  struct Source {
    std::string_view needle;
    bool constructor;
  };
  static constexpr std::array<Source, 5> SOURCES{{{"ApolloClient", true},
                                                  {"HttpLink", true},
                                                  {"createHttpLink", false},
                                                  {"createClient", false},
                                                  {"Client", true}}};
  std::vector<client_hosts::Site> sites;
  for (const auto& s : SOURCES) {
    auto found = client_hosts::client_option_urls(source, s.needle, s.constructor, KEYS);
    sites.insert(sites.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  // This constructor is searched for a positional URL, not for the option keys, so it is kept out
  // of SOURCES.
  auto positional = client_hosts::client_positional_urls(source, "GraphQLClient");
  sites.insert(sites.end(), std::make_move_iterator(positional.begin()), std::make_move_iterator(positional.end()));
  // The sites were gathered needle by needle, not by their place in the source, so the joined list
  // takes one last pass together with the text.
  return client_hosts::client_sites_in_order(source, std::move(sites));
}

}  // namespace vesk_code_extractors::graphql
