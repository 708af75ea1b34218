// WebSocket extraction: a row table of server and client needles, bounded
// argument readers and the endpoint name each site gives.
#include "vesk/code_extractors/messaging/websocket.h"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/shared/code_guard.h"
#include "vesk/code_extractors/shared/inline_texts.h"
#include "vesk/core/ascii.h"
#include "vesk/core/diag.h"
#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"
#include "shared/text_find.h"

namespace vesk_code_extractors::websocket {

namespace ws = vesk_code_domain::unicode_ws;
namespace uc = vesk_code_domain::unicode_case;

namespace {

// Upper bound, in bytes, on how far past a site the readers look. It caps both call_region and the
// line read by LineLiteral, so an unclosed call costs a bounded scan.
constexpr std::size_t kWindow = 2048;
// Stands for a part of a client URL that can't be read from the source, such as a variable.
// client_text writes it; client_path and client_host split on it.
constexpr char kMarker = '\x01';

// Selects the branch of take_name that reads the name. Bare and BareDefault read nothing and rely
// on the fallback, which is "ws" for the first and "default" for the second.
enum class RuleKind : std::uint8_t { Bare, BareDefault, ArgLiteral, KeywordLiteral, GenericThenLiteral, ClientUrl,
                                     RubyClass, LineLiteral };
// What happens when no usable name was read. PathOrDefault falls back to a fixed name, while the
// other two leave the name unset and scan then drops the site. ChannelClass also demands a
// class-like name ending in "Channel".
enum class NameForm : std::uint8_t { PathOrDefault, NamedOnly, ChannelClass };

// A row's texts are kept in place (InlineTexts), so the tables below are
// constant data: nothing to build in a process, nothing for the loader to
// relocate.
struct WsRow {
  RuleKind rule;
  // Zero-based argument position, read by ArgLiteral and ClientUrl only. With 1, the call
  // .addHandler(h, "/chat") gives "/chat".
  std::size_t index = 0;
  // Used by KeywordLiteral only; these are tried in order before the first argument is.
  InlineTexts<24, 2> keywords;
  InlineText<40> needle_text;
  // One gate found anywhere in the text is enough for the row to run. An empty list means the row
  // has no such condition.
  InlineTexts<64, 2> gates;
  // Groups sites in the diagnostic lines; it does not enter a node's name or id.
  InlineText<24> label_text;
  // Makes site_line anchor the site on the function under the decorator instead of on the
  // decorator.
  bool after_decorator = false;
  NameForm name_form = NameForm::PathOrDefault;
  constexpr std::string_view needle() const { return needle_text.view(); }
  constexpr std::string_view label() const { return label_text.view(); }
};

using R = RuleKind;
using N = NameForm;

// Needles of rows that read call arguments end in "(", so the text after the needle starts at the
// first argument; "MapHub<" is the exception and has its own rule. Row order decides the order in
// which nodes are created.
constexpr WsRow kHandlerRows[] = {
    {R::Bare, 0, {}, "ws.on(\"connection\"", {}, "ws"},
    {R::Bare, 0, {}, "ws.on('connection'", {}, "ws"},
    {R::KeywordLiteral, 0, {"path"}, "new WebSocketServer(", {}, "ws"},
    {R::KeywordLiteral, 0, {"path"}, "new WebSocket.Server(", {}, "ws"},
    {R::Bare, 0, {}, "ws.handleUpgrade", {}, "ws"},
    {R::BareDefault, 0, {}, "@WebSocketGateway", {}, "nestjs"},
    {R::Bare, 0, {}, ".Upgrade(", {"gorilla/websocket"}, "gorilla"},
    {R::Bare, 0, {}, "websocket.Accept(", {"nhooyr.io/websocket", "github.com/coder/websocket"}, "dremot"},
    {R::ArgLiteral, 0, {}, ".websocket(", {"fastapi", "starlette"}, "fastapi", true},
    {R::ArgLiteral, 0, {}, "WebSocketRoute(", {"starlette"}, "starlette"},
    {R::ArgLiteral, 0, {}, ".add_websocket_route(", {"fastapi", "starlette"}, "starlette"},
    {R::KeywordLiteral, 0, {"value"}, "@ServerEndpoint(", {"javax.websocket", "jakarta.websocket"}, "jsr356"},
    {R::ArgLiteral, 1, {}, ".addHandler(", {"WebSocketHandlerRegistry"}, "spring"},
    {R::ArgLiteral, 0, {}, ".addEndpoint(", {"StompEndpointRegistry"}, "spring-stomp"},
    {R::GenericThenLiteral, 0, {}, "MapHub<", {"SignalR"}, "signalr"},
    {R::Bare, 0, {}, "AcceptWebSocketAsync(", {}, "aspnetcore"},
    {R::RubyClass, 0, {}, "< ApplicationCable::Channel", {}, "actioncable", false, N::NamedOnly},
    {R::RubyClass, 0, {}, "< ActionCable::Channel::Base", {}, "actioncable", false, N::NamedOnly},
    {R::LineLiteral, 0, {}, "socket \"", {"Phoenix.Endpoint"}, "phoenix", false, N::NamedOnly},
    {R::LineLiteral, 0, {}, "channel \"", {"Phoenix.Socket"}, "phoenix", false, N::NamedOnly},
};

// A ClientUrl row whose path can't be read still yields a node named "ws". Index 1 is for calls
// that take another argument before the URL.
constexpr WsRow kClientRows[] = {
    {R::ClientUrl, 0, {}, "new WebSocket(", {}, "browser"},
    {R::ClientUrl, 0, {}, "useWebSocket(", {}, "react-use-websocket"},
    {R::ClientUrl, 0, {}, "io(", {}, "socketio"},
    {R::ClientUrl, 0, {}, "io.connect(", {}, "socketio"},
    {R::Bare, 0, {}, "socket.io-client", {}, "socketio"},
    {R::ClientUrl, 0, {}, "ws.connect(", {}, "ws"},
    {R::ClientUrl, 0, {}, "WebSocketSubject(", {}, "rxjs"},
    {R::ClientUrl, 0, {}, "connectWebSocket(", {}, "connectWebSocket"},
    {R::ClientUrl, 0, {}, ".withUrl(", {"@microsoft/signalr"}, "signalr"},
    {R::ClientUrl, 0, {}, ".WithUrl(", {"Microsoft.AspNetCore.SignalR.Client"}, "signalr-dotnet"},
    {R::ClientUrl, 0, {}, "DefaultDialer.Dial(", {"gorilla/websocket"}, "gorilla"},
    {R::ClientUrl, 1, {}, "DefaultDialer.DialContext(", {"gorilla/websocket"}, "gorilla"},
    {R::ClientUrl, 1, {}, "websocket.Dial(", {"nhooyr.io/websocket", "github.com/coder/websocket"}, "dremot"},
    {R::ClientUrl, 0, {}, "websockets.connect(", {}, "python-websockets"},
    {R::KeywordLiteral, 0, {"channel"}, "subscriptions.create(", {}, "actioncable", false, N::ChannelClass},
    {R::ClientUrl, 0, {}, "new Socket(", {"\"phoenix\"", "'phoenix'"}, "phoenix"},
    {R::ArgLiteral, 0, {}, ".channel(", {"\"phoenix\"", "'phoenix'"}, "phoenix", false, N::NamedOnly},
};

// Every needle and gate of a row table, looked for in a text in one pass;
// each row's needle and gates as places in the pass's answer, so a text's
// rows are judged without looking their strings up again. The places are
// worked out when the module is compiled: a text's place is where it first
// appears (a row's needle, then its gates), looked for among the ones before
// it.
struct TextAt {
  std::uint8_t row = 0;
  std::uint8_t slot = 0;  // 0: the row's needle; g + 1: its gate g
};

// Sized for the largest case, where each row adds one needle and two gates and no text repeats;
// count tells how many entries are in use.
template <std::size_t Rows>
struct WsKeys {
  std::array<std::uint8_t, Rows> row_needle{};
  std::array<std::array<std::uint8_t, 2>, Rows> row_gates{};  // the first gates(row).size() are set
  std::array<TextAt, Rows * 3> texts{};
  std::size_t count = 0;
};

constexpr std::string_view text_of(const WsRow& row, std::size_t slot) {
  return slot == 0 ? row.needle() : row.gates[slot - 1];
}

template <std::size_t Rows>
constexpr WsKeys<Rows> ws_keys(const WsRow (&rows)[Rows]) {
  static_assert(Rows <= 255);
  WsKeys<Rows> k;
  const auto text_at = [&](const TextAt& at) { return text_of(rows[at.row], at.slot); };
  // Returns the place of a text in k.texts. The gate "gorilla/websocket" is on two client rows,
  // and both get the same place, so the text is searched for once.
  const auto add = [&](std::size_t row, std::size_t slot) {
    const TextAt key{static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(slot)};
    return static_cast<std::uint8_t>(first_place(k.texts, k.count, key, text_at));
  };
  for (std::size_t r = 0; r < Rows; ++r) {
    k.row_needle[r] = add(r, 0);
    for (std::size_t g = 0; g < rows[r].gates.size(); ++g) k.row_gates[r][g] = add(r, g + 1);
  }
  return k;
}

constexpr auto kHandlerKeys = ws_keys(kHandlerRows);
constexpr auto kClientKeys = ws_keys(kClientRows);

// A row table with its keys, and the one finder over its distinct texts.
struct WsFinder {
  // The three spans view the tables passed to the constructor, so those must outlive the finder.
  // The tables used here are constants at namespace scope.
  std::span<const WsRow> rows;
  std::span<const std::uint8_t> row_needle;
  std::span<const std::array<std::uint8_t, 2>> row_gates;
  // Optional because the strings must first be gathered in the constructor body; it is filled
  // before the constructor returns, so scan dereferences it without a check.
  std::optional<vesk_core::MultiFind> find;

