/*
 * Gives a node an identity made of its kind, base file name, code fingerprint and path below its
 * module, and uses it to find the node again when its qname does not settle the matter.
 * identity_of and IdentityIndex::build share identity_in, so a hint made from one graph can be
 * compared with the keys of another. Identity::hint writes the identity as one line of text and
 * parse_hint reads it back. rebind tries the qname first, and turns to the hint when that gives no
 * match or several. Its binary searches rely on the id lists that build sorts at its end.
 */
#include "vesk/graph/assembly/identity.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "vesk/code_domain/code_span.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/utf8.h"
#include "vesk/core/split.h"
#include "vesk/core/vocabulary.h"

namespace vesk_graph::identity {
namespace {

using vesk_code_domain::CodeNav;
using vesk_core::PayloadKind;
using vesk_graph::types::RepoGraph;
namespace unicode_ws = vesk_code_domain::unicode_ws;

// Counted in characters after whitespace is folded to single spaces; shorter code gets fingerprint
// 0, which the index reads as "no fingerprint".
constexpr std::size_t kMinFingerprintChars = 40;

// Escaping '%' as well as the separator keeps the text reversible by unescape: "a|b%" becomes
// "a%7Cb%25".
void escape_into(std::string& out, std::string_view s) {
  for (char c : s) {
    if (c == '%') out += "%25";
    else if (c == '|') out += "%7C";
    else out += c;
  }
}

// Both slash styles count, so "src/a.cc" and "src\a.cc" give "a.cc"; a name without a slash comes
// back whole. The view points into the argument.
std::string_view base_name(std::string_view file) {
  const std::size_t cut = file.find_last_of("/\\");
  return cut == std::string_view::npos ? file : file.substr(cut + 1);
}

// A u32 read the way a standard unsigned parse reads it: one optional '+',
// then at least one digit of the radix, nothing else.
template <typename T>
std::optional<T> parse_unsigned(std::string_view s, int base) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // One '+' is already gone here, so "+5" reads as 5 while "++5" and "+-5" give none.
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // The whole text must be used up: "12x" stops early and gives none, as does a number too large
  // for T.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The JSON string starting just after its opening quote; none on a bad escape
// or a missing closing quote.
std::optional<std::string> read_json_string(std::string_view t, std::size_t i) {
  std::string out;
  while (i < t.size()) {
    const char c = t[i++];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i >= t.size()) return std::nullopt;
    const char e = t[i++];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // i is never past t.size() here, so the subtraction cannot wrap.
        if (t.size() - i < 4) return std::nullopt;
        const std::string_view hex = t.substr(i, 4);
        if (!std::all_of(hex.begin(), hex.end(), [](char h) { return static_cast<unsigned char>(h) < 0x80; }))
          return std::nullopt;
        auto code = parse_unsigned<std::uint32_t>(hex, 16);
        // Surrogate codes are refused one by one, since a lone one is no character and pairs are
        // not joined.
        if (!code || (*code >= 0xD800 && *code <= 0xDFFF)) return std::nullopt;
        vesk_core::utf8::append(out, static_cast<char32_t>(*code));
        i += 4;
        break;
      }
      // Another escaped character stands for itself, which covers the quote, the backslash and the
      // slash.
      default: out += e;
    }
  }
  return std::nullopt;
}

// Skip lets position_file go on with other readings and later cells; Stop ends its whole search
// with none.
enum class FileRead { Found, Skip, Stop };

// Looks for the first "file" key as plain text instead of parsing the object, so {"file":
// "src/a.cc"} gives src/a.cc. A key not followed by a colon and a readable string is a Skip, and
// out is set only on Found.
FileRead json_file(std::string_view t, std::string& out) {
  const std::size_t k = t.find("\"file\"");
  if (k == std::string_view::npos) return FileRead::Skip;
  // Six characters: the four letters and both quotes.
  std::size_t i = k + 6;
  auto skip_ws = [&] {
    while (i < t.size()) {
      const std::size_t n = unicode_ws::ws_len_at(t, i);
      if (n == 0) break;
      i += n;
    }
  };
  skip_ws();
  if (i >= t.size() || t[i] != ':') return FileRead::Skip;
  ++i;
  skip_ws();
  if (i >= t.size() || t[i] != '"') return FileRead::Skip;
  auto s = read_json_string(t, i + 1);
  if (!s) return FileRead::Skip;
  // An empty name is an answer in itself, so later cells are not asked.
  if (s->empty()) return FileRead::Stop;
  out = std::move(*s);
  return FileRead::Found;
}

