// Event bus extraction: typed event sites, then gated form rows (at most one
// site per row and file), names read from the first argument or a constant
// reference, and the synthetic transport cell.
#include "vesk/code_extractors/messaging/eventbus.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_extractors/messaging/queues.h"
#include "vesk/code_extractors/shared/code_guard.h"
#include "vesk/core/ascii.h"
#include "vesk/core/diag.h"
#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::eventbus {

namespace ws = vesk_code_domain::unicode_ws;
namespace uc = vesk_code_domain::unicode_case;
using vesk_core::Confidence;

// Finds places in source text where events are emitted or handled and turns them into graph nodes
// with line anchors. emit_event_nodes does the work for both sides, steered by an EventSpec: it
// takes the typed sites first, then goes through a table of needles, gating each hit and reading a
// name from a literal, a DetailType entry or a constant. push_event_node merges equal names within
// one run, so typed sites set the confidence of a name both stages find. A resolver, where given,
// replaces constant references by their values.
bool event_debug() {
  // The variable is read once, on the first call, and the answer is kept for the process. Unset,
  // empty and "0" mean off.
  static const bool on = [] {
    const char* v = std::getenv("VESK_EVENT_DEBUG");
    if (v == nullptr) return false;
    const std::string_view s(v);
    return !s.empty() && s != "0";
  }();
  return on;
}