  template <std::size_t Rows>
  WsFinder(const WsRow (&table)[Rows], const WsKeys<Rows>& keys)
      : rows(table), row_needle(keys.row_needle), row_gates(keys.row_gates) {
    // Must be in the order of keys.texts, since scan uses the places in row_needle and row_gates
    // to index the finder's answer.
    std::vector<std::string_view> strings;
    strings.reserve(keys.count);
    for (std::size_t i = 0; i < keys.count; ++i)
      strings.push_back(text_of(table[keys.texts[i].row], keys.texts[i].slot));
    find.emplace(strings, false, vesk_core::MultiFind::Pass::shared);
  }
};

// What differs between the handler and the client pass. The prefix goes before the name, so
// "/chat" becomes "ws:/chat" for a handler and "ws_client:/chat" for a client.
struct WsSpec {
  std::string_view prefix, group, guard_label;
  vesk_core::NodeKindId kind;
  bool is_client;
  WsFinder finder;
};

// Takes an unsigned char because std::isalnum is undefined for negative values; callers cast
// first.
bool word_byte(unsigned char c) { return std::isalnum(c) || c == '_'; }
using vesk_core::ascii::is_quote;
// True unless byte i is a UTF-8 continuation byte (10xxxxxx), so a cut there does not split a
// character. The end of the text counts as a boundary.
bool boundary(std::string_view t, std::size_t i) {
  return i >= t.size() || (static_cast<unsigned char>(t[i]) & 0xC0) != 0x80;
}

// Collects the offsets where the needle stands in code, at most 32 for a row. The needle must not
// be empty, because its first byte is read.
std::vector<std::size_t> sites(std::string_view s, std::string_view needle, code_guard::LazyGuard& guard) {
  std::vector<std::size_t> out;
  // Only a needle that starts with a word byte can be the tail of a longer identifier; one such as
  // ".Upgrade(" is expected to follow a word.
  const bool test = word_byte(static_cast<unsigned char>(needle[0]));
  for (std::size_t p = text_find::find_text(s, needle); p != std::string_view::npos && out.size() < 32;
       p = text_find::find_text(s, needle, p + needle.size())) {
    // Keeps "io(" from matching inside "audio(". The loop's step still runs, so the search moves
    // on past this match.
    if (test && p > 0 && word_byte(static_cast<unsigned char>(s[p - 1]))) continue;
    if (!guard.is_code(p)) continue;
    out.push_back(p);
  }
  return out;
}

// The quoted literal at the start of `t` (after its opening quote) up to its
// closing quote; the rest after it.
std::optional<std::pair<std::string_view, std::string_view>> quoted(std::string_view t) {
  // Two bytes are the least a literal can have: an opening and a closing quote.
  if (t.size() < 2 || !is_quote(t[0])) return std::nullopt;
  const char q = t[0];
  for (std::size_t i = 1; i < t.size(); ++i) {
    // Steps over the escaped byte so that an escaped quote does not end the literal. Escapes are
    // not decoded: the backslash stays in the returned text.
    if (t[i] == '\\') { ++i; continue; }
    if (t[i] == q) return std::make_pair(t.substr(1, i - 1), t.substr(i + 1));
  }
  return std::nullopt;
}

bool has_host_path(std::string_view t) {
  for (std::string_view scheme : {"ws://", "wss://", "http://", "https://"})
    if (t.starts_with(scheme)) return t.substr(scheme.size()).find_first_of("/?#") != std::string_view::npos;
  return false;
}

std::optional<std::string_view> scheme_rest(std::string_view t) {
  for (std::string_view scheme : {"ws://", "wss://", "http://", "https://"})
    if (t.starts_with(scheme)) return t.substr(scheme.size());
  return std::nullopt;
}

std::optional<std::string> client_path(std::string_view text) {
  std::string_view kept;
  const std::size_t first = text.find(kMarker);
  auto no_marker = [](std::string_view t) -> std::string_view {
    if (auto rest = scheme_rest(t)) {
      // A URL with no slash after its host has no path; the empty result is turned into nullopt at
      // the end.
      const std::size_t slash = rest->find('/');
      return slash == std::string_view::npos ? std::string_view{} : rest->substr(slash);
    }
    return t;
  };
  if (first == std::string_view::npos) {
    kept = no_marker(text);
  } else {
    const std::string_view after = text.substr(text.rfind(kMarker) + 1);
    const std::string_view before = text.substr(0, first);
    if (!after.empty() && after[0] == '/') kept = after;
    else if (before.find("://") != std::string_view::npos) kept = no_marker(before);
    else return std::nullopt;
  }
  // Drops the query and fragment. With neither present, find_first_of returns npos and the minimum
  // keeps the whole text.
  kept = kept.substr(0, std::min(kept.find_first_of("?#"), kept.size()));
  if (kept.empty() || kept[0] != '/') return std::nullopt;
  return std::string(kept);
}

std::optional<std::string> client_host(std::string_view text) {
  const std::size_t first = text.find(kMarker);
  std::string_view part = text;
  if (first == std::string_view::npos) {
    if (!scheme_rest(text)) return std::nullopt;
  } else {
    part = text.substr(0, first);
    if (!has_host_path(part)) return std::nullopt;
  }
  auto split = vesk_code_domain::endpoint::client_url_split(part);
  if (!split.host) return std::nullopt;
  return std::string(*split.host);
}

// Accepts 1 to 256 bytes with no control characters and no whitespace. It steps by decoded
// character, so a multi-byte character is judged by its code point and not byte by byte.
bool valid_name(std::string_view n) {
  if (n.empty() || n.size() > 256) return false;
  for (std::size_t i = 0; i < n.size();) {
    const auto d = uc::decode(n, i);
    if (d.cp < 0x20 || (d.cp >= 0x7F && d.cp <= 0x9F)) return false;
    if (ws::ws_len_at(n, i) > 0) return false;
    i += d.len;
  }
  return true;
}

// Finds keyword: "text" or keyword = "text" at any depth of the region, so { server, path: "/live"
// } gives "/live". An occurrence that fails a test is skipped and the search goes on with the next
// one, then with the next keyword.
std::optional<std::string> keyword_literal(std::string_view region, const InlineTexts<24, 2>& keywords) {
  for (auto kw : keywords) {
    for (std::size_t p = region.find(kw); p != std::string_view::npos; p = region.find(kw, p + 1)) {
      // Together with the check after the keyword, this asks for a whole word: neither "basepath"
      // nor "paths" counts as "path".
      if (p > 0 && word_byte(static_cast<unsigned char>(region[p - 1]))) continue;
      std::size_t i = p + kw.size();
      if (i >= region.size() || word_byte(static_cast<unsigned char>(region[i]))) continue;
      while (i < region.size() && ws::ws_len_at(region, i) > 0) i += ws::ws_len_at(region, i);
      if (i >= region.size()) continue;
      if (region[i] == ':') {
        // A double colon is a scope operator, not a key separator; the next branch turns away "=="
        // in the same way.
        if (i + 1 < region.size() && region[i + 1] == ':') continue;
      } else if (region[i] == '=') {
        if (i + 1 < region.size() && region[i + 1] == '=') continue;
      } else {
        continue;
      }
      ++i;
      if (i >= region.size()) continue;
      while (i < region.size() && ws::ws_len_at(region, i) > 0) i += ws::ws_len_at(region, i);
      if (i + 1 >= region.size() || !is_quote(region[i])) continue;
      auto q = quoted(region.substr(i));
      // A literal with an interpolation is not a fixed name, so it is passed over.
      if (!q || q->first.find("${") != std::string_view::npos) continue;
      return std::string(q->first);
    }
  }
  return std::nullopt;
}

struct Site {
  // Left empty when the site has no usable name, which makes scan skip it.
  std::optional<std::string> name;
  std::optional<std::string> client;  // the client text, for the host
};

// Reads the name at one site by the row's rule, then checks it and applies the row's fallback. pos
// is the needle's first byte and end the byte just after it. A break out of a case leaves the name
// unset.
Site take_name(std::string_view s, std::size_t pos, const WsRow& row) {
  Site site;
  const std::size_t end = pos + row.needle().size();
  // Called only by the rules that read arguments, so the other rows don't pay for the bracket
  // scan.
  auto region = [&] { return call_region(s, end); };
  switch (row.rule) {
    case R::Bare:
    case R::BareDefault:
      break;
    case R::ArgLiteral:
      if (auto r = region()) {
        auto args = split_top(*r, ',');
        // A call with fewer arguments than the row asks for leaves the name unset.
        if (row.index < args.size()) site.name = server_literal(args[row.index]);
      }
      break;
    case R::KeywordLiteral:
      if (auto r = region()) {
        site.name = keyword_literal(*r, row.keywords);
        // Covers the positional form, as in subscriptions.create("ChatChannel"). split_top returns
        // at least one piece, so [0] exists even for an empty argument list.
        if (!site.name) site.name = server_literal(split_top(*r, ',')[0]);
      }
      break;
    case R::GenericThenLiteral: {
      // Starts at 1 because the needle already holds the opening "<". In MapHub<Chat<int>>("/hub")
      // the depth goes 1, 2, 1, 0, and the literal is then read from the parentheses.
      int depth = 1;
      std::size_t i = end;
      const std::size_t limit = std::min(s.size(), end + 256);
      for (; i < limit; ++i) {
        const char c = s[i];
        if (c == '<') ++depth;
        else if (c == '>') {
          if (--depth == 0) break;
        } else if (c == '\n' || c == '(' || c == ')' || c == ';' || c == '{') {
          // These characters mean that this is not a plain type argument list. Moving i to limit
          // makes the test after the loop give up, just as running out of text does.
          i = limit;
          break;
        }
      }
      if (i >= limit) break;
      ++i;
      while (i < s.size() && ws::ws_len_at(s, i) > 0) i += ws::ws_len_at(s, i);
      if (i >= s.size() || s[i] != '(') break;
      if (auto r = call_region(s, i + 1)) site.name = server_literal(split_top(*r, ',')[0]);
      break;
    }
    case R::ClientUrl:
      if (auto r = region()) {
        auto args = split_top(*r, ',');
        if (row.index < args.size()) site.client = client_text(args[row.index]);
        if (site.client) site.name = client_path(*site.client);
      }
      break;
    case R::RubyClass: {
      if (end < s.size()) {
        const auto c = static_cast<unsigned char>(s[end]);
        // The base class name must end here; a longer name such as ApplicationCable::ChannelExtra
        // is another class.
        if (word_byte(c) || c == ':') break;
      }
      // The class name stands before the needle, so the line is read backwards from pos. Position
      // 0 is handled apart because pos - 1 would wrap around.
      const std::size_t nl = pos == 0 ? std::string_view::npos : s.rfind('\n', pos - 1);
      std::size_t ls = nl == std::string_view::npos ? 0 : nl + 1;
      if (pos - ls > 1024) break;  // no class line is that long
      const std::string_view line = ws::trim(s.substr(ls, pos - ls));
      if (!(line.starts_with("class ") || line.starts_with("class\t"))) break;
      // Both accepted openings, "class " and "class" with a tab, are six bytes long.
      const std::string_view name = ws::trim(line.substr(6));
      if (name.empty() || !std::isupper(static_cast<unsigned char>(name[0]))) break;
      if (!std::all_of(name.begin(), name.end(), [](char c) { return word_byte(static_cast<unsigned char>(c)) || c == ':'; }))
        break;
      const std::size_t seg = name.rfind("::");
      // Leaves out a class whose last segment is just "Channel", such as
      // ApplicationCable::Channel, the base that other channels derive from.
      if ((seg == std::string_view::npos ? name : name.substr(seg + 2)) == "Channel") break;
      site.name = std::string(name);
      break;
    }
    case R::LineLiteral: {
      // Starts at pos and not at end, because the needle itself contains the opening quote. The
      // line channel "room:*", RoomChannel gives "room:*".
      const std::string_view rest = s.substr(pos);
      const std::string_view line = rest.substr(0, std::min(rest.find('\n'), std::min(rest.size(), kWindow)));
      const std::size_t q = line.find('"');
      if (q == std::string_view::npos) break;
      for (std::size_t i = q + 1; i < line.size(); ++i) {
        if (line[i] == '\\') { ++i; continue; }
        if (line[i] == '"') {
          const std::string_view content = line.substr(q + 1, i - q - 1);
          // A string with Ruby-style or Elixir-style interpolation has no fixed value, so no name
          // is taken from it.
          if (content.find("#{") == std::string_view::npos) site.name = std::string(content);
          break;
        }
      }
      break;
    }
  }
  if (site.name) {
    const std::string& n = *site.name;
    bool ok = true;
    // "Channel" has seven letters, so a minimum of eight asks for at least one character before
    // it.
    if (row.name_form == N::ChannelClass)
      ok = n.size() >= 8 && n.ends_with("Channel") && std::isupper(static_cast<unsigned char>(n[0])) &&
           std::all_of(n.begin(), n.end(), [](char c) { return word_byte(static_cast<unsigned char>(c)) || c == ':'; });
    if (!ok || !valid_name(n)) site.name.reset();
  }
  // Must come after validation, so that a rejected name gets the fallback as well as one that was
  // not found.
  if (!site.name && row.name_form == N::PathOrDefault) site.name = row.rule == R::BareDefault ? "default" : "ws";
  return site;
}

std::uint32_t site_line(std::string_view s, std::size_t pos, const WsRow& row) {
  std::uint32_t line = anchor::line_of(s, pos);
  if (!row.after_decorator) return line;
  std::size_t at = s.find('\n', pos);
  for (std::uint32_t k = 1; k <= 5 && at != std::string_view::npos; ++k) {
    const std::size_t ls = at + 1;
    at = s.find('\n', ls);
    std::string_view l = s.substr(ls, (at == std::string_view::npos ? s.size() : at) - ls);
    if (l.ends_with('\r')) l.remove_suffix(1);
    l = ws::trim_start(l);
    if (l.starts_with("def ") || l.starts_with("async def ")) return line + k;
  }
  return line;
}

// Runs the table over one text. Sites with the same name share a node, but each adds its own
// anchor and, for clients, its own cell.
WsNodes scan(std::string_view s, std::string_view path, vesk_core::NodeId module, vesk_core::RepoId repo,
             const WsSpec& spec) {
  WsNodes out;
  // Maps a name to its position in out.nodes. Positions stay valid when the vector grows, where
  // pointers would not.
  std::unordered_map<std::string, std::size_t> index;
  // A vector keeps the labels in the order they were first met, which is the order of the
  // diagnostic lines. The label views point into the row table.
  std::vector<std::pair<std::string_view, std::vector<vesk_core::NodeId>>> groups;
  std::uint64_t hosts = 0;
  code_guard::LazyGuard guard(path, s);
  // One pass finds which needles and gates the text holds; a row whose
  // needle is missing has no site to look for.
  const std::vector<bool> held = spec.finder.find->present(s);
  auto present = [&](std::size_t at) { return held[at]; };
  const WsFinder& f = spec.finder;
  for (std::size_t r = 0; r < f.rows.size(); ++r) {
    const WsRow& row = f.rows[r];
    // The empty check also protects sites, which reads the needle's first byte.
    if (row.needle().empty() || !present(f.row_needle[r])) continue;
    // Limited to the row's real gate count: unset entries are 0, which would be read as the place
    // of the table's first text.
    const std::span<const std::uint8_t> gates(f.row_gates[r].data(), row.gates.size());
    if (!gates.empty() && std::none_of(gates.begin(), gates.end(), present)) continue;
    for (std::size_t pos : sites(s, row.needle(), guard)) {
      Site site = take_name(s, pos, row);
      if (!site.name) continue;
      // Endpoint names and hosts are read out of analysed code.
      const std::string name = vesk_code_domain::snapshots::redact_untrusted(*site.name).text;
      auto it = index.find(name);
      if (it == index.end()) {
        const std::string qname = std::string(spec.prefix) + name;
        const auto id = vesk_core::NodeId::from_parts("code", repo, spec.kind, qname);
        out.nodes.push_back(vesk_core::Node{id, repo, vesk_core::Confidence::Medium, {}});
        out.nav.record(id, name, qname, spec.kind, module);
        it = index.emplace(name, out.nodes.size() - 1).first;
      }
      // Taken after any push_back above, since growth of the vector would invalidate an earlier
      // reference.
      vesk_core::Node& node = out.nodes[it->second];
      if (spec.is_client) {
        std::optional<std::string> host;
        if (row.rule == R::ClientUrl && site.client) host = client_host(*site.client);
        if (host) {
          host = vesk_code_domain::snapshots::redact_untrusted(*host).text;
          // Counts sites with a host, not distinct hosts.
          ++hosts;
        }
        node.cells.push_back(vesk_code_domain::endpoint::channel_hit_cell(
            "ws", host ? std::optional<std::string_view>(*host) : std::nullopt));
      }
      out.anchors.push_back({node.id, site_line(s, pos, row)});
      auto g = std::find_if(groups.begin(), groups.end(), [&](auto& x) { return x.first == row.label(); });
      if (g == groups.end()) {
        groups.push_back({row.label(), {}});
        g = groups.end() - 1;
      }
      // A node is listed once under each label, so the logged n is the number of distinct nodes,
      // not of sites.
      if (std::find(g->second.begin(), g->second.end(), node.id) == g->second.end()) g->second.push_back(node.id);
    }
  }
  for (const auto& [label, ids] : groups)
    vesk_core::diag::diag_line(fmt::format("[ws] {} framework={} n={} in {}", spec.group, label, ids.size(), path));
  if (hosts > 0) vesk_core::diag::diag_line(fmt::format("[ws] client hosts sites={} in {}", hosts, path));
  if (guard.dropped() > 0)
    vesk_core::diag::diag_line(fmt::format("[code-guard] {} lang={} dropped={} path={}", spec.guard_label,
                                           guard.lang(), guard.dropped(), path));
  return out;
}

}  // namespace

// Returns the text from just after an opening bracket up to its matching closer, as a view into s.
// From "/a", f(x)); it gives "/a", f(x). An offset beyond the text or inside a UTF-8 character
// gives nullopt.
std::optional<std::string_view> call_region(std::string_view s, std::size_t offset) {
  if (offset > s.size() || !boundary(s, offset)) return std::nullopt;
  // The window is then shortened while it would end inside a character.
  std::size_t n = std::min(s.size() - offset, kWindow);
  while (n > 0 && !boundary(s, offset + n)) --n;
  const std::string_view w = s.substr(offset, n);
  // All three bracket kinds share one counter; they are not checked for matching each other.
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const char c = w[i];
    // Brackets inside a string don't count. A newline ends a single or double quoted string, so a
    // stray quote affects one line only, while a backtick string may span lines.
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote || (c == '\n' && quote != '`')) quote = 0;
      continue;
    }
    if (is_quote(c)) quote = c;
    else if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) return w.substr(0, i);
      --depth;
    }
  }
  // No closer was found within the window, so the caller gets all of it and can still read the
  // early arguments.
  return w;
}

