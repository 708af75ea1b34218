// Secret-store reads and feature-flag evaluations, found by call patterns
// searched as plain text with a bracket-aware argument splitter.
#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/config/secrets_flags.h"
#include "vesk/core/ascii.h"
#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"
#include "shared/text_find.h"

namespace vesk_code_extractors::secrets_flags {

namespace {

namespace uws = vesk_code_domain::unicode_ws;
using K = ArgRule::Kind;

// Argument lists longer than this are not read.
constexpr std::size_t kArgWindow = 2048;

using vesk_core::ascii::is_quote;
using vesk_core::ascii::is_word;
using vesk_core::ascii::is_html_space;

// Index of the quote closing the literal opened at `open`, or npos.
std::size_t closing_quote(std::string_view t, std::size_t open) {
  const char q = t[open];
  for (std::size_t i = open + 1; i < t.size(); ++i) {
    // Skips the escaped character. Only the quote that opened the literal can close it, so an
    // apostrophe inside double quotes is passed over.
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == q) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The content of an argument that is exactly one string literal.
std::optional<std::string> literal(std::string_view arg) {
  const std::string_view t = uws::trim(arg);
  if (t.size() < 2 || !is_quote(t.front())) return std::nullopt;
  const std::size_t close = closing_quote(t, 0);
  // A literal that closes before the end is part of a larger expression: in `"a" + "b"` the first
  // string closes at index 2, so the argument is rejected. A prefixed string such as f"..."
  // already fails the first-character test.
  if (close != t.size() - 1) return std::nullopt;
  return std::string(t.substr(1, t.size() - 2));
}

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Joins mount and path with exactly one slash: "/secret/" and "/app/db" give "secret/app/db". A
// trailing slash on the path is kept.
std::string mounted(std::string_view mount, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return fmt::format("{}/{}", trim_slashes(mount), path);
}

// An index past the end means the call has too few arguments, which is treated like an argument
// that is not a literal.
std::optional<std::string> arg_literal(const std::vector<std::string_view>& args, std::size_t i) {
  return i < args.size() ? literal(args[i]) : std::nullopt;
}

// ---- tables

constexpr std::string_view G_VAULT[] = {"hvac", "vault"};
// Gate words must be lowercase, because scan compares them with case-folded text. The lists are
// named arrays so that rows can share one, and scan caches its answer by the address of the list.
constexpr std::string_view G_AWS[] = {"secretsmanager", "secrets-manager"};
constexpr std::string_view G_GCP[] = {"secretmanager"};
constexpr std::string_view G_AZURE[] = {"keyvault"};
constexpr std::string_view G_LD[] = {"launchdarkly", "ldclient"};
constexpr std::string_view G_OF[] = {"openfeature"};
constexpr std::string_view G_UNLEASH[] = {"unleash"};
constexpr std::string_view G_FLAGSMITH[] = {"flagsmith"};
// The Split SDK, and its Java classes as imported.
constexpr std::string_view G_SPLIT[] = {"splitio", "io.split"};

constexpr std::string_view KW_PATH[] = {"path"};
constexpr std::string_view KW_SECRET_ID[] = {"SecretId"};
constexpr std::string_view KW_NAME[] = {"name"};
constexpr std::string_view KW_NAME_UPPER[] = {"Name"};
constexpr std::string_view MOUNT_POINT[] = {"mount_point"};
constexpr std::string_view MOUNT_POINT_CAMEL[] = {"mountPoint"};

// Builders for the argument rules that key_of interprets. Positions count from zero.
constexpr ArgRule pos(std::size_t i) { return {K::Positional, i, {}, {}}; }
constexpr ArgRule kw(std::span<const std::string_view> k) { return {K::Keyword, 0, k, {}}; }
constexpr ArgRule kw_or_first(std::span<const std::string_view> k) { return {K::KeywordOrFirst, 0, k, {}}; }
// Here the index applies to the arguments of the second call, while the first call's own first
// argument is the mount. The follow-up needle must end in '(' because key_of starts splitting at
// its last character.
constexpr ArgRule chained(std::size_t i, std::string_view then) { return {K::Chained, i, {}, then}; }
constexpr ArgRule second_or_first() { return {K::SecondOrFirst, 0, {}, {}}; }

// Each row gives the argument rule, needle, label, gates, mount keywords and normaliser, in that
// order. Needles are case-sensitive. Those without a final '(' name request types, whose opening
// bracket list_open has to find. Position 1 is used where a context argument comes first, as in
// `.Get(ctx, "app/db")`.
const ReadPattern SECRET_ROWS[] = {
    {pos(0), ".read(", "vault", G_VAULT, {}, vault_path},
    {pos(0), ".Logical().Read(", "vault", G_VAULT, {}, vault_path},
    {pos(1), ".Logical().ReadWithContext(", "vault", G_VAULT, {}, vault_path},
    {kw_or_first(KW_PATH), ".read_secret_version(", "vault", G_VAULT, MOUNT_POINT, plain},
    {kw_or_first(KW_PATH), ".read_secret(", "vault", G_VAULT, MOUNT_POINT, plain},
    {kw_or_first(KW_PATH), ".ReadSecretAsync(", "vault", G_VAULT, MOUNT_POINT_CAMEL, plain},
    {chained(1, ".Get("), ".KVv2(", "vault", G_VAULT, {}, plain},
    {chained(1, ".Get("), ".KVv1(", "vault", G_VAULT, {}, plain},
    {chained(0, ".read("), ".kv(", "vault", G_VAULT, {}, plain},
    {kw(KW_SECRET_ID), ".get_secret_value(", "aws_sm", G_AWS, {}, aws_ref},
    {kw(KW_SECRET_ID), ".getSecretValue(", "aws_sm", G_AWS, {}, aws_ref},
    {kw(KW_SECRET_ID), "GetSecretValueCommand(", "aws_sm", G_AWS, {}, aws_ref},
    {kw(KW_SECRET_ID), "GetSecretValueInput", "aws_sm", G_AWS, {}, aws_ref},
    {kw(KW_SECRET_ID), "GetSecretValueRequest", "aws_sm", G_AWS, {}, aws_ref},
    {pos(0), ".secretId(", "aws_sm", G_AWS, {}, aws_ref},
    {pos(0), ".withSecretId(", "aws_sm", G_AWS, {}, aws_ref},
    {kw_or_first(KW_NAME), ".access_secret_version(", "gcp_sm", G_GCP, {}, gcp_ref},
    {kw_or_first(KW_NAME), ".accessSecretVersion(", "gcp_sm", G_GCP, {}, gcp_ref},
    {kw(KW_NAME_UPPER), "AccessSecretVersionRequest", "gcp_sm", G_GCP, {}, gcp_ref},
    {kw_or_first(KW_NAME), ".get_secret(", "azure_kv", G_AZURE, {}, plain},
    {pos(0), ".getSecret(", "azure_kv", G_AZURE, {}, plain},
    {kw_or_first(KW_NAME), ".GetSecret(", "azure_kv", G_AZURE, {}, plain},
    {kw_or_first(KW_NAME), ".GetSecretAsync(", "azure_kv", G_AZURE, {}, plain},
};

// Puts the arguments into row order and fills in what flag rows share: no mount keywords, and a
// key that is kept as written.
#define VESK_FLAG(needle, label, gates, rule) {rule, needle, label, gates, {}, plain}
// "Variation(" has no leading dot so that it also matches typed forms such as BoolVariation(.
// Lookups that take a context first read position 1, and the split rows prefer the second argument
// because the first is the user key.
const ReadPattern FLAG_ROWS[] = {
    VESK_FLAG(".variation(", "launchdarkly", G_LD, pos(0)),
    VESK_FLAG("Variation(", "launchdarkly", G_LD, pos(0)),
    VESK_FLAG(".variation_detail(", "launchdarkly", G_LD, pos(0)),
    VESK_FLAG(".variationDetail(", "launchdarkly", G_LD, pos(0)),
    VESK_FLAG("VariationDetail(", "launchdarkly", G_LD, pos(0)),
    VESK_FLAG(".getBooleanValue(", "openfeature", G_OF, pos(0)),
    VESK_FLAG(".getStringValue(", "openfeature", G_OF, pos(0)),
    VESK_FLAG(".getNumberValue(", "openfeature", G_OF, pos(0)),
    VESK_FLAG(".getIntegerValue(", "openfeature", G_OF, pos(0)),
    VESK_FLAG(".getDoubleValue(", "openfeature", G_OF, pos(0)),
    VESK_FLAG(".getObjectValue(", "openfeature", G_OF, pos(0)),
    VESK_FLAG(".getBooleanDetails(", "openfeature", G_OF, pos(0)),
    VESK_FLAG(".get_boolean_value(", "openfeature", G_OF, pos(0)),
    VESK_FLAG(".get_string_value(", "openfeature", G_OF, pos(0)),
    VESK_FLAG(".get_integer_value(", "openfeature", G_OF, pos(0)),
    VESK_FLAG(".get_float_value(", "openfeature", G_OF, pos(0)),
    VESK_FLAG(".get_object_value(", "openfeature", G_OF, pos(0)),
    VESK_FLAG(".GetBooleanValue(", "openfeature", G_OF, pos(0)),
    VESK_FLAG(".GetBooleanValueAsync(", "openfeature", G_OF, pos(0)),
    VESK_FLAG(".GetStringValueAsync(", "openfeature", G_OF, pos(0)),
    VESK_FLAG(".GetIntegerValueAsync(", "openfeature", G_OF, pos(0)),
    VESK_FLAG(".GetDoubleValueAsync(", "openfeature", G_OF, pos(0)),
    VESK_FLAG(".BooleanValue(", "openfeature", G_OF, pos(1)),
    VESK_FLAG(".StringValue(", "openfeature", G_OF, pos(1)),
    VESK_FLAG(".IntValue(", "openfeature", G_OF, pos(1)),
    VESK_FLAG(".FloatValue(", "openfeature", G_OF, pos(1)),
    VESK_FLAG(".ObjectValue(", "openfeature", G_OF, pos(1)),
    VESK_FLAG(".isEnabled(", "unleash", G_UNLEASH, pos(0)),
    VESK_FLAG(".is_enabled(", "unleash", G_UNLEASH, pos(0)),
    VESK_FLAG(".IsEnabled(", "unleash", G_UNLEASH, pos(0)),
    VESK_FLAG(".is_enabled?(", "unleash", G_UNLEASH, pos(0)),
    VESK_FLAG(".getVariant(", "unleash", G_UNLEASH, pos(0)),
    VESK_FLAG(".get_variant(", "unleash", G_UNLEASH, pos(0)),
    VESK_FLAG(".GetVariant(", "unleash", G_UNLEASH, pos(0)),
    VESK_FLAG(".hasFeature(", "flagsmith", G_FLAGSMITH, pos(0)),
    VESK_FLAG(".has_feature(", "flagsmith", G_FLAGSMITH, pos(0)),
    VESK_FLAG(".is_feature_enabled(", "flagsmith", G_FLAGSMITH, pos(0)),
    VESK_FLAG(".isFeatureEnabled(", "flagsmith", G_FLAGSMITH, pos(0)),
    VESK_FLAG(".IsFeatureEnabled(", "flagsmith", G_FLAGSMITH, pos(0)),
    VESK_FLAG(".getValue(", "flagsmith", G_FLAGSMITH, pos(0)),
    VESK_FLAG(".get_feature_value(", "flagsmith", G_FLAGSMITH, pos(0)),
    VESK_FLAG(".getFeatureValue(", "flagsmith", G_FLAGSMITH, pos(0)),
    VESK_FLAG(".GetFeatureValue(", "flagsmith", G_FLAGSMITH, pos(0)),
    VESK_FLAG(".getTreatment(", "split", G_SPLIT, second_or_first()),
    VESK_FLAG(".get_treatment(", "split", G_SPLIT, second_or_first()),
    VESK_FLAG(".getTreatmentWithConfig(", "split", G_SPLIT, second_or_first()),
    VESK_FLAG(".get_treatment_with_config(", "split", G_SPLIT, second_or_first()),
    VESK_FLAG(".Treatment(", "split", G_SPLIT, second_or_first()),
};
#undef VESK_FLAG

// Where the argument list after a needle occurrence opens, or npos.
std::size_t list_open(std::string_view text, std::size_t after, std::string_view needle) {
  // The needle already includes the bracket, which is its last character.
  if (needle.ends_with('(')) return after - 1;
  std::size_t i = after;
  while (i < text.size() && is_html_space(text[i])) ++i;
  if (i >= text.size()) return std::string_view::npos;
  // An initializer may follow empty parentheses, as in `new GetSecretValueRequest() { SecretId =
  // "db" }`. The brace then holds the fields, so it is chosen over the empty list.
  if (text.substr(i, 2) == "()") {
    std::size_t j = i + 2;
    while (j < text.size() && is_html_space(text[j])) ++j;
    if (j < text.size() && text[j] == '{') return j;
  }
  // Anything else after a type name, such as a variable name in a declaration, is not a
  // construction and is skipped.
  return text[i] == '(' || text[i] == '{' ? i : std::string_view::npos;
}

// Applies one row's rule to the argument list at open and returns the normalised key. A list that
// cannot be split, an argument that is not a literal, or a key the normaliser refuses gives
// nullopt, and scan then records no hit.
std::optional<std::string> key_of(const ReadPattern& row, std::string_view text, std::size_t open) {
  auto list = split_args(text.substr(open));
  if (!list) return std::nullopt;
  const auto& [args, span] = *list;
  // The span counts both brackets, hence the minus 2: for `("a")` it is 5 and the inner text is 3
  // characters long.
  const std::string_view inner = text.substr(open + 1, span - 2);
  std::optional<std::string> key;
  switch (row.rule.kind) {
    case K::Positional:
      key = arg_literal(args, row.rule.index);
      break;
    case K::Keyword:
      // The search runs over the raw inner text and not the split arguments, so a keyword inside a
      // nested object, as in `request={"name": "x"}`, is found too.
      key = named_literal(inner, row.rule.keywords);
      break;
    case K::KeywordOrFirst:
      key = named_literal(inner, row.rule.keywords);
      if (!key) key = arg_literal(args, 0);
      break;
    case K::SecondOrFirst:
      // In `getTreatment("user", "checkout")` the flag is the second argument. A call with one
      // argument yields that one.
      key = arg_literal(args, 1);
      if (!key) key = arg_literal(args, 0);
      break;
    // For `.KVv2("secret").Get(ctx, "app/db")` the mount is "secret", the text after the first
    // list must start with ".Get(", and argument 1 of that call is "app/db", giving
    // "secret/app/db".
    case K::Chained: {
      const auto mount = arg_literal(args, 0);
      if (!mount) return std::nullopt;
      // Whitespace between the two calls is allowed, so a chain may continue on the next line.
      std::size_t i = open + span;
      while (i < text.size() && uws::ws_len_at(text, i)) i += uws::ws_len_at(text, i);
      if (!text.substr(i).starts_with(row.rule.then_needle)) return std::nullopt;
      // Subtracting one keeps the needle's '(' in the text, because split_args needs to start on a
      // bracket.
      auto then = split_args(text.substr(i + row.rule.then_needle.size() - 1));
      if (!then) return std::nullopt;
      const auto path = arg_literal(then->first, row.rule.index);
      if (!path) return std::nullopt;
      key = mounted(*mount, *path);
      break;
    }
  }
  if (!key) return std::nullopt;
  // The mount is joined before normalising. With path="app/db" and mount_point="kv" the key
  // becomes "kv/app/db"; without the keyword the path stands alone.
  if (!row.mount_keywords.empty())
    if (auto mount = named_literal(inner, row.mount_keywords)) key = mounted(*mount, *key);
  return row.normaliser(*key);
}

}  // namespace

const std::span<const ReadPattern> SECRET_STORE_PATTERNS{SECRET_ROWS};
const std::span<const ReadPattern> FLAG_PATTERNS{FLAG_ROWS};

// Splits a bracketed list at its top-level commas and returns the pieces with the index just past
// the closing bracket. `("a", f(1, 2))` gives `"a"` and ` f(1, 2)` with index 14, since the inner
// comma is at depth 2. The pieces are untrimmed views into the input, so the text must outlive
// them.
std::optional<std::pair<std::vector<std::string_view>, std::size_t>> split_args(std::string_view from) {
  if (from.empty() || (from[0] != '(' && from[0] != '[' && from[0] != '{')) return std::nullopt;
  const std::size_t window = std::min(from.size(), kArgWindow);
  std::vector<std::string_view> args;
  // The first segment starts at 1, just after the opening bracket, which itself raises depth to 1
  // in the loop.
  std::size_t depth = 0, seg = 1;
  for (std::size_t i = 0; i < window; ++i) {
    const char c = from[i];
    if (is_quote(c)) {
      // Literals are passed over whole, so commas and brackets inside them do not count. An
      // unclosed one makes the rest unreadable and the list is given up.
      const std::size_t close = closing_quote(from, i);
      if (close == std::string_view::npos) return std::nullopt;
      i = close;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) return std::nullopt;
      if (depth > 1) {
        --depth;
        continue;
      }
      const std::string_view last = from.substr(seg, i - seg);
      // "()" has no arguments, while a blank piece after a comma is kept, so `(a, )` has two.
      if (!uws::trim(last).empty() || !args.empty()) args.push_back(last);
      return std::pair{std::move(args), i + 1};
    } else if (c == ',' && depth == 1) {
      args.push_back(from.substr(seg, i - seg));
      seg = i + 1;
    }
  }
  // The list did not close within the window.
  return std::nullopt;
}

// Returns the literal assigned to the first keyword that has one, trying keywords in the given
// order and each one's occurrences from left to right. Accepts `name="x"`, `name: "x"` and
// `"name": "x"`.
std::optional<std::string> named_literal(std::string_view text, std::span<const std::string_view> keywords) {
  for (std::string_view keyword : keywords) {
    // An empty keyword would be found at the same position forever, as the search advances by its
    // length.
    if (keyword.empty()) continue;
    for (std::size_t at = text.find(keyword); at != std::string_view::npos;
         at = text.find(keyword, at + keyword.size())) {
      std::size_t i = at + keyword.size();
      // Requires a word boundary, so "name" is not found inside "filename".
      if (at > 0 && is_word(text[at - 1])) continue;
      if (at > 0 && (text[at - 1] == '"' || text[at - 1] == '\'')) {
        // A quoted key must be closed by the same quote directly after the keyword, which i then
        // steps over.
        if (i >= text.size() || text[i] != text[at - 1]) continue;
        ++i;
      } else if (i < text.size() && is_word(text[i])) {
        continue;
      }
      while (i < text.size() && is_html_space(text[i])) ++i;
      if (i >= text.size()) continue;
      const char op = text[i];
      if (op != ':' && op != '=') continue;
      // A doubled operator is a comparison or a scope separator, not an assignment.
      if (i + 1 < text.size() && text[i + 1] == op) continue;
      std::string_view value = text.substr(i + 1);
      while (!value.empty() && is_html_space(value.front())) value.remove_prefix(1);
      while (!value.empty() && value.front() == '&') value.remove_prefix(1);
      // Looks through a wrapping call: in `SecretId: aws.String("prod/db")` the text before the
      // parenthesis is a dotted name, so the value continues at the quote. A parenthesis further
      // on does not count, because other characters stand before it.
      if (const std::size_t paren = value.find('('); paren != std::string_view::npos && paren != 0) {
        bool dotted_name = true;
        for (char c : value.substr(0, paren)) dotted_name = dotted_name && (is_word(c) || c == '.');
        if (dotted_name) value.remove_prefix(paren + 1);
      }
      while (!value.empty() && is_html_space(value.front())) value.remove_prefix(1);
      if (value.size() < 2 || !is_quote(value.front())) continue;
      const std::size_t close = closing_quote(value, 0);
      if (close == std::string_view::npos) continue;
      // The literal must be the whole value. A '+' after it, as in `"a" + suffix`, rejects it.
      // Newlines are not skipped here because one counts as an ending.
      std::size_t j = close + 1;
      while (j < value.size() && (value[j] == ' ' || value[j] == '\t' || value[j] == '\r' || value[j] == '\f')) ++j;
      if (j < value.size()) {
        const char next = value[j];
        if (next != '\n' && next != ')' && next != ',' && next != ';' && next != '}' && next != ']') continue;
      }
      return std::string(value.substr(1, close - 1));
    }
  }
  return std::nullopt;
}

// Leading slashes go before the test, so "/notes" is refused and "/secret/app" gives "secret/app".
// Needing an inner slash filters the very general ".read(" needle, which also matches calls that
// have nothing to do with a store.
std::optional<std::string> vault_path(std::string_view key) {
  while (!key.empty() && key.front() == '/') key.remove_prefix(1);
  if (key.find('/') == std::string_view::npos) return std::nullopt;
  return std::string(key);
}
std::optional<std::string> plain(std::string_view key) { return std::string(key); }
// Reduces an ARN to what follows ":secret:", which is 8 characters long, so
// "arn:aws:secretsmanager:r:1:secret:prod/db" gives "prod/db". Plain names and ARNs without that
// marker pass through unchanged.
std::optional<std::string> aws_ref(std::string_view key) {
  if (key.starts_with("arn:"))
    if (const std::size_t s = key.find(":secret:"); s != std::string_view::npos) return std::string(key.substr(s + 8));
  return std::string(key);
}
// Drops the version so that reads of different versions share one key:
// "projects/p/secrets/db/versions/latest" gives "projects/p/secrets/db".
std::optional<std::string> gcp_ref(std::string_view key) {
  return std::string(key.substr(0, key.find("/versions/")));
}

namespace {

// Every gate of both tables, looked for in one case-folded pass: most files
// name no secret store or flag system.
struct SecretFlagGates {
  // The position of a gate here is also its index in the finder's answer, so the order must not
  // change once the finder is built.
  std::vector<std::string_view> gates;
  std::optional<vesk_core::MultiFind> finder;
};

// Built once, on first use, and shared by later scans.
const SecretFlagGates& secret_flag_gates() {
  static const SecretFlagGates gates = [] {
    SecretFlagGates g;
    // A system's rows share one gate list: a list met just before adds
    // nothing, and only its first row pays the search for repeats.
    std::span<const std::string_view> last_list;
    for (std::span<const ReadPattern> table : {SECRET_STORE_PATTERNS, FLAG_PATTERNS})
      for (const ReadPattern& row : table) {
        // Compares list addresses and not contents, which is enough because rows of one system
        // point at the same array.
        if (!row.gates.empty() && row.gates.data() == last_list.data() && row.gates.size() == last_list.size())
          continue;
        last_list = row.gates;
        for (std::string_view gate : row.gates)
          if (std::find(g.gates.begin(), g.gates.end(), gate) == g.gates.end()) g.gates.push_back(gate);
      }
    // Comes after the loops because the finder needs the complete gate list.
    g.finder.emplace(g.gates, /*ascii_fold=*/true, vesk_core::MultiFind::Pass::shared);
    return g;
  }();
  return gates;
}
// Stays below the two tables: objects in one source file are initialised in order of definition,
// and this callback reads both.
const vesk_core::MultiFind::Early secret_flag_gates_early([] { secret_flag_gates(); });

}  // namespace

// Returns hits row by row in table order and by offset within a row, so they are not sorted by
// offset over the whole text. Repeated keys are kept.
std::vector<ReadHit> scan(std::string_view text, std::span<const ReadPattern> table, code_guard::LazyGuard& guard) {
  using text_find::find_text;
  std::vector<ReadHit> hits;
  // Gates are asked before needles (the answer is the same either way): most
  // files name no secret store or flag system, and one pass for every gate is
  // far cheaper than every needle search. A gate outside the tables is looked
  // for in a lowered copy made on first need.
  const SecretFlagGates& known = secret_flag_gates();
  std::optional<std::vector<bool>> present;
  std::optional<std::string> lowered;
  // Rows sharing a gate list are answered from here after the first one. The start address alone
  // is the key, so different lists must not begin at the same element.
  std::vector<std::pair<const std::string_view*, bool>> gate_answers;  // by the row's gate list
  auto gated = [&](const ReadPattern& row) {
    for (const auto& [list, answer] : gate_answers)
      if (list == row.gates.data()) return answer;
    // Stays false for a row without gates, so such a row is never searched for.
    bool any = false;
    for (std::string_view g : row.gates) {
      if (any) break;
      if (auto at = std::find(known.gates.begin(), known.gates.end(), g); at != known.gates.end()) {
        if (!present) present = known.finder->present(text);
        any = (*present)[static_cast<std::size_t>(at - known.gates.begin())];
        continue;
      }
      if (!lowered) {
        lowered.emplace(text);
        for (char& c : *lowered)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      any = find_text(*lowered, g) != std::string_view::npos;
    }
    gate_answers.emplace_back(row.gates.data(), any);
    return any;
  };
  for (const ReadPattern& row : table) {
    if (!gated(row)) continue;
    for (std::size_t at = find_text(text, row.needle); at != std::string_view::npos;
         at = find_text(text, row.needle, at + row.needle.size())) {
      // An occurrence the guard does not count as code is passed over before its arguments are
      // read.
      if (!guard.is_code(at)) continue;
      const std::size_t open = list_open(text, at + row.needle.size(), row.needle);
      if (open == std::string_view::npos) continue;
      if (auto key = key_of(row, text, open)) hits.push_back({std::move(*key), row.label, at});
    }
  }
  return hits;
}

config::ConfigNodes extract_secret_refs(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                        vesk_core::RepoId repo) {
  code_guard::LazyGuard guard(path, text);
  std::vector<ReadHit> hits = scan(text, SECRET_STORE_PATTERNS, guard);
  guard.report("secrets");
  std::vector<config::ConfigDef> defs;
  defs.reserve(hits.size());
  // The definition takes over the key; no value is recorded, only the name that was read.
  for (ReadHit& h : hits) defs.push_back({std::move(h.key), std::nullopt, h.label, config::Flavor::Secret});
  return config::build_nodes(std::move(defs), config::Side::Read, module, repo);
}

// Works like extract_secret_refs, but also records where each flag is read. A flag read three
// times leaves three entries in read_sites.
config::ConfigNodes extract_feature_flags(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                          vesk_core::RepoId repo) {
  code_guard::LazyGuard guard(path, text);
  std::vector<ReadHit> hits = scan(text, FLAG_PATTERNS, guard);
  guard.report("flags");
  std::vector<config::ConfigDef> defs;
  std::vector<std::pair<vesk_core::NodeId, std::size_t>> sites;
  for (ReadHit& h : hits) {
    config::ConfigDef def{std::move(h.key), std::nullopt, h.label, config::Flavor::Flag};
    // The id is derived while def still owns its key; the move below would leave nothing to build
    // it from. Keys the flavor does not accept get no site.
    if (def.flavor.accepts(def))
      sites.emplace_back(vesk_core::NodeId::from_parts("code", repo, vesk_core::node_kind::CONFIG_KEY,
                                                       def.flavor.qname(def)),
                         h.offset);
    defs.push_back(std::move(def));
  }
  config::ConfigNodes out = config::build_nodes(std::move(defs), config::Side::Read, module, repo);
  out.read_sites = std::move(sites);
  return out;
}

}  // namespace vesk_code_extractors::secrets_flags