namespace {

// Ungated takes a needle wherever it stands in code; the other two ask gate_bus_or_import or
// gate_emitter_context about the surroundings before a hit counts.
enum class FormGate : std::uint8_t { Ungated, BusOrImport, EmitterContext };

// With detail_type the name comes from a DetailType entry instead of the first argument. With
// broker_check the form's site is dropped when the text also has a broker.
struct EventForm {
  std::string_view needle;
  bool detail_type;
  bool broker_check;
  FormGate gate;
};

// The needles are matched by case, hence both spellings of EventBridge. Order matters: when two
// forms yield the same name, the earlier one supplies the node and its anchor.
constexpr std::array<EventForm, 9> kEmitterForms = {{
    {".emit(", false, false, FormGate::EmitterContext},
    {".dispatch(", false, false, FormGate::EmitterContext},
    {"Subject.next(", false, false, FormGate::Ungated},
    {"EventBridge.putEvents", true, false, FormGate::Ungated},
    {"eventBridge.putEvents", true, false, FormGate::Ungated},
    {"publish(", false, true, FormGate::BusOrImport},
    {".trigger(", false, false, FormGate::EmitterContext},
    {"dispatchEvent(", false, false, FormGate::EmitterContext},
    {".Publish(", false, true, FormGate::BusOrImport},
}};

// The opening parenthesis is part of the needle, which keeps .Subscribe( from also matching
// .SubscribeAsync( or .SubscribeOnce(.
constexpr std::array<EventForm, 11> kHandlerForms = {{
    {".on(", false, true, FormGate::EmitterContext},
    {".addEventListener(", false, false, FormGate::EmitterContext},
    {".subscribe(", false, true, FormGate::BusOrImport},
    {"@EventPattern(", false, false, FormGate::Ungated},
    {"@OnEvent(", false, false, FormGate::Ungated},
    {"def handle_event(", false, false, FormGate::Ungated},
    {".addListener(", false, false, FormGate::EmitterContext},
    {".Subscribe(", false, true, FormGate::BusOrImport},
    {".SubscribeAsync(", false, true, FormGate::BusOrImport},
    {".SubscribeOnce(", false, true, FormGate::BusOrImport},
    {".SubscribeOnceAsync(", false, true, FormGate::BusOrImport},
}};

using Typed = std::vector<std::pair<std::string, std::size_t>>;

// Holds what differs between the emitter and handler runs. The forms pointer is also compared to
// pick a finder in forms_present, so it should point at the table itself and not at a copy.
struct EventSpec {
  std::string_view role, label, prefix;
  Typed (*typed)(std::string_view);
  const EventForm* forms;
  std::size_t form_count;
  vesk_core::NodeKindId kind;
};

using vesk_core::ascii::is_js_word;
using vesk_core::ascii::is_html_space;
// UTF-8 continuation bytes have the top bits 10, so masking with 0xC0 gives 0x80 for them alone. A
// position at or past the end counts as a boundary.
bool boundary(std::string_view t, std::size_t i) {
  return i >= t.size() || (static_cast<unsigned char>(t[i]) & 0xC0) != 0x80;
}
bool alnum_cp(char32_t cp) { return uc::is_alphabetic(cp) || uc::is_numeric(cp); }

// Reads a type name at the start of the text and reduces it to its last segment:
// "App::Events::OrderPlaced(" gives "OrderPlaced". With an end character the candidate runs to
// that character or a comma, and finding neither gives nullopt; without one it is a run of
// letters, digits, dots, colons and underscores.
std::optional<std::string> extract_type_token(std::string_view text, std::optional<char> end) {
  std::string_view t = ws::trim_start(text);
  std::string_view cand;
  if (end) {
    const std::size_t e = t.find_first_of(std::string{',', *end});
    if (e == std::string_view::npos) return std::nullopt;
    cand = t.substr(0, e);
  } else {
    std::size_t n = 0;
    while (n < t.size()) {
      const auto d = uc::decode(t, n);
      if (!(d.valid && (alnum_cp(d.cp) || d.cp == U'.' || d.cp == U':' || d.cp == U'_'))) break;
      n += d.len;
    }
    cand = t.substr(0, n);
  }
  cand = ws::trim(cand);
  // This must come before the cut at the last dot: "shop.OrderPlaced.class" would otherwise shrink
  // to "class" and fail the uppercase test.
  if (cand.ends_with(".class")) cand.remove_suffix(6);
  if (const std::size_t c = cand.rfind("::"); c != std::string_view::npos) cand = cand.substr(c + 2);
  if (const std::size_t d = cand.rfind('.'); d != std::string_view::npos) cand = cand.substr(d + 1);
  // Type arguments are cut off, so "Created<Order" gives "Created".
  cand = ws::trim(cand.substr(0, std::min(cand.find('<'), cand.size())));
  if (cand.empty() || cand.size() > 128) return std::nullopt;
  const auto first = uc::decode(cand, 0);
  // The uppercase first letter separates types from variables and keywords; an annotation
  // attribute such as "condition = ..." fails here as well.
  if (!first.valid || !uc::is_uppercase(first.cp)) return std::nullopt;
  for (std::size_t i = 0; i < cand.size();) {
    const auto d = uc::decode(cand, i);
    if (!d.valid || !(alnum_cp(d.cp) || d.cp == U'_')) return std::nullopt;
    i += d.len;
  }
  return std::string(cand);
}

// Takes the type from the annotation's arguments if they start with one, as in
// (OrderPlaced.class). Otherwise it skips past the first closing parenthesis and reads the first
// parameter of the method below: "void on(OrderPlaced e)" gives "OrderPlaced".
std::optional<std::string> extract_listener_param_type(std::string_view text) {
  std::string_view t = text;
  if (t.starts_with("(")) {
    if (auto r = extract_type_token(t.substr(1), ')')) return r;
    const std::size_t close = t.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    t = t.substr(close + 1);
  }
  std::size_t cut = std::string_view::npos;
  // Stops at the fourth newline, so a method further down isn't taken for the annotated one. With
  // fewer newlines the whole rest is searched.
  for (std::size_t pos = 0, i = 0; i < 4; ++i) {
    cut = t.find('\n', pos);
    if (cut == std::string_view::npos) break;
    pos = cut + 1;
  }
  const std::string_view four = cut == std::string_view::npos ? t : t.substr(0, cut);
  const std::size_t open = four.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view arg = four.substr(open + 1);
  arg = arg.substr(0, std::min(arg.find_first_of(",)"), arg.size()));
  const auto words = ws::split_ws(arg);
  if (words.empty()) return std::nullopt;
  return extract_type_token(words[0], std::nullopt);
}

using TypedNeedle = std::pair<std::string_view, int>;

// Typed sites: each needle's hits in the text, in needle order. `present`
// tells which needles the text holds (from the shared pass): an absent one is
// not searched for.
Typed typed_with(std::string_view s, std::span<const TypedNeedle> needles, const std::vector<bool>& present,
                 bool emitter) {
  // Entries of present match needles by index. Each result pairs the type with the offset where
  // its needle starts, and repeated types are kept.
  Typed out;
  std::optional<bool> aws;  // whether the text imports the AWS SDK, read on first need
  for (std::size_t i = 0; i < needles.size(); ++i) {
    if (!present[i]) continue;
    const auto& [needle, end] = needles[i];
    for (std::size_t p = s.find(needle); p != std::string_view::npos; p = s.find(needle, p + needle.size())) {
      // A type is read from a bounded window after the needle.
      const std::string_view rest = s.substr(p + needle.size(), 2048);
      std::optional<std::string> t;
      if (end == 1) t = extract_listener_param_type(rest);
      else if (end == 0) t = extract_type_token(rest, std::nullopt);
      else t = extract_type_token(rest, static_cast<char>(end));
      if (!t) continue;
      if (emitter && needle == ".send(new ") {
        // AWS SDK clients also use .send(new X(...)) for commands, which would look like typed
        // events. The import search runs at most once per text, and not at all if no such hit
        // yields a type.
        if (!aws) aws = s.find("@aws-sdk/") != std::string_view::npos;
        if (*aws) {
          if (event_debug()) vesk_core::diag::diag_line(fmt::format("[eventbus] aws-sdk command skipped type={}", *t));
          continue;
        }
      }
      out.emplace_back(std::move(*t), p);
    }
  }
  return out;
}

// The number tells typed_with how to read the type: 0 takes a plain run of name characters, 1
// reads a listener's annotation or parameter, and other values are the closing character.
constexpr std::array<TypedNeedle, 5> kTypedEmitterNeedles{
    {{"publishEvent(new ", 0}, {".publish(new ", 0}, {".Publish(new ", 0}, {".Send(new ", 0}, {".send(new ", 0}}};
constexpr std::array<TypedNeedle, 5> kTypedHandlerNeedles{{{"INotificationHandler<", '>'},
                                                           {"IRequestHandler<", '>'},
                                                           {"@EventsHandler(", ')'},
                                                           {"@EventListener", 1},
                                                           {"@TransactionalEventListener", 1}}};

// Finders of the typed needles in the pass every shared finder takes part in.
const vesk_core::MultiFind& typed_finder(std::span<const TypedNeedle> needles) {
  auto make = [](std::span<const TypedNeedle> list) {
    std::vector<std::string_view> texts;
    for (const auto& n : list) texts.push_back(n.first);
    return vesk_core::MultiFind(texts, false, vesk_core::MultiFind::Pass::shared);
  };
  static const vesk_core::MultiFind emitters = make(kTypedEmitterNeedles);
  static const vesk_core::MultiFind handlers = make(kTypedHandlerNeedles);
  // The choice goes by the table's address, and anything but the emitter table gets the handler
  // finder. A third table would need its own branch, or the present flags would not fit its
  // needles.
  return needles.data() == kTypedEmitterNeedles.data() ? emitters : handlers;
}
// Asking for both tables constructs both static finders.
const vesk_core::MultiFind::Early typed_finders_early([] {
  typed_finder(kTypedEmitterNeedles);
  typed_finder(kTypedHandlerNeedles);
});

// Passing true turns on the AWS SDK check in typed_with; the handler side passes false.
Typed typed_emitters(std::string_view s) {
  return typed_with(s, kTypedEmitterNeedles, typed_finder(kTypedEmitterNeedles).present(s), true);
}

Typed typed_handlers(std::string_view s) {
  return typed_with(s, kTypedHandlerNeedles, typed_finder(kTypedHandlerNeedles).present(s), false);
}

// The prefixes here and in kHandler must stay in step with those is_event_site tests, or the nodes
// made from them would not be recognised.
const EventSpec kEmitter{"emitter", "event_emitter", "event_emit:", typed_emitters, kEmitterForms.data(),
                         kEmitterForms.size(), vesk_core::node_kind::EVENT_EMITTER};
const EventSpec kHandler{"handler", "event_handler", "event_handle:", typed_handlers, kHandlerForms.data(),
                         kHandlerForms.size(), vesk_core::node_kind::EVENT_HANDLER};

// Which of a spec's form needles a text holds, found in one pass: most files
// hold none, and a form whose needle is absent adds nothing and logs nothing.
std::optional<std::vector<bool>> forms_present(const EventSpec& spec, std::string_view s) {
  // Needles go in table order, so flag f of the result belongs to spec.forms[f].
  auto finder_of = [](const auto& forms) {
    std::vector<std::string_view> needles;
    for (const EventForm& f : forms) needles.push_back(f.needle);
    return vesk_core::MultiFind(needles, false, vesk_core::MultiFind::Pass::shared);
  };
  static const vesk_core::MultiFind emitter_finder = finder_of(kEmitterForms);
  static const vesk_core::MultiFind handler_finder = finder_of(kHandlerForms);
  if (spec.forms == kEmitterForms.data()) return emitter_finder.present(s);
  if (spec.forms == kHandlerForms.data()) return handler_finder.present(s);
  // For an unknown table the caller gets no flags and searches for all its needles.
  return std::nullopt;
}
// An empty text makes both finders above and holds no form.
const vesk_core::MultiFind::Early event_form_finders_early([] { forms_present(kEmitter, {}); });

// Bad means a quoted text that can't be a name, which ends the attempt for that hit. Absent means
// no quoted text there, so a constant reference may still be tried.
enum class Outcome { Name, Bad, Absent };

// Reads a single- or double-quoted name after optional blanks; a backtick counts as Absent.
std::pair<Outcome, std::string> literal_after(std::string_view s, std::size_t pos) {
  if (pos > s.size() || !boundary(s, pos)) return {Outcome::Absent, {}};
  const std::string_view t = ws::trim_start(s.substr(pos));
  if (t.empty() || (t[0] != '"' && t[0] != '\'')) return {Outcome::Absent, {}};
  const char q = t[0];
  // Escapes need no handling: a backslash isn't allowed in an event name, so text cut at an
  // escaped quote ends in one and is Bad.
  for (std::size_t i = 1; i < t.size() && i <= 1024; ++i) {
    if (t[i] == '\n' || t[i] == '\r') return {Outcome::Bad, {}};
    if (t[i] == q) {
      const std::string_view content = t.substr(1, i - 1);
      if (is_event_name(content)) return {Outcome::Name, std::string(content)};
      return {Outcome::Bad, {}};
    }
  }
  // No closing quote on a bounded stretch: too long to be a name anyway.
  return {Outcome::Bad, {}};
}

// The `DetailType` entry inside the argument of an EventBridge put.
std::pair<Outcome, std::string> detail_type_name(std::string_view s, std::size_t end) {
  // The putEvents needles end before the parenthesis, so it is looked for here, with blanks
  // allowed in between.
  std::size_t i = end;
  while (i < s.size() && is_html_space(static_cast<unsigned char>(s[i]))) ++i;
  if (i >= s.size() || s[i] != '(') return {Outcome::Absent, {}};
  constexpr std::string_view kKey = "DetailType";
  int depth = 0;
  // Accepts a colon or a single equals sign after the key, but not == or =>, which are a
  // comparison and an arrow. nullopt lets the scan go on, while any other result settles the
  // search.
  auto after_key = [&](std::size_t k) -> std::optional<std::pair<Outcome, std::string>> {
    while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
    if (k >= s.size()) return std::nullopt;
    if (s[k] == ':' || (s[k] == '=' && !(k + 1 < s.size() && (s[k + 1] == '=' || s[k + 1] == '>'))))
      return literal_after(s, k + 1);
    return std::nullopt;
  };
  // The search covers at most 2048 bytes from the opening parenthesis.
  const std::size_t limit = std::min(s.size(), i + 2048);
  for (; i < limit; ++i) {
    const char c = s[i];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      // The call's own parenthesis makes depth 1, so a closer at that depth ends the argument. In
      // ({Entries: [{DetailType: "OrderPlaced"}]}) the key is met at depth 4.
      if (depth < 2) return {Outcome::Absent, {}};
      --depth;
    } else if (c == '"' || c == '\'' || c == '`') {
      // A quoted key must be closed by the same quote right after it. The value search then starts
      // past that quote, two bytes beyond the key's length.
      if (s.substr(i + 1).starts_with(kKey) && i + 1 + kKey.size() < s.size() && s[i + 1 + kKey.size()] == c)
        if (auto r = after_key(i + 2 + kKey.size())) return *r;
      // Jumping over strings keeps brackets and the key's text inside them from being counted.
      std::size_t j = i + 1;
      while (j < limit && s[j] != c) j += s[j] == '\\' ? 2 : 1;
      i = j;
    } else if (s.substr(i).starts_with(kKey) && (i == 0 || !is_js_word(static_cast<unsigned char>(s[i - 1]))) &&
               (i + kKey.size() >= s.size() || !is_js_word(static_cast<unsigned char>(s[i + kKey.size()])))) {
      if (auto r = after_key(i + kKey.size())) return *r;
      // One less than the key's length, as the loop adds the last step.
      i += kKey.size() - 1;
    }
  }
  return {Outcome::Absent, {}};
}