// "{file}:{a}-{b}", the plain position text some extractors write.
std::optional<std::string> span_text_file(std::string_view t) {
  // The last colon splits the text, so a colon inside the file part survives: "C:\a.cc:3-9" gives
  // "C:\a.cc".
  const std::size_t colon = t.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view range = t.substr(colon + 1);
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto digits = [](std::string_view d) {
    return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Both bounds must be plain digits; "3-" and "3-4-5" are refused, the latter because "4-5" is
  // left after the first dash.
  if (!digits(range.substr(0, dash)) || !digits(range.substr(dash + 1))) return std::nullopt;
  return std::string(t.substr(0, colon));
}

// Steps of the identity shared by identity_of and the index build.
template <typename FindRecord>
std::optional<Identity> identity_in(const RepoGraph& r, NodeId id, FindRecord find_record) {
  // find_record maps an id to its node or null; the callers differ only in how they search. A node
  // without a kind, a path up to a module, or a file has no identity.
  const CodeNav& nav = r.nav;
  auto kind_it = nav.kinds.find(id);
  if (kind_it == nav.kinds.end()) return std::nullopt;
  Identity out;
  out.kind = kind_it->second.value;

  auto walked = module_and_path(nav, id);
  if (!walked) return std::nullopt;
  const NodeId module = walked->first;
  out.path = std::move(walked->second);

  const Node* own = find_record(id);
  std::optional<std::string> file;
  // The node's own position comes first; the module's is used only when the node has none.
  if (own) file = position_file(own->cells);
  if (!file)
    if (const Node* m = find_record(module)) file = position_file(m->cells);
  if (!file) return std::nullopt;
  // Directories are dropped, so moving a file to another folder leaves this part of the identity
  // unchanged.
  out.file = std::string(base_name(*file));

  if (own)
    for (const Cell& c : own->cells)
      if (c.kind == vesk_core::cell_type::CODE) {
        out.fingerprint = code_fingerprint(c);
        break;
      }
  return out;
}

}  // namespace

// Climbs the parents from id to the nearest MODULE, then joins the names passed, outermost first:
// run inside Job gives "Job::run". A MODULE gives itself and an empty path. A missing kind, name
// or parent on the way gives none.
std::optional<std::pair<NodeId, std::string>> module_and_path(const CodeNav& nav, NodeId id) {
  std::vector<std::string_view> names;
  // A chain without a cycle uses each parent entry at most once, so running out of steps means the
  // parents form a loop.
  std::size_t allowance = nav.parents.size() + 1;
  NodeId cur = id;
  for (;;) {
    auto k = nav.kinds.find(cur);
    if (k == nav.kinds.end()) return std::nullopt;
    if (k->second == vesk_core::node_kind::MODULE) break;
    auto n = nav.names.find(cur);
    if (n == nav.names.end()) return std::nullopt;
    if (allowance == 0) return std::nullopt;
    --allowance;
    names.push_back(n->second);
    auto p = nav.parents.find(cur);
    if (p == nav.parents.end()) return std::nullopt;
    cur = p->second;
  }
  std::string path;
  // The names were gathered from the inside out, so they are joined in reverse.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it != names.rbegin()) path += "::";
    path += *it;
  }
  return std::pair{cur, std::move(path)};
}

std::string_view move_tier_text(MoveTier t) {
  switch (t) {
    case MoveTier::Declared: return "declared";
    case MoveTier::Identical: return "identical";
    case MoveTier::SameName: return "same-name";
  }
  return "";
}

// For kind 7, file a.cc, fingerprint 255 and path Job::run the text is
// "v1|7|a.cc|00000000000000ff|Job::run". The field order and the fixed 16 digits must match what
// parse_hint expects.
std::string Identity::hint() const {
  std::string out = fmt::format("v1|{}|", kind);
  escape_into(out, file);
  out += fmt::format("|{:016x}|", fingerprint);
  escape_into(out, path);
  return out;
}

std::optional<Identity> Identity::parse_hint(std::string_view text) {
  const std::vector<std::string_view> fields = vesk_core::split_fields(text, '|');
  // Escaped fields hold no bare '|', so a well-formed hint splits into exactly five.
  if (fields.size() != 5 || fields[0] != "v1") return std::nullopt;
  const std::string_view fp = fields[3];
  // Checked before the number is read, because parse_unsigned alone would accept a leading '+' and
  // fewer digits.
  if (fp.size() != 16 || !std::all_of(fp.begin(), fp.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      }))
    return std::nullopt;
  auto fingerprint = parse_unsigned<std::uint64_t>(fp, 16);
  auto kind = parse_unsigned<std::uint32_t>(fields[1], 10);
  auto file = unescape(fields[2]);
  auto path = unescape(fields[4]);
  if (!fingerprint || !kind || !file || !path) return std::nullopt;
  // The members are filled in declaration order, which differs from the field order in the text.
  return Identity{std::move(*file), std::move(*path), *fingerprint, *kind};
}

