// Configuration reads in code: needles for environment reads in every
// language, indexers and accessor calls on .NET configuration objects.
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "vesk/code_extractors/shared/code_guard.h"
#include "vesk/code_extractors/config/config.h"
#include "vesk/core/ascii.h"
#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"
#include "shared/text_find.h"

namespace vesk_code_extractors::config {

namespace {

// The section calls one receiver chain may unwind.
constexpr unsigned kMaxSectionDepth = 7;

// A key found in the text. The offset is where the code guard tests the hit and what read_sites
// reports: the start of the needle, the start of the receiver for an indexer, or the method name
// for an accessor call.
struct Hit {
  std::string key;
  std::size_t offset;
  Flavor flavor;
};

using vesk_core::ascii::is_html_space;
using vesk_core::ascii::is_word;

std::size_t skip_ws(std::string_view t, std::size_t i) {
  while (i < t.size() && is_html_space(t[i])) ++i;
  return i;
}
// Returns the index just past the last character that is not white space, so callers look at t[i -
// 1] and must check for 0 first.
std::size_t back_ws(std::string_view t, std::size_t i) {
  while (i > 0 && is_html_space(t[i - 1])) --i;
  return i;
}

// The identifier right after each needle (process.env.NAME).
void capture_identifiers(std::string_view text, std::string_view needle, std::vector<Hit>& hits) {
  for (std::size_t at = text_find::find_text(text, needle); at != std::string_view::npos;
       at = text_find::find_text(text, needle, at + needle.size())) {
    std::size_t end = at + needle.size();
    while (end < text.size() && is_word(text[end])) ++end;
    // A prefix with no word character after it, as in "process.env.[", names no key and is
    // dropped.
    if (end > at + needle.size())
      hits.push_back({std::string(text.substr(at + needle.size(), end - at - needle.size())), at, Flavor::Env});
  }
}

bool is_dotnet_path(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.size() - dot - 1 != 2) return false;
  const char a = path[dot + 1], b = path[dot + 2];
  return (a == 'c' || a == 'C') && (b == 's' || b == 'S');
}

// A cheap test that spares files without these markers the scan of every '[' and accessor name.
bool dotnet_gate(std::string_view text) {
  for (std::string_view g : {"IConfiguration", "Microsoft.Extensions.Configuration", ".Configuration[",
                             ".Configuration.Get"})
    if (text.find(g) != std::string_view::npos) return true;
  return false;
}

// A double-quoted key at `i` (one '@' allowed before it): (key, index after the closing quote).
std::optional<std::pair<std::string_view, std::size_t>> quoted_key(std::string_view t, std::size_t i) {
  i = skip_ws(t, i);
  if (i < t.size() && t[i] == '@') ++i;
  if (i >= t.size() || t[i] != '"') return std::nullopt;
  // The key ends at the next double quote and is taken as written, with no escape handling. An
  // unclosed literal gives no key.
  const std::size_t close = t.find('"', i + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::pair{t.substr(i + 1, close - i - 1), close + 1};
}

std::string joined(const std::optional<std::string>& prefix, std::string_view key) {
  return prefix ? fmt::format("{}:{}", *prefix, key) : std::string(key);
}

// Finds reads such as config["Db:Host"]. The bracket must hold one string literal and nothing
// else, and the text before it must pass the strict receiver test, since ordinary dictionary
// lookups have the same shape.
void dotnet_indexers(std::string_view text, std::vector<Hit>& hits) {
  for (std::size_t open = text.find('['); open != std::string_view::npos; open = text.find('[', open + 1)) {
    auto key = quoted_key(text, open + 1);
    if (!key) continue;
    const std::size_t close = skip_ws(text, key->second);
    if (close >= text.size() || text[close] != ']') continue;
    if (auto recv = dotnet_receiver(text, open, true, 0))
      hits.push_back({joined(recv->prefix, key->first), recv->start, Flavor::Setting});
  }
}

// Finds accessor calls with a literal key and puts the sections of the receiver chain before it.
// In config.GetSection("A").GetValue<int>("B") the GetValue call gives "A:B", and the GetSection
// call gives a hit of its own for "A".
void dotnet_accessors(std::string_view text, std::vector<Hit>& hits) {
  for (std::string_view method : {"GetValue", "GetSection", "GetRequiredSection", "GetConnectionString"}) {
    const std::string needle = fmt::format(".{}", method);
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
      std::size_t i = at + needle.size();
      if (method == "GetValue") {
        // GetValue counts only with a type argument, whose brackets are then matched so that the
        // opening parenthesis can be found behind them.
        if (i >= text.size() || text[i] != '<') continue;
        std::size_t depth = 0;
        bool closed = false;
        for (; i < text.size(); ++i) {
          const char c = text[i];
          // These characters end the attempt, so an unmatched '<' cannot run on through the rest
          // of the text.
          if (c == '"' || c == ';' || c == '\n' || c == '{') break;
          if (c == '<') ++depth;
          // For "<List<int>>" depth goes 1, 2, 1, 0. The scan starts on a '<', so depth is at
          // least 1 at each '>' and cannot wrap below zero.
          if (c == '>' && --depth == 0) {
            ++i;
            closed = true;
            break;
          }
        }
        if (!closed) continue;
      }
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      // Also rejects longer method names that merely begin with the needle, because their next
      // letter is not a parenthesis.
      if (i >= text.size() || text[i] != '(') continue;
      auto key = quoted_key(text, i + 1);
      if (!key) continue;
      const std::size_t after = skip_ws(text, key->second);
      // A comma is allowed for a further argument after the key. A key built from several parts,
      // such as "a" + b, is rejected because its full text is not known.
      if (after >= text.size() || (text[after] != ')' && text[after] != ',')) continue;
      // GetConnectionString("Main") becomes "ConnectionStrings:Main", the same key an indexer with
      // the full path would give.
      const std::string name =
          method == "GetConnectionString" ? fmt::format("ConnectionStrings:{}", key->first) : std::string(key->first);
      if (auto recv = dotnet_receiver(text, at, false, 0))
        hits.push_back({joined(recv->prefix, name), at + 1, Flavor::Setting});
    }
  }
}

}  // namespace