// Reads a name such as ORDER_CREATED or Events.OrderCreated, of up to four segments joined by a
// dot or a double colon. The result is the reference as written, without the blanks around it.
std::optional<std::string> constant_reference(std::string_view s, std::size_t pos) {
  std::size_t i = pos;
  while (i < s.size() && is_html_space(static_cast<unsigned char>(s[i]))) ++i;
  const std::size_t start = i;
  std::vector<std::string_view> segs;
  while (true) {
    const std::size_t b = i;
    while (i < s.size() && is_js_word(static_cast<unsigned char>(s[i]))) ++i;
    // An empty segment, as after a trailing dot, or one starting with a digit is no reference.
    if (i == b || std::isdigit(static_cast<unsigned char>(s[b]))) return std::nullopt;
    segs.push_back(s.substr(b, i - b));
    if (segs.size() > 4) return std::nullopt;
    if (i < s.size() && s[i] == '.') ++i;
    else if (i + 1 < s.size() && s[i] == ':' && s[i + 1] == ':') i += 2;
    else break;
  }
  if (segs.size() > 4) return std::nullopt;
  const std::size_t end = i;
  while (i < s.size() && is_html_space(static_cast<unsigned char>(s[i]))) ++i;
  // The reference has to be the whole argument, so PREFIX + id and Events.get(x) are refused.
  if (i >= s.size() || (s[i] != ',' && s[i] != ')')) return std::nullopt;
  // A lone word must be capitals, digits and underscores with at least one capital, so orderName
  // and Order are refused as likely variables or types. A longer path needs just a capital at its
  // start.
  if (segs.size() == 1) {
    bool capital = false;
    for (char c : segs[0]) {
      if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
        return std::nullopt;
      capital = capital || std::isupper(static_cast<unsigned char>(c));
    }
    if (!capital) return std::nullopt;
  } else if (!std::isupper(static_cast<unsigned char>(segs[0][0]))) {
    return std::nullopt;
  }
  // A path whose last segment names a bus is the channel and not the event.
  if (is_bus_receiver(segs.back(), true)) return std::nullopt;
  return std::string(s.substr(start, end - start));
}

