// ENDPOINT_HIT fields, host rules and the external-endpoint marking.
#include "passes/external_hosts.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_extractors/shared/constants.h"
#include "vesk/core/ascii.h"
#include "vesk/core/json_bytes.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::passes {

namespace {

using json = nlohmann::json;
using vesk_code_domain::FileParse;

constexpr std::array<std::string_view, 7> SECOND_LEVEL = {"co", "com", "net", "org", "gov", "edu", "ac"};
// Compared with the last label alone: printer.local is local, local.shop.com is not. The entries
// must be in lower case, as host_only lowers the host before the test.
constexpr std::array<std::string_view, 9> LOCAL_LABELS = {"lan",     "svc",     "test",      "local",      "example",
                                                          "invalid", "internal", "localhost", "localdomain"};
// The special-use domain for home networks.
constexpr std::string_view HOME_NETWORK = "home.arpa";
// The second-level example domains reserved for documentation.
constexpr std::array<std::string_view, 3> EXAMPLE_SITES = {"example.com", "example.net", "example.org"};

using vesk_core::ascii::is_json_space;

// Stops at s.size() when only white space is left, so callers test the index before they read from
// it.
std::size_t skip_ws(std::string_view s, std::size_t i) {
  while (i < s.size() && is_json_space(s[i])) ++i;
  return i;
}

// The position after the string starting at `i` (a double quote), or npos.
std::size_t scan_string(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    // The byte after a backslash is stepped over unseen, so an escaped quote does not end the
    // string. A backslash as the last byte takes i past the end, and the result is npos.
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == '"') return i + 1;
  }
  return std::string_view::npos;
}

