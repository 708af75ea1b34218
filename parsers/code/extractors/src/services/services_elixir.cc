// Elixir modules that act as OTP processes, Oban workers or Phoenix
// controllers, live views and channels, found by the modules they use.
#include "services_internal.h"
#include "vesk/code_domain/elixir_text.h"

#include "vesk/core/ascii.h"

namespace vesk_code_extractors::services {

namespace {

using vesk_core::ascii::is_alpha;
using vesk_core::ascii::is_word;

// Reads a dotted module name after spaces or tabs on the same line and returns it with the
// position just past the run. On failure the view is empty and the position is the one passed in,
// so the caller has consumed nothing.
std::pair<std::string_view, std::size_t> elixir_alias(std::string_view text, std::size_t p) {
  const std::size_t start = p;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  std::size_t e = p;
  while (e < text.size() && (is_word(text[e]) || text[e] == '.')) ++e;
  std::string_view run = text.substr(p, e - p);
  // Trailing dots are dropped from the name but not from the returned position: "Foo.{A, B}" gives
  // "Foo" with the position at the brace.
  if (run.empty() || !((run[0] >= 'A' && run[0] <= 'Z') || run[0] == '_')) return {{}, start};
  while (run.ends_with('.')) run.remove_suffix(1);
  return {run, e};
}

// The library modules must match in full. A module ending in "Web" needs one of three atoms as
// well, so "use ShopWeb, :controller" is a role and "use ShopWeb, :router" is not.
std::optional<std::string_view> role_of(std::string_view used, std::string_view atom) {
  if (used == "Agent" || used == "GenServer" || used == "Supervisor" || used == "DynamicSupervisor") return "otp_process";
  if (used == "Oban.Worker") return "oban_worker";
  if (used == "Phoenix.Channel" || used == "Phoenix.LiveView" || used == "Phoenix.Controller") return "phoenix";
  if (used.size() >= 3 && used.ends_with("Web") && (atom == "controller" || atom == "live_view" || atom == "channel"))
    return "phoenix";
  return std::nullopt;
}

}  // namespace

// Walks the tokens once while tracking block depth and a stack of open modules, and reports a
// module for each recognised use in its own body. Offsets found in the blanked text are applied to
// source, so blanking must keep each byte position.
std::vector<ServiceHit> elixir_hits(std::string_view source) {
  std::vector<ServiceHit> out;
  if (source.empty()) return out;
  const std::string blanked = vesk_code_domain::elixir_text::blank_non_code(source);
  const std::string_view t = blanked;
  long depth = 0;
  std::vector<std::pair<std::string_view, long>> stack;
  std::optional<std::string_view> pending;
  std::size_t i = 0;
  while (i < t.size()) {
    if (!(is_alpha(t[i]) || t[i] == '_')) {
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < t.size() && (is_word(t[e]) || t[e] == '?' || t[e] == '!')) ++e;
    const std::string_view tok = t.substr(i, e - i);
    const char before = i > 0 ? t[i - 1] : '\0';
    // A word after one of these characters is a capture, a call, an atom or an attribute, as in
    // ":end" or "@use", and must not change the depth.
    const bool ignored = before == '&' || before == '.' || before == ':' || before == '@';
    // Tells the keyword form "do:" from the block opener "do"; a double colon does not count as a
    // key.
    const bool key = e < t.size() && t[e] == ':' && !(e + 1 < t.size() && t[e + 1] == ':');
    std::size_t next = e;
    if (!ignored) {
      if (tok == "defmodule") {
        const auto [alias, after] = elixir_alias(t, e);
        pending = alias.empty() ? std::nullopt : std::optional<std::string_view>(source.substr(e + (alias.data() - t.data() - e), alias.size()));
        next = after;
      } else if (tok == "do") {
        // A one-line "defmodule A, do: ..." has no matching end, so it opens no block and the
        // waiting name is dropped.
        if (key) {
          pending.reset();
        } else {
          // The depth rises before the push, so the stack records the depth of the module's own
          // body: 1 for an outermost module.
          ++depth;
          if (pending) stack.emplace_back(*pending, depth);
          pending.reset();
        }
      } else if (tok == "fn") {
        // An anonymous function closes with end too, so it has to be counted to keep the depth
        // balanced.
        if (!key) ++depth;
      } else if (tok == "end") {
        if (!key) {
          // A stray end leaves the depth at zero, and modules whose body lies deeper than the new
          // depth are closed.
          if (depth > 0) --depth;
          while (!stack.empty() && stack.back().second > depth) stack.pop_back();
        }
      } else if (tok == "use") {
        // In "defmodule A do" the body has depth 1; inside "def f do" the depth is 2, so a use
        // there is not credited to A.
        if (!stack.empty() && stack.back().second == depth) {
          const auto [used, after] = elixir_alias(t, e);
          std::size_t p = after;
          std::string_view atom;
          while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
          if (p < t.size() && t[p] == ',') {
            ++p;
            while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
            if (p < t.size() && t[p] == ':') {
              std::size_t a = p + 1;
              while (a < t.size() && is_word(t[a])) ++a;
              atom = t.substr(p + 1, a - p - 1);
            }
          }
          if (auto role = role_of(used, atom)) out.push_back({std::string(stack.back().first), std::string(*role)});
        }
      }
    }
    i = std::max(next, e);
  }
  return out;
}

}  // namespace vesk_code_extractors::services