// Returns the id even for a name already seen, with false, so the caller can still find the
// existing node. A repeat adds no node or nav record and leaves the first confidence in place.
std::pair<vesk_core::NodeId, bool> push_event_node(EventNodes& out, std::unordered_set<std::string>& seen,
                                                   const std::string& name, const EventSpec& spec, Confidence conf,
                                                   vesk_core::NodeId module, vesk_core::RepoId repo) {
  const std::string qname = std::string(spec.prefix) + name;
  const auto id = vesk_core::NodeId::from_parts("code", repo, spec.kind, qname);
  if (!seen.insert(name).second) return {id, false};
  out.nodes.push_back(vesk_core::Node{id, repo, conf, {}});
  out.nav.record(id, name, qname, spec.kind, module);
  return {id, true};
}

void debug(const std::string& line) {
  if (event_debug()) vesk_core::diag::diag_line(line);
}

// Event names are read out of analysed code: secret-looking spans never reach
// a node name.
std::string redacted(std::string name) {
  // Callers redact before push_event_node, so names that become the same text share one node.
  return vesk_code_domain::snapshots::redact_untrusted(name).text;
}

EventNodes emit_event_nodes(std::string_view s, std::string_view path, vesk_core::NodeId module,
                            vesk_core::RepoId repo, const EventSpec& spec, const Resolver* resolver,
                            std::uint64_t& folded, std::uint64_t& missed) {
  EventNodes out;
  std::unordered_set<std::string> seen;
  code_guard::LazyGuard guard(path, s);
  VerbCtx ctx;
  for (auto& [type, offset] : spec.typed(s)) {
    if (!guard.is_code(offset)) continue;
    auto [id, _] = push_event_node(out, seen, redacted(type), spec, Confidence::Medium, module, repo);
    // Typed sites add an anchor per occurrence, even for a known name; form rows further down add
    // one only for a new node.
    out.anchors.push_back({id, anchor::line_of(s, offset)});
  }
  const std::optional<std::vector<bool>> held = forms_present(spec, s);
  for (std::size_t f = 0; f < spec.form_count; ++f) {
    if (held && !(*held)[f]) continue;
    const EventForm& form = spec.forms[f];
    // The counters start afresh for each form and feed the debug lines alone.
    std::uint64_t decl = 0, no_bus = 0, type_site = 0, bad_name = 0, unnamed = 0, constant = 0;
    std::optional<std::size_t> site;
    std::string name;
    bool from_constant = false;
    Label label = Label::None;
    // Walks the hits until one passes the guard and gate and has a usable name; a rejected hit
    // moves on to the next.
    for (std::size_t p = s.find(form.needle); p != std::string_view::npos;
         p = s.find(form.needle, p + form.needle.size())) {
      if (!guard.is_code(p)) continue;
      // This needle has no leading dot, so it also matches inside nc.publish(, channel.publish(
      // and basic_publish(. Those are left out before the gate and not counted.
      if (form.needle == "publish(") {
        const std::string_view head = s.substr(0, p);
        if (head.ends_with("nc.") || head.ends_with("channel.") || head.ends_with("basic_")) continue;
      }
      if (form.gate != FormGate::Ungated) {
        const GateVerdict v = form.gate == FormGate::BusOrImport ? gate_bus_or_import(ctx, s, p, form.needle)
                                                                  : gate_emitter_context(ctx, s, p, form.needle);
        if (!v.accepted) {
          (v.counter == Counter::Decl ? decl : v.counter == Counter::TypeSite ? type_site : no_bus) += 1;
          continue;
        }
        // Overwritten by each accepted hit, so once a site is found it belongs to that site.
        label = v.label;
      }
      const std::size_t end = p + form.needle.size();
      std::pair<Outcome, std::string> lit =
          form.detail_type ? detail_type_name(s, end) : literal_after(s, end);
      // A bad literal isn't retried as a constant, but a later hit of the same form may still give
      // the name.
      if (lit.first == Outcome::Bad) {
        ++bad_name;
        continue;
      }
      if (lit.first == Outcome::Absent) {
        if (form.detail_type) {
          ++unnamed;
          continue;
        }
        auto ref = constant_reference(s, end);
        if (!ref) {
          ++unnamed;
          continue;
        }
        ++constant;
        from_constant = true;
        lit.second = std::move(*ref);
      }
      name = std::move(lit.second);
      site = p;
      break;
    }
    if (event_debug()) {
      if (form.gate != FormGate::Ungated && (site ? 1 : 0) + decl + no_bus + type_site + bad_name + unnamed > 0)
        debug(fmt::format("[eventbus] verb-gate needle='{}' kept={} rejected decl={} no_bus={} type_site={} via={}",
                          form.needle, site ? 1 : 0, decl, no_bus, type_site, site ? label_text(label) : "-"));
      if (bad_name > 0)
        debug(fmt::format("[eventbus] bad-name needle='{}' skipped={} kept={}", form.needle, bad_name, site ? 1 : 0));
      if (unnamed + constant > 0)
        debug(fmt::format("[eventbus] unnamed needle='{}' skipped={} constant={}", form.needle, unnamed, constant));
    }
    if (!site) continue;
    // Tested after the search, so the broker question is asked just for forms that found a site.
    // The drop is reported under the queues debug switch.
    if (form.broker_check && ctx.has_broker(s)) {
      if (queues::debug_enabled())
        vesk_core::diag::diag_line(
            fmt::format("[queues] broker-event suppressed {}='{}' name={}", spec.role, form.needle, name));
      continue;
    }
    // Say the reference is ORDER_CREATED: if it resolves to "order.created", that becomes the
    // name, and if it doesn't, or the value is no event name, the node keeps ORDER_CREATED and
    // missed goes up.
    if (from_constant && resolver != nullptr) {
      auto value = (*resolver)(name);
      const bool taken = value && is_event_name(*value);
      debug(fmt::format("[eventbus] const-fold {} needle='{}' path={} -> {}", spec.role, form.needle, name,
                        taken ? *value : std::string("(unresolved)")));
      if (taken) {
        name = std::move(*value);
        ++folded;
      } else {
        ++missed;
      }
    }
    // Weak, as the name rests on text matching. If a typed site already made the node, it stays
    // Medium and gets no further anchor.
    auto [id, created] = push_event_node(out, seen, redacted(std::move(name)), spec, Confidence::Weak, module, repo);
    if (created) out.anchors.push_back({id, anchor::line_of(s, *site)});
    std::string_view via;
    if (form.needle == ".emit(" && ctx.is_microservices(s)) via = "nestjs-microservices";
    else if (form.detail_type) via = "aws-eventbridge";
    else if (form.needle == "@EventPattern(") via = "nestjs-microservices";
    // The node may have been made by an earlier form or typed site, so it is looked up by id. It
    // gets one ORIGIN cell at most, and the first form to set it wins.
    if (!via.empty()) {
      for (auto& n : out.nodes) {
        if (n.id != id) continue;
        const bool has = std::any_of(n.cells.begin(), n.cells.end(),
                                     [](const vesk_core::Cell& c) { return c.kind == vesk_core::cell_type::ORIGIN; });
        if (!has)
          n.cells.push_back(vesk_core::Cell{
              vesk_core::cell_type::ORIGIN,
              vesk_core::CellPayload::json(fmt::format(
                  "{{\"provenance\":\"synthetic\",\"delivery\":\"transport\",\"via\":\"{}\"}}", via))});
        break;
      }
    }
  }
  // The run with a resolver goes over the same file again, so the dropped count is reported from
  // the plain run alone.
  if (resolver == nullptr && guard.dropped() > 0)
    vesk_core::diag::diag_line(
        fmt::format("[code-guard] {} lang={} dropped={} path={}", spec.label, guard.lang(), guard.dropped(), path));
  return out;
}

}  // namespace

