#pragma once
// Which topic, queue or task a queue call site names, read from raw text with
// small bounded hand scanners (brackets, three quote characters, escapes and
// keyed arguments). No syntax tree, no regular expressions: every window,
// name and hit count below is fixed, so hostile text only shortens results.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/code_extractors/shared/code_guard.h"
#include "vesk/code_extractors/shared/inline_texts.h"

namespace vesk_code_extractors::queue_topic {

inline constexpr std::size_t kMaxHits = 32;
inline constexpr std::size_t kWindow = 2048;
inline constexpr std::size_t kMaxName = 128;

// How a literal was folded.
enum class TopicForm : std::uint8_t { Literal = 0, Arn = 1, Url = 2, Path = 3 };
// "literal", "arn", "url", "path".
std::string_view form_text(TopicForm form);

struct TopicHit {
  std::optional<std::string> topic;
  std::optional<std::string> expr;  // set only without topic
  std::size_t pos = 0;              // start of the needle match
  TopicForm form = TopicForm::Literal;
  bool operator==(const TopicHit&) const = default;
};

// The keys a keyed rule reads.
using KeyTexts = InlineTexts<40, 4>;

// Where a pattern row's name sits.
namespace rule {
struct ArgLiteral { bool operator==(const ArgLiteral&) const = default; };
struct ArgIndex { std::size_t i = 0; bool operator==(const ArgIndex&) const = default; };
struct ArgIndexOr { std::size_t i = 0, j = 0; bool operator==(const ArgIndexOr&) const = default; };
struct Keyed { KeyTexts keys; bool operator==(const Keyed&) const = default; };
struct KeyedOrArg { KeyTexts keys; bool operator==(const KeyedOrArg&) const = default; };
struct Chain { KeyTexts keys; bool operator==(const Chain&) const = default; };
struct NoIdentity { bool operator==(const NoIdentity&) const = default; };
struct Receiver { bool operator==(const Receiver&) const = default; };
struct ArgReceiver { bool operator==(const ArgReceiver&) const = default; };
struct DeclaredSymbol { bool operator==(const DeclaredSymbol&) const = default; };
struct EnclosingSymbol { bool operator==(const EnclosingSymbol&) const = default; };
struct LambdaCallee { bool operator==(const LambdaCallee&) const = default; };
}  // namespace rule

using TopicRule = std::variant<rule::ArgLiteral, rule::ArgIndex, rule::ArgIndexOr, rule::Keyed, rule::KeyedOrArg,
                               rule::Chain, rule::NoIdentity, rule::Receiver, rule::ArgReceiver,
                               rule::DeclaredSymbol, rule::EnclosingSymbol, rule::LambdaCallee>;

// Variant name with payload, e.g. `KeyedOrArg(["topic"])`.
std::string rule_text(const TopicRule& rule);
// Rules 0 to 5: the ones that can carry an identity expression.
bool may_have_expr(const TopicRule& rule);

// The guarded hits of one needle in one file, in text order, at most 32.
std::vector<TopicHit> scan_guarded(std::string_view text, std::string_view needle, const TopicRule& rule,
                                   code_guard::LazyGuard& guard);

// A literal folded to its short form: an ARN's last part, a URL's last path
// segment, the last part of a cloud resource path, else the text.
std::optional<std::pair<std::string, TopicForm>> fold_topic(std::string_view raw);

bool declares_type(std::string_view text, std::size_t at);
std::string_view clip(std::string_view text, std::size_t n);
// Backslashes doubled, then double quotes escaped (nothing else).
std::string escape_json(std::string_view text);
// The body after an opener, up to its matching closer (2048-byte window).
std::string_view region_body(std::string_view text);

// Internal scanners, public for tests.
std::vector<std::string_view> split_args(std::string_view text);
std::optional<std::pair<std::string, TopicForm>> arg_literal(std::string_view args, std::size_t i);
bool empty_literal_arg(std::string_view args, std::size_t i);
std::optional<std::string> arg_expr(std::string_view args, std::size_t i);
std::optional<std::pair<std::string, TopicForm>> read_literal(std::string_view text, std::size_t p);
std::optional<std::pair<std::string, TopicForm>> keyed_literal(std::string_view text,
                                                               const std::vector<std::string_view>& keys);
std::optional<std::string> keyed_expr(std::string_view text, const std::vector<std::string_view>& keys);
std::optional<std::pair<std::string, TopicForm>> keyed_literal(std::string_view text, const KeyTexts& keys);
std::optional<std::string> keyed_expr(std::string_view text, const KeyTexts& keys);

struct Region {
  char opener = 0;
  std::string_view body;
};
std::optional<Region> opened_region(std::string_view text, std::size_t at, std::string_view needle);
std::string_view chain_region(std::string_view text, std::size_t start);
std::optional<std::size_t> depth0_arrow(std::string_view body);
std::optional<std::string> accept_symbol(std::string_view name);
std::optional<std::string> ident_at(std::string_view text);
std::optional<std::pair<std::string_view, std::string>> declared_line(std::string_view text, std::size_t at);

}  // namespace vesk_code_extractors::queue_topic