// Accepts just the two codes escape_into writes, in upper case: "%7c" or "%41" makes the whole
// text fail.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A '%' near the end gives a shorter piece, which matches neither code and so fails.
    const std::string_view next = text.substr(i + 1, 2);
    if (next == "25") out += '%';
    else if (next == "7C") out += '|';
    else return std::nullopt;
    i += 2;
  }
  return out;
}

// The first position cell that yields a file decides.
std::optional<std::string> position_file(const std::vector<Cell>& cells) {
  for (const Cell& c : cells) {
    if (c.kind != vesk_core::cell_type::POSITION || c.payload.kind == PayloadKind::Bytes) continue;
    std::string file;
    switch (json_file(c.payload.data, file)) {
      case FileRead::Found: return file;
      case FileRead::Stop: return std::nullopt;
      case FileRead::Skip: break;
    }
    // The plain form is tried only on text without a "file" key, so broken JSON is not mistaken
    // for a span.
    if (c.payload.kind == PayloadKind::Text && c.payload.data.find("\"file\"") == std::string::npos)
      if (auto f = span_text_file(c.payload.data)) return f;
  }
  return std::nullopt;
}

// Hashes the words joined by single spaces, so "a  b" and "a" newline "b" hash alike and
// reformatting that only changes existing whitespace keeps the fingerprint. Byte and span payloads
// get 0. Changing the mixing or the word split makes fingerprints in stored hints stop matching.
std::uint64_t code_fingerprint(const Cell& cell) {
  if (cell.payload.kind == PayloadKind::Bytes || vesk_code_domain::is_span_payload(cell.payload)) return 0;
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&](std::string_view bytes) {
    for (unsigned char b : bytes) {
      h ^= b;
      h *= 0x100000001b3ull;
    }
  };
  std::size_t chars = 0;
  bool first = true;
  for (std::string_view word : unicode_ws::split_ws(cell.payload.data)) {
    if (!first) {
      mix(" ");
      ++chars;
    }
    first = false;
    mix(word);
    chars += vesk_code_domain::unicode_case::char_count(word);
  }
  if (chars < kMinFingerprintChars) return 0;
  // 0 is reserved for "none", so a true hash of 0 becomes 1.
  return h == 0 ? 1 : h;
}

// The first node with an id wins. The map points into the vector, which must outlive it and not be
// resized meanwhile.
std::unordered_map<NodeId, const Node*> node_map(const std::vector<Node>& nodes) {
  std::unordered_map<NodeId, const Node*> out;
  out.reserve(nodes.size());
  for (const Node& n : nodes) out.try_emplace(n.id, &n);
  return out;
}

// Folds spellings of one relative path together: " .\./src\a.cc" becomes "src/a.cc". The slashes
// are replaced first, so that ".\" is also seen as a leading "./".
std::string norm_path(std::string_view path) {
  std::string out(unicode_ws::trim(path));
  std::replace(out.begin(), out.end(), '\\', '/');
  std::size_t cut = 0;
  while (out.compare(cut, 2, "./") == 0) cut += 2;
  return out.substr(cut);
}