// Takes 1 to 128 bytes of valid UTF-8 with at least one letter or digit. "order.created" and
// "user:*" pass; "*" fails on its first character and "$$" for lack of a letter or digit.
bool is_event_name(std::string_view t) {
  if (t.empty() || t.size() > 128) return false;
  bool any_alnum = false;
  bool prev_blank = false;
  for (std::size_t i = 0; i < t.size();) {
    const auto d = uc::decode(t, i);
    if (!d.valid) return false;
    const bool an = alnum_cp(d.cp);
    any_alnum = any_alnum || an;
    const bool last = i + d.len >= t.size();
    // The first character is held to a smaller set than the rest: #, $, @ and _ may lead, but
    // marks such as a dot, slash or star may not.
    if (i == 0) {
      if (!(an || d.cp == U'#' || d.cp == U'$' || d.cp == U'@' || d.cp == U'_')) return false;
    } else if (d.cp == U' ') {
      // Single spaces are fine inside a name, as in "order created", but not doubled or at the
      // end.
      if (last || prev_blank) return false;
    } else if (!(an || std::u32string_view(U"#$*+-./:@_").find(d.cp) != std::u32string_view::npos)) {
      return false;
    }
    prev_blank = d.cp == U' ';
    i += d.len;
  }
  return any_alnum;
}