// Splits at separators outside strings and brackets: "/a,b", f(1, 2), c split on a comma gives
// three pieces. Pieces are untrimmed views into t.
std::vector<std::string_view> split_top(std::string_view t, char sep) {
  std::vector<std::string_view> out;
  int depth = 0;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote || (c == '\n' && quote != '`')) quote = 0;
      continue;
    }
    if (is_quote(c)) quote = c;
    else if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (c == sep && depth == 0) {
      out.push_back(t.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece is added even when empty, so the result is never empty.
  out.push_back(t.substr(std::min(start, t.size())));
  return out;
}

// Accepts an argument that is one fixed literal, with or without a leading name, so path="/ws" and
// "/ws" both give "/ws".
std::optional<std::string> server_literal(std::string_view argument) {
  std::string_view t = ws::trim(argument);
  if (t.empty()) return std::nullopt;
  if (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_') {
    std::size_t n = 1;
    while (n < t.size() && word_byte(static_cast<unsigned char>(t[n]))) ++n;
    std::string_view rest = ws::trim_start(t.substr(n));
    // Only a single ":" or "=" marks a named argument; "::" and "==" belong to expressions.
    if (!rest.empty() && ((rest[0] == ':' && !rest.starts_with("::")) || (rest[0] == '=' && !rest.starts_with("=="))))
      t = ws::trim_start(rest.substr(1));
  }
  auto q = quoted(t);
  // Anything left after the literal, as in "/a" + x, means that the value is not known in full.
  if (!q || !ws::trim(q->second).empty() || q->first.find("${") != std::string_view::npos) return std::nullopt;
  return std::string(q->first);
}

// Flattens a concatenation or template into one text with a marker for each unread part. base +
// "/chat" becomes a marker and "/chat". Unlike server_literal it keeps partial values, because
// client_path and client_host can use them.
std::optional<std::string> client_text(std::string_view argument) {
  const std::string_view t = ws::trim(argument);
  if (t.empty()) return std::nullopt;
  std::string out;
  for (auto piece0 : split_top(t, '+')) {
    const std::string_view piece = ws::trim(piece0);
    auto q = quoted(piece);
    // A piece that is not exactly one literal, such as a variable or a call, becomes a single
    // marker.
    if (!q || !ws::trim(q->second).empty()) {
      out += kMarker;
      continue;
    }
    if (piece[0] != '`') {
      out += q->first;
      continue;
    }
    const std::string_view c = q->first;
    for (std::size_t i = 0; i < c.size(); ++i) {
      if (c[i] == '$' && i + 1 < c.size() && c[i + 1] == '{') {
        out += kMarker;
        // Counts braces so that an object or block inside the placeholder does not end it early.
        // The loop stops on the matching brace, and the outer loop's increment then steps past it.
        int depth = 1;
        i += 2;
        for (; i < c.size(); ++i) {
          if (c[i] == '{') ++depth;
          else if (c[i] == '}' && --depth == 0) break;
        }
        continue;
      }
      out += c[i];
    }
  }
  return out;
}

namespace {

// The spec, with its finder, is built on the first call and then reused for the life of the
// process.
const WsSpec& ws_handler_spec() {
  static const WsSpec spec{"ws:", "handlers", "ws_handler", vesk_core::node_kind::WS_HANDLER, false,
                           WsFinder(kHandlerRows, kHandlerKeys)};
  return spec;
}

const WsSpec& ws_client_spec() {
  static const WsSpec spec{"ws_client:", "clients", "ws_client", vesk_core::node_kind::WS_CLIENT, true,
                           WsFinder(kClientRows, kClientKeys)};
  return spec;
}

// Calling both accessors is enough to build both finders, since each keeps its spec in a
// function-local static.
const vesk_core::MultiFind::Early ws_spec_finders_early([] {
  ws_handler_spec();
  ws_client_spec();
});

}  // namespace

WsNodes extract_ws_handler_nodes(std::string_view source, std::string_view path, vesk_core::NodeId module,
                                 vesk_core::RepoId repo) {
  return scan(source, path, module, repo, ws_handler_spec());
}

WsNodes extract_ws_client_nodes(std::string_view source, std::string_view path, vesk_core::NodeId module,
                                vesk_core::RepoId repo) {
  return scan(source, path, module, repo, ws_client_spec());
}

}  // namespace vesk_code_extractors::websocket