// The position after the value starting at `i`, or npos. Validation is left
// to the JSON reader; this only finds the extent.
std::size_t scan_value(std::string_view s, std::size_t i) {
  if (i >= s.size()) return std::string_view::npos;
  if (s[i] == '"') return scan_string(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // Braces and brackets share one depth count, so [1} passes as an extent here and is turned
    // down when Fields::read hands the text to parse. The first byte is an opener, so depth is at
    // least 1 before it is first lowered.
    std::size_t depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      // Strings are jumped over whole, so that a bracket inside one, as in {"a":"}"}, does not
      // change the depth.
      if (c == '"') {
        i = scan_string(s, i);
        if (i == std::string_view::npos) return i;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return std::string_view::npos;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !is_json_space(s[i])) ++i;
  // Gives back i itself when a delimiter already stands there; Fields::read takes that as a
  // missing value.
  return i;
}

// Turns the parser's exceptions into none. The whole text must be one JSON value: anything but
// white space after it is an error as well.
std::optional<json> parse(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// A string token whose bytes between its quotes are printable ASCII other
// than the quote and the backslash: its text is those bytes, and the writer
// gives the token back unchanged. Endpoint cells are made of such keys and
// values nearly always; the general road parsed (and wrote back) each one.
bool plain_string_token(std::string_view token) {
  // The length test is there for a lone quote, which is both front and back of its token and would
  // otherwise pass.
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < token.size(); ++i) {
    const auto c = static_cast<unsigned char>(token[i]);
    if (c >= 0x7f || vesk_core::json::bytes::byte_needs_escape(c)) return false;
  }
  return true;
}

// The text a JSON string token stands for: its bytes between the quotes when
// plain, else what the parser reads of it; none for a token that is no string.
std::optional<std::string> string_text(std::string_view token) {
  if (plain_string_token(token)) return std::string(token.substr(1, token.size() - 2));
  const auto v = parse(token);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// true, false and null: each the writer's own text for itself.
bool literal_token(std::string_view token) { return token == "true" || token == "false" || token == "null"; }

// The default dump throws on bytes that are not valid UTF-8, which a key put in through set_json
// may hold; none tells the caller that the text cannot be written.
std::optional<std::string> dump(const json& v) {
  try {
    return v.dump();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// Puts U+FFFD in place of invalid UTF-8, where dump would give none, so the setters that use it
// still have a value to store.
std::string dump_lossy(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// Takes A to Z, digits and underscores, with at least one letter: API_URL passes, ApiUrl fails on
// its lower-case p, and 2024_1 fails for want of a letter.
bool upper_constant_name(std::string_view name) {
  bool letter = false;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z')
      letter = true;
    else if (!((c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return letter;
}

void add_site(std::set<std::string, std::less<>>& set, std::string_view raw_host) {
  const std::string h = host_only(raw_host);
  // A host that still holds a placeholder names no fixed site, and an empty one would put an empty
  // site in the set.
  if (h.empty() || h.find("${") != std::string::npos) return;
  set.insert(site_of(h));
}

}  // namespace

// ---- Fields ----

std::optional<Fields> Fields::read(std::string_view p) {
  // The members are scanned by hand because a json object would sort the keys and keep one value
  // for a repeated key, while write has to give all pairs back in their places.
  Fields f;
  std::size_t i = skip_ws(p, 0);
  if (i >= p.size() || p[i] != '{') return std::nullopt;
  i = skip_ws(p, i + 1);
  // The empty object is settled here, since the loop wants a key first. For the same reason
  // {"a":1,} fails: the byte after its comma is no quote.
  if (i < p.size() && p[i] == '}') {
    i = skip_ws(p, i + 1);
    return i == p.size() ? std::optional<Fields>(std::move(f)) : std::nullopt;
  }
  while (true) {
    if (i >= p.size() || p[i] != '"') return std::nullopt;
    const std::size_t key_end = scan_string(p, i);
    if (key_end == std::string_view::npos) return std::nullopt;
    const std::string_view key_token = p.substr(i, key_end - i);
    auto key_text = string_text(key_token);
    if (!key_text) return std::nullopt;
    i = skip_ws(p, key_end);
    if (i >= p.size() || p[i] != ':') return std::nullopt;
    i = skip_ws(p, i + 1);
    const std::size_t value_end = scan_value(p, i);
    // In {"a":} the scan stops at once on the brace, so value_end equals i and the payload is
    // rejected.
    if (value_end == std::string_view::npos || value_end == i) return std::nullopt;
    const std::string_view value_token = p.substr(i, value_end - i);
    std::string text;
    if (plain_string_token(value_token) || literal_token(value_token)) {
      text.assign(value_token);
    } else {
      // Numbers, arrays, objects and strings with escapes are parsed and dumped again, which
      // checks them and brings them to one compact form: [1, 2] is stored as [1,2].
      const auto value = parse(value_token);
      if (!value) return std::nullopt;
      auto dumped = dump(*value);
      if (!dumped) return std::nullopt;
      text = std::move(*dumped);
    }
    f.pairs.push_back({std::move(*key_text), std::move(text)});
    i = skip_ws(p, value_end);
    if (i < p.size() && p[i] == ',') {
      i = skip_ws(p, i + 1);
      continue;
    }
    if (i < p.size() && p[i] == '}') {
      i = skip_ws(p, i + 1);
      if (i != p.size()) return std::nullopt;
      return f;
    }
    return std::nullopt;
  }
}

std::optional<std::string> Fields::write() const {
  std::string out = "{";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) out.push_back(',');
    auto key = dump(json(pairs[i].key));
    if (!key) return std::nullopt;
    out += *key;
    out.push_back(':');
    // The value goes out as it is stored, with no check, so whoever calls set_json must pass valid
    // JSON text.
    out += pairs[i].json;
  }
  out.push_back('}');
  return out;
}

const Fields::Pair* Fields::find(std::string_view key) const {
  for (const Pair& p : pairs)
    if (p.key == key) return &p;
  return nullptr;
}

std::optional<std::string> Fields::str(std::string_view key) const {
  const Pair* p = find(key);
  // The first byte tells a string from other values without parsing; string_text then undoes the
  // escapes.
  if (!p || p->json.empty() || p->json.front() != '"') return std::nullopt;
  return string_text(p->json);
}

// A missing key and a value of another type give an empty list, like an empty array. Elements that
// are not strings are passed over, so ["a",1,"b"] gives a and b.
std::vector<std::string> Fields::strings(std::string_view key) const {
  std::vector<std::string> out;
  const Pair* p = find(key);
  if (!p || p->json.empty() || p->json.front() != '[') return out;
  const auto v = parse(p->json);
  if (!v || !v->is_array()) return out;
  for (const json& e : *v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// With a repeated key just the first pair changes, the one that find and str read; later ones stay
// and are written out again.
void Fields::set_json(std::string_view key, std::string value) {
  for (Pair& p : pairs)
    if (p.key == key) {
      p.json = std::move(value);
      return;
    }
  pairs.push_back({std::string(key), std::move(value)});
}

void Fields::set_str(std::string_view key, std::string_view value) { set_json(key, dump_lossy(json(value))); }
void Fields::set_bool(std::string_view key, bool value) { set_json(key, value ? "true" : "false"); }
void Fields::set_strs(std::string_view key, std::span<const std::string> values) {
  json arr = json::array();
  for (const std::string& v : values) arr.push_back(v);
  set_json(key, dump_lossy(arr));
}

// ---- host rules ----

std::string host_only(std::string_view authority) {
  std::string_view h = authority;
  if (const std::size_t at = h.rfind('@'); at != std::string_view::npos) h.remove_prefix(at + 1);
  if (const std::size_t colon = h.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = h.substr(colon + 1);
    // The digit test also holds for an empty port, so "shop.com:" loses its colon. For [::1] the
    // text after the last colon is "1]", which is no number, and the host stays whole.
    if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) h = h.substr(0, colon);
  }
  while (!h.empty() && h.back() == '.') h.remove_suffix(1);
  std::string out(h);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string site_of(std::string_view host) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    // An empty host gives one empty label, so labels.back() below has an element to read.
    labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::size_t keep = 2;
  // api.shop.co.uk has four labels, a two-letter last one and co before it, so three are kept:
  // shop.co.uk. In api.shop.com the last label has three letters, so two are kept: shop.com.
  if (labels.size() >= 3 && labels.back().size() == 2 &&
      std::find(SECOND_LEVEL.begin(), SECOND_LEVEL.end(), labels[labels.size() - 2]) != SECOND_LEVEL.end())
    keep = 3;
  // A host of one label, such as localhost, has fewer labels than keep; without the cap the
  // unsigned start index of the loop would wrap around.
  keep = std::min(keep, labels.size());
  std::string out;
  for (std::size_t i = labels.size() - keep; i < labels.size(); ++i) {
    if (i > labels.size() - keep) out.push_back('.');
    out += labels[i];
  }
  return out;
}

bool host_is_literal(const Fields& f) {
  const auto tmpl = f.str("template");
  if (!tmpl) return true;
  std::string_view head = *tmpl;
  if (const std::size_t p = head.find("${"); p != std::string_view::npos) head = head.substr(0, p);
  const std::size_t scheme = head.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view authority = head.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const auto host = f.str("host");
  if (!host || authority.empty()) return false;
  return host_only(authority) == host_only(*host);
}

bool is_external(const Fields& f, const std::set<std::string, std::less<>>& configured) {
  // A field already present is left alone whatever its value, so an endpoint marked before is
  // neither rewritten nor counted again.
  if (f.has("external")) return false;
  if (!host_is_literal(f)) return false;
  const auto host = f.str("host");
  if (!host) return false;
  const std::string h = host_only(*host);
  if (h.find('.') == std::string::npos || h.starts_with('[') || h.find(':') != std::string::npos) return false;
  if (std::all_of(h.begin(), h.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) return false;
  const std::string_view last = std::string_view(h).substr(h.rfind('.') + 1);
  if (std::find(LOCAL_LABELS.begin(), LOCAL_LABELS.end(), last) != LOCAL_LABELS.end()) return false;
  // The byte before the suffix must be a dot: router.home.arpa is in the home network, myhome.arpa
  // is not. The length test keeps that index from wrapping below zero.
  if (h == HOME_NETWORK || (h.size() > HOME_NETWORK.size() && h.ends_with(HOME_NETWORK) &&
                            h[h.size() - HOME_NETWORK.size() - 1] == '.'))
    return false;
  const std::string site = site_of(h);
  if (std::find(EXAMPLE_SITES.begin(), EXAMPLE_SITES.end(), site) != EXAMPLE_SITES.end()) return false;
  // The set has to hold sites as site_of gives them; a full host such as api.shop.com in it would
  // not match the site shop.com.
  return !configured.contains(site);
}

// Uses up its own copy of the fields. is_external lets through only fields without the key, so on
// that path set_bool adds the member at the end.
std::optional<Marked> mark_external(std::size_t node, std::size_t cell, Fields fields) {
  fields.set_bool("external", true);
  auto text = fields.write();
  if (!text) return std::nullopt;
  return Marked{node, cell, std::move(*text)};
}

// The node argument must be a valid index into parse.nodes. The kind comes from nav.kinds, so a
// node without an entry there gives none.
std::optional<std::pair<std::size_t, Fields>> endpoint_hit(const FileParse& parse, std::size_t node) {
  const vesk_core::Node& n = parse.nodes[node];
  const auto k = parse.nav.kinds.find(n.id);
  if (k == parse.nav.kinds.end() || k->second != vesk_core::node_kind::ENDPOINT) return std::nullopt;
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < n.cells.size(); ++i) {
    if (n.cells[i].kind != vesk_core::cell_type::ENDPOINT_HIT) continue;
    if (at) return std::nullopt;  // two hit cells
    at = i;
  }
  if (!at || n.cells[*at].payload.kind != vesk_core::PayloadKind::Json) return std::nullopt;
  auto fields = Fields::read(n.cells[*at].payload.data);
  if (!fields) return std::nullopt;
  return std::pair{*at, std::move(*fields)};
}

// Gives one entry per parse in input order, even for a parse without hits. The entries keep plain
// pointers, so the parses must outlive the result.
std::vector<ParseHits> endpoint_hits(std::span<FileParse* const> parses) {
  std::vector<ParseHits> out;
  out.reserve(parses.size());
  for (FileParse* p : parses) {
    ParseHits& ph = out.emplace_back();
    ph.parse = p;
    for (std::size_t i = 0; i < p->nodes.size(); ++i)
      if (auto hit = endpoint_hit(*p, i)) ph.hits.push_back({i, hit->first, std::move(hit->second)});
  }
  return out;
}

std::set<std::string, std::less<>> configured_sites(std::span<FileParse* const> parses,
                                                    const vesk_code_extractors::constants::ConstTable& consts) {
  return configured_sites(endpoint_hits(parses), consts);
}

std::set<std::string, std::less<>> configured_sites(const std::vector<ParseHits>& hits,
                                                    const vesk_code_extractors::constants::ConstTable& consts) {
  std::set<std::string, std::less<>> sites;
  for (const auto& [name, value] : consts.entries()) {
    if (value.find("://") == std::string::npos) continue;
    // A name with no dot must be in upper case or pinned: app.api.url and API_URL count, apiUrl
    // does not unless it is pinned.
    if (name.find('.') == std::string::npos && !upper_constant_name(name) && !consts.is_pinned(name)) continue;
    if (const auto host = vesk_code_domain::endpoint::url_split(value).host) add_site(sites, *host);
  }
  for (const ParseHits& ph : hits)
    for (const EndpointHit& hit : ph.hits) {
      // Literal hosts are left out: if they were added, each would configure its own site and
      // is_external could find nothing.
      if (host_is_literal(hit.fields)) continue;
      if (const auto host = hit.fields.str("host")) add_site(sites, *host);
      for (const std::string& h : hit.fields.strings("hosts")) add_site(sites, h);
    }
  return sites;
}

std::uint64_t mark_external_endpoints(std::span<FileParse* const> parses,
                                      const std::set<std::string, std::less<>>& configured) {
  std::vector<ParseHits> hits = endpoint_hits(parses);
  return mark_external_endpoints(hits, configured);
}

std::uint64_t mark_external_endpoints(std::vector<ParseHits>& hits,
                                      const std::set<std::string, std::less<>>& configured) {
  std::uint64_t marked = 0;
  for (ParseHits& ph : hits) {
    std::vector<Marked> marks;
    for (EndpointHit& hit : ph.hits) {
      if (!is_external(hit.fields, configured)) continue;
      // A hit whose payload cannot be written has lost its fields, but its cell keeps the old
      // payload and is not counted.
      if (auto m = mark_external(hit.node, hit.cell, std::move(hit.fields))) marks.push_back(std::move(*m));
    }
    for (Marked& m : marks) {
      // The indices are those endpoint_hits stored, so the parse's nodes and cells must not have
      // shifted since then.
      ph.parse->nodes[m.node].cells[m.cell].payload = vesk_core::CellPayload::json(std::move(m.payload));
      ++marked;
    }
  }
  return marked;
}

}  // namespace vesk_engine::passes