// The length limits match the prefixes, 13 and 11 characters, so the kind and prefix decide and
// nothing is asked of the name after them.
bool is_event_site(vesk_core::NodeKindId kind, std::string_view qname) {
  if (kind == vesk_core::node_kind::EVENT_HANDLER) return qname.size() >= 13 && qname.starts_with("event_handle:");
  if (kind == vesk_core::node_kind::EVENT_EMITTER) return qname.size() > 10 && qname.starts_with("event_emit:");
  return false;
}

// Without a resolver, constant references stay as written and both counters remain zero, so they
// are thrown away.
EventNodes extract_event_emitter_nodes(std::string_view source, std::string_view path, vesk_core::NodeId module,
                                       vesk_core::RepoId repo) {
  std::uint64_t f = 0, m = 0;
  return emit_event_nodes(source, path, module, repo, kEmitter, nullptr, f, m);
}

EventNodes extract_event_handler_nodes(std::string_view source, std::string_view path, vesk_core::NodeId module,
                                       vesk_core::RepoId repo) {
  std::uint64_t f = 0, m = 0;
  return emit_event_nodes(source, path, module, repo, kHandler, nullptr, f, m);
}

EventFold extract_event_nodes_with_consts(std::string_view source, std::string_view path, vesk_core::NodeId module,
                                          vesk_core::RepoId repo, const Resolver& resolver) {
  // This scan runs apart from the build's first one over the file: its
  // finders (forms, typed forms, gates, for both sides) share one pass here
  // too, instead of one pass over the text each.
  const vesk_core::MultiFind::SharedScope shared_pass(source);
  EventFold out;
  // Both calls add to the same folded and missed totals. Names are merged within each side, so one
  // event can appear as an emitter and as a handler.
  out.emitters = emit_event_nodes(source, path, module, repo, kEmitter, &resolver, out.folded, out.missed);
  out.handlers = emit_event_nodes(source, path, module, repo, kHandler, &resolver, out.folded, out.missed);
  out.path = std::string(path);
  return out;
}

}  // namespace vesk_code_extractors::eventbus
