// The message type a queue site shows: a generic messaging type's last type
// argument, or a package-qualified struct literal, near a call site first.
#include <algorithm>
#include <array>

#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/messaging/queues.h"

namespace vesk_code_extractors::queues {

namespace ws = vesk_code_domain::unicode_ws;

namespace {

// Guesses the type of a queue message from raw text. message_type_at cuts a window around each
// call position and scans it for generic messaging types, then for package-qualified struct
// literals, and takes the candidate nearest the position. If no window holds one, it falls back on
// the generics of the whole text, kept in an optional cache. Both scanners pass the type text
// through simple_type, which reduces it to a bare name or rejects it.
constexpr std::array<std::string_view, 11> kGenerics = {
    "Message<",      "ConsumerRecord<", "ProducerRecord<", "ConsumeResult<",   "KafkaTemplate<",  "KafkaProducer<",
    "KafkaConsumer<", "IProducer<",     "IConsumer<",      "ProducerBuilder<", "ConsumerBuilder<"};
// Packages whose struct literals are clients, options or library wrappers and not the payload, so
// kafka.Message{ is passed over.
constexpr std::array<std::string_view, 30> kPackages = {
    "nats", "jetstream", "kafka", "sarama", "amqp", "amqp091", "mqtt", "sqs",     "sns", "pubsub",
    "azservicebus", "aws", "types", "redis", "bytes", "http",   "sync", "time",   "strings", "errors",
    "sql",  "json", "url",  "os",    "io",    "fmt",   "context", "tls", "log",   "slog"};
// Type names refused in any package, which drops literals such as settings.Config{.
constexpr std::array<std::string_view, 16> kTypeNames = {
    "Msg",     "Conn",    "Header",   "Reader",   "Writer",     "Config",          "Client",         "Server",
    "Message", "Options", "Request",  "Delivery", "Response",   "Publishing",      "ProducerMessage", "ConsumerMessage"};

bool ident_byte(unsigned char c) { return std::isalnum(c) || c == '_'; }

using Candidate = TypeCandidate;

// Takes the last argument at depth one: ConsumerRecord<String, Order> gives Order, and
// Message<List<Order>> gives the raw text List<Order> and the type List. Results are grouped by
// needle, not sorted by position.
std::vector<Candidate> scan_generic(std::string_view text) {
  std::vector<Candidate> out;
  for (auto needle : kGenerics) {
    for (std::size_t p = text.find(needle); p != std::string_view::npos; p = text.find(needle, p + needle.size())) {
      // Refuses the tail of a longer name, such as MyMessage<.
      if (p > 0 && ident_byte(static_cast<unsigned char>(text[p - 1]))) continue;
      const std::size_t s = p + needle.size();
      if (s >= text.size()) continue;
      int depth = 1;
      std::size_t arg = s;
      std::size_t close = std::string_view::npos;
      // Gives up after 512 bytes, or at a byte that does not belong in a type list, so a stray '<'
      // cannot pair with a distant '>'.
      for (std::size_t i = s; i < text.size() && i - s <= 512; ++i) {
        const char c = text[i];
        if (c == '<') ++depth;
        else if (c == '>') {
          if (depth == 1) { close = i; break; }
          --depth;
        } else if (c == ',' && depth == 1) arg = i + 1;
        else if (std::string_view("\n\"();{}").find(c) != std::string_view::npos) break;
      }
      if (close == std::string_view::npos) continue;
      const std::string_view raw = ws::trim(text.substr(arg, close - arg));
      if (auto t = simple_type(raw)) out.push_back({p, std::string(raw), std::move(*t)});
    }
  }
  return out;
}

std::vector<Candidate> scan_struct_literals(std::string_view w) {
  std::vector<Candidate> out;
  std::size_t k = w.find('{');
  while (k != std::string_view::npos) {
    std::size_t s = k;
    while (s > 0 && (ident_byte(static_cast<unsigned char>(w[s - 1])) || w[s - 1] == '.')) --s;
    const std::string_view run = w.substr(s, k - s);
    // The literal must follow the start of the window, a blank or one of & ( , = to count.
    bool ok = s == 0 || std::string_view("\t\n\f\r &(,=").find(w[s - 1]) != std::string_view::npos;
    const std::size_t dot = run.find('.');
    if (ok && dot != std::string_view::npos) {
      const std::string_view pkg = run.substr(0, dot), name = run.substr(dot + 1);
      ok = !pkg.empty() && pkg[0] >= 'a' && pkg[0] <= 'z' && !name.empty() && name[0] >= 'A' && name[0] <= 'Z' &&
           name.find('.') == std::string_view::npos &&
           std::find(kPackages.begin(), kPackages.end(), pkg) == kPackages.end() &&
           std::find(kTypeNames.begin(), kTypeNames.end(), name) == kTypeNames.end();
      if (ok) {
        if (auto t = simple_type(name)) {
          out.push_back({s, std::string(run), std::move(*t)});
          // Skips to the matching brace, so literals nested in an accepted one do not compete with
          // it.
          int depth = 0;
          std::size_t i = k;
          for (; i < w.size(); ++i) {
            if (w[i] == '{') ++depth;
            else if (w[i] == '}' && --depth == 0) break;
          }
          if (i >= w.size()) break;
          k = w.find('{', i + 1);
          continue;
        }
      }
    }
    // A refused literal is skipped by its brace alone, so events.Order{ inside kafka.Message{ is
    // still found.
    k = w.find('{', k + 1);
  }
  return out;
}

// The list must not be empty. With r at 100, candidates at 90 and 110 are equally far and the
// earlier one wins.
const Candidate& nearest(const std::vector<Candidate>& cs, std::size_t r) {
  const Candidate* best = &cs.front();
  auto key = [r](const Candidate& c) { return std::make_pair(c.pos > r ? c.pos - r : r - c.pos, c.pos); };
  for (const auto& c : cs)
    if (key(c) < key(*best)) best = &c;
  return *best;
}

// True unless the byte at i is a UTF-8 continuation byte; the end of the text counts as a
// boundary.
bool boundary(std::string_view t, std::size_t i) {
  return i >= t.size() || (static_cast<unsigned char>(t[i]) & 0xC0) != 0x80;
}

}  // namespace

// Drops type arguments, then nullable and array marks, then qualifiers: shop.Order[] becomes
// Order. A name that is empty, over 64 bytes or not an identifier gives nothing.
std::optional<std::string> simple_type(std::string_view text) {
  std::string_view t = ws::trim(text.substr(0, std::min(text.find('<'), text.size())));
  while (!t.empty() && (t.back() == '?' || t.back() == '[' || t.back() == ']')) t.remove_suffix(1);
  t = ws::trim_end(t);
  const std::size_t cut = t.find_last_of(".:");
  if (cut != std::string_view::npos) t = t.substr(cut + 1);
  if (t.empty() || t.size() > 64) return std::nullopt;
  if (!(std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_')) return std::nullopt;
  for (char c : t)
    if (!ident_byte(static_cast<unsigned char>(c))) return std::nullopt;
  return std::string(t);
}

// Positions are tried in order and the first window with a candidate decides. Within a window a
// generic beats a struct literal even if the literal is nearer.
std::optional<MessageType> message_type_at(std::string_view text, const std::vector<std::size_t>& positions,
                                           std::optional<std::vector<TypeCandidate>>* file_cache) {
  for (std::size_t p0 : positions) {
    const std::size_t p = std::min(p0, text.size());
    // Covers 600 bytes before and 400 after, so position 1000 gives 400 to 1400. The edges then
    // move outwards until no character is split.
    std::size_t start = p < 600 ? 0 : p - 600;
    while (start > 0 && !boundary(text, start)) --start;
    std::size_t end = std::min(text.size(), p + 400);
    while (end < text.size() && !boundary(text, end)) ++end;
    const std::string_view w = text.substr(start, end - start);
    const std::size_t r = p - start;
    if (auto g = scan_generic(w); !g.empty()) {
      const auto& c = nearest(g, r);
      return MessageType{c.type, c.raw, "generic", "near"};
    }
    if (auto s = scan_struct_literals(w); !s.empty()) {
      const auto& c = nearest(s, r);
      return MessageType{c.type, c.raw, "struct_literal", "near"};
    }
  }
  std::optional<std::vector<TypeCandidate>> local;
  // A cache from the caller must belong to this same text. An empty result is stored too, which
  // spares a second scan.
  auto& cache = file_cache ? *file_cache : local;
  if (!cache) cache = scan_generic(text);
  if (const auto& g = *cache; !g.empty()) {
    // Offsets here count from the start of the text, unlike those in a window.
    const auto& c = nearest(g, positions.empty() ? 0 : positions.front());
    return MessageType{c.type, c.raw, "generic", "file"};
  }
  return std::nullopt;
}

std::string message_type_cell(const MessageType& t) {
  using vesk_code_domain::endpoint::esc;
  return "{\"type\":\"" + esc(t.type) + "\",\"raw\":\"" + esc(t.raw) + "\",\"form\":\"" + esc(t.form) +
         "\",\"window\":\"" + esc(t.window) + "\"}";
}

}  // namespace vesk_code_extractors::queues