// rebind needs the order for its binary search and the uniqueness for its tests for exactly one
// id.
void sort_ids(std::vector<NodeId>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The first repository that knows the id's kind decides, even when it yields no identity. Nodes
// are searched one by one, which suits a single lookup; build makes a map instead.
std::optional<Identity> identity_of(const MergedGraph& g, NodeId id) {
  for (const RepoGraph& r : g.repos) {
    if (!r.nav.kinds.contains(id)) continue;
    return identity_in(r, id, [&](NodeId want) -> const Node* {
      for (const Node& n : r.nodes)
        if (n.id == want) return &n;
      return nullptr;
    });
  }
  return std::nullopt;
}

std::size_t IdentityIndex::KeyHash::operator()(const PathKey& k) const noexcept {
  std::size_t h = std::hash<std::string_view>()(k.file) * 31 + std::hash<std::string_view>()(k.path);
  return h * 31 + k.kind;
}
std::size_t IdentityIndex::KeyHash::operator()(std::pair<std::uint32_t, std::uint64_t> k) const noexcept {
  // The product may wrap, which is well defined for unsigned values and harmless in a hash.
  return std::hash<std::uint64_t>()(k.second * 0x9E3779B97F4A7C15ull + k.first);
}
std::size_t IdentityIndex::KeyHash::operator()(std::string_view k) const noexcept {
  return std::hash<std::string_view>()(k);
}

IdentityIndex IdentityIndex::build(const MergedGraph& g) {
  IdentityIndex ix;
  std::unordered_set<NodeId> seen;
  for (const RepoGraph& r : g.repos) {
    const auto records = node_map(r.nodes);
    auto find = [&](NodeId want) -> const Node* {
      auto it = records.find(want);
      return it == records.end() ? nullptr : it->second;
    };
    for (const Node& n : r.nodes) {
      // An id is indexed from the first repository that lists it; later copies are passed over.
      if (!seen.insert(n.id).second) continue;
      auto kind = r.nav.kinds.find(n.id);
      if (kind == r.nav.kinds.end()) continue;
      // Done before the identity is worked out, so a node without a file or path can still be
      // found by qname.
      if (auto q = r.nav.qnames.find(n.id); q != r.nav.qnames.end())
        ix.by_qname_[q->second].emplace_back(kind->second.value, n.id);
      auto ident = identity_in(r, n.id, find);
      if (!ident) continue;
      if (ident->fingerprint != 0) ix.by_fingerprint_[{ident->kind, ident->fingerprint}].push_back(n.id);
      ix.by_path_[PathKey{ident->kind, std::move(ident->file), std::move(ident->path)}].push_back(n.id);
    }
  }
  for (auto& [k, ids] : ix.by_path_) sort_ids(ids);
  for (auto& [k, ids] : ix.by_fingerprint_) sort_ids(ids);
  for (auto& [k, pairs] : ix.by_qname_)
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
      // Ordering by id first puts rebind's candidates in ascending id order.
      return std::tie(a.second, a.first) < std::tie(b.second, b.first);
    });
  return ix;
}

// A single qname match of the wanted kind is Bound without reading the hint. With several, the
// hint's path may pick one; with none, path and fingerprint together look for a moved node,
// reported as Rekeyed. What stays undecided is Ambiguous with its candidates, and no candidate at
// all is Orphaned.
Rebinding IdentityIndex::rebind(std::string_view qname, std::optional<NodeKindId> kind,
                                std::optional<std::string_view> hint) const {
  std::vector<NodeId> cands;
  if (auto it = by_qname_.find(qname); it != by_qname_.end())
    for (const auto& [k, id] : it->second)
      if (!kind || k == kind->value) cands.push_back(id);
  if (cands.size() == 1) return Bound{cands[0]};

  std::optional<Identity> h;
  if (hint) h = Identity::parse_hint(*hint);
  // A hint for another kind is dropped, as if none had been given.
  if (h && kind && h->kind != kind->value) h.reset();
  if (!h) {
    if (cands.empty()) return Orphaned{};
    return Ambiguous{std::move(cands)};
  }

  // Static, so that the reference and pointer to an empty list below stay valid.
  static const std::vector<NodeId> kNone;
  auto pit = by_path_.find(PathKey{h->kind, h->file, h->path});
  const std::vector<NodeId>& p = pit == by_path_.end() ? kNone : pit->second;
  auto in = [](const std::vector<NodeId>& ids, NodeId id) { return std::binary_search(ids.begin(), ids.end(), id); };

  if (!cands.empty()) {
    std::vector<NodeId> both;
    for (NodeId c : cands)
      if (in(p, c)) both.push_back(c);
    // With candidates {3, 7} and path matches {7, 9}, 7 is bound. No overlap, or more than one,
    // returns all the qname candidates.
    if (both.size() == 1) return Bound{both[0]};
    return Ambiguous{std::move(cands)};
  }

  const std::vector<NodeId>* f = &kNone;
  if (h->fingerprint != 0)
    if (auto fit = by_fingerprint_.find(std::pair{h->kind, h->fingerprint}); fit != by_fingerprint_.end())
      f = &fit->second;
  // A lone path match wins before the fingerprint is consulted: path {4} and fingerprint {9} give
  // 4 as SameName.
  if (p.size() == 1) return Rekeyed{p[0], MoveTier::SameName};
  if (f->size() == 1) return Rekeyed{(*f)[0], MoveTier::Identical};
  std::vector<NodeId> both;
  for (NodeId id : p)
    if (in(*f, id)) both.push_back(id);
  // Neither list was decisive alone, but their overlap can be: {4, 6} and {6, 8} give 6.
  if (both.size() == 1) return Rekeyed{both[0], MoveTier::Identical};
  std::vector<NodeId> all = p;
  all.insert(all.end(), f->begin(), f->end());
  // An id may be in both lists, and the candidates should name it once.
  sort_ids(all);
  if (all.empty()) return Orphaned{};
  return Ambiguous{std::move(all)};
}

}  // namespace vesk_graph::identity