// Returns, for each needle followed by a quoted literal, the literal's text and the needle's
// offset. Only blanks and tabs may stand between the two, so a variable passed as the argument
// gives nothing.
std::vector<std::pair<std::string, std::size_t>> capture_first_string_arg(std::string_view text,
                                                                          std::string_view needle) {
  std::vector<std::pair<std::string, std::size_t>> out;
  // An empty needle would never move the search position forward.
  if (needle.empty()) return out;
  for (std::size_t at = text_find::find_text(text, needle); at != std::string_view::npos;
       at = text_find::find_text(text, needle, at + needle.size())) {
    std::size_t i = at + needle.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) continue;
    const char quote = text[i];
    if (quote != '"' && quote != '\'' && quote != '`') continue;
    // A backslash skips the character after it, so an escaped quote does not end the literal; the
    // backslashes stay in the result. The skip can take j past the end, which the check below
    // treats as unclosed.
    std::size_t j = i + 1;
    while (j < text.size() && text[j] != quote) j += text[j] == '\\' ? 2 : 1;
    if (j >= text.size()) continue;
    out.emplace_back(std::string(text.substr(i + 1, j - i - 1)), at);
  }
  return out;
}

// Reads the receiver expression that ends just before end, from right to left. Strict mode, used
// for indexers, allows no white space before the bracket and demands a name ending in "config" or
// "configuration". The result holds the joined section path, if there is one, and the offset where
// the identifier starts.
std::optional<DotnetReceiver> dotnet_receiver(std::string_view text, std::size_t end, bool strict, unsigned depth) {
  // Unwinds a GetSection chain with a loop: each step moves `end` left to
  // the inner receiver and remembers the section literal.
  std::vector<std::string_view> sections;  // outermost first
  for (;;) {
    std::size_t i = std::min(end, text.size());
    if (!strict) {
      i = back_ws(text, i);
      if (i == 0) return std::nullopt;
    }
    // Steps over one null-forgiving or null-conditional mark, as in config!["A"] or
    // config?.GetSection("A").
    if (i > 0 && (text[i - 1] == '!' || text[i - 1] == '?')) --i;
    // A closing parenthesis means the receiver is itself a call. It must be a section call whose
    // only argument is a string literal; anything else ends the search without a result.
    if (i > 0 && text[i - 1] == ')') {
      if (depth > kMaxSectionDepth) return std::nullopt;
      std::size_t j = back_ws(text, i - 1);
      if (j == 0 || text[j - 1] != '"') return std::nullopt;
      const std::size_t close = j - 1;
      // The test for 0 keeps close - 1 from wrapping around when the quote is the first character
      // of the text.
      const std::size_t open = close == 0 ? std::string_view::npos : text.rfind('"', close - 1);
      if (open == std::string_view::npos) return std::nullopt;
      j = open;
      if (j > 0 && text[j - 1] == '@') --j;
      j = back_ws(text, j);
      if (j == 0 || text[j - 1] != '(') return std::nullopt;
      const std::size_t name_end = back_ws(text, j - 1);
      const std::string_view before = text.substr(0, name_end);
      std::size_t dot;
      if (before.ends_with(".GetSection")) {
        dot = name_end - std::string_view(".GetSection").size();
      } else if (before.ends_with(".GetRequiredSection")) {
        dot = name_end - std::string_view(".GetRequiredSection").size();
      } else {
        return std::nullopt;
      }
      sections.push_back(text.substr(open + 1, close - open - 1));
      end = dot;
      // Behind a section call the looser rules apply, so the chain may be spread over several
      // lines and its root may have a less telling name.
      strict = false;
      ++depth;
      continue;
    }
    std::size_t s = i;
    while (s > 0 && (is_word(text[s - 1]) || text[s - 1] == '@')) --s;
    if (s == i) return std::nullopt;
    // Underscores and '@' are dropped and letters lowered before the name test, so "_appConfig" is
    // compared as "appconfig".
    std::string compact;
    for (char c : text.substr(s, i - s)) {
      if (c == '_' || c == '@') continue;
      compact += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const bool named = compact.ends_with("configuration") || compact.ends_with("config");
    // Without strict mode other names pass too, except those containing "section": such a variable
    // likely stands for a nested section whose path is not in the chain.
    if (!named && (strict || compact.find("section") != std::string::npos)) return std::nullopt;
    DotnetReceiver out{std::nullopt, s};
    // Sections were collected from right to left, so they are joined in reverse. For
    // config.GetSection("A").GetSection("B")["C"] the list is B, A, the prefix is "A:B" and the
    // caller makes "A:B:C".
    for (auto it = sections.rbegin(); it != sections.rend(); ++it)
      out.prefix = out.prefix ? fmt::format("{}:{}", *out.prefix, *it) : std::string(*it);
    return out;
  }
}

namespace {

constexpr std::string_view kConfigReadNeedles1[] = {"os.environ[", "os.environ.get(", "os.getenv(",
                                                    "environ[",    "environ.get(",    "getenv("};
// "getenv(" stands in both lists, so one read can give several hits. build_sided folds them into
// one node and one edge, while read_sites keeps an entry for each hit.
constexpr std::string_view kConfigReadNeedles2[] = {
    "process.env[", "import.meta.env[", "std::env::var(", "env::var(",      "os.Getenv(",
    "os.LookupEnv(", "ENV[",            "ENV.fetch(",     "ENV.fetch!(",    "System.getenv(",
    "getenv(",       "$_ENV[",          "$_SERVER[",      "Environment.GetEnvironmentVariable("};

// Every needle, then the two identifier prefixes, found in the scanners'
// shared pass: a needle the file lacks is not searched for (most files hold
// none).
const vesk_core::MultiFind& config_read_finder() {
  static const vesk_core::MultiFind finder = [] {
    // The order here is a contract with extract_config_reads, which looks up presence by position:
    // first list, second list, then the two identifier prefixes.
    std::vector<std::string_view> all(std::begin(kConfigReadNeedles1), std::end(kConfigReadNeedles1));
    all.insert(all.end(), std::begin(kConfigReadNeedles2), std::end(kConfigReadNeedles2));
    all.insert(all.end(), {"process.env.", "import.meta.env."});
    return vesk_core::MultiFind(all, false, vesk_core::MultiFind::Pass::shared);
  }();
  return finder;
}
const vesk_core::MultiFind::Early config_read_finder_early([] { config_read_finder(); });

}  // namespace

// Gathers hits from all scanners, drops those outside code, and passes the rest to build_sided as
// reads. The order in which the scanners run sets the order of the nodes.
ConfigNodes extract_config_reads(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                 vesk_core::RepoId repo) {
  constexpr std::size_t kStrings1 = std::size(kConfigReadNeedles1), kStrings2 = std::size(kConfigReadNeedles2);
  const std::vector<bool> held = config_read_finder().present(text);
  std::vector<Hit> hits;
  auto strings = [&](std::string_view needle, std::size_t k) {
    if (!held[k]) return;
    for (auto& [key, offset] : capture_first_string_arg(text, needle)) hits.push_back({std::move(key), offset, Flavor::Env});
  };
  for (std::size_t k = 0; k < kStrings1; ++k) strings(kConfigReadNeedles1[k], k);
  // With 6 and 14 needles in the lists, "process.env." sits at index 20 and "import.meta.env." at
  // 21.
  if (held[kStrings1 + kStrings2]) capture_identifiers(text, "process.env.", hits);
  if (held[kStrings1 + kStrings2 + 1]) capture_identifiers(text, "import.meta.env.", hits);
  for (std::size_t k = 0; k < kStrings2; ++k) strings(kConfigReadNeedles2[k], kStrings1 + k);
  if (is_dotnet_path(path) && dotnet_gate(text)) {
    dotnet_indexers(text, hits);
    dotnet_accessors(text, hits);
  }

  code_guard::LazyGuard guard(path, text);
  // Filtering by offset comes before any node is built, so a rejected hit leaves neither a node
  // nor a read site.
  std::erase_if(hits, [&](const Hit& h) { return !guard.is_code(h.offset); });
  guard.report("config");

  std::vector<std::pair<ConfigDef, Side>> pairs;
  std::vector<std::pair<vesk_core::NodeId, std::size_t>> sites;
  pairs.reserve(hits.size());
  for (Hit& h : hits) {
    ConfigDef def{std::move(h.key), std::nullopt, {}, h.flavor};
    // The id is built from the same parts as in build_sided, and only for accepted keys, so each
    // site refers to a node in the result. It has to be computed before def is moved into pairs.
    if (def.flavor.accepts(def))
      sites.emplace_back(vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::CONFIG_KEY,
                                                       def.flavor.qname(def)),
                         h.offset);
    pairs.emplace_back(std::move(def), Side::Read);
  }
  ConfigNodes out = build_sided(std::move(pairs), module, repo);
  out.read_sites = std::move(sites);
  return out;
}

}  // namespace vesk_code_extractors::config
