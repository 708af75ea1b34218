/*
 * Decides whether a call's argument labels could belong to a declared parameter list. Labels are
 * pieces that each end in a colon, and the declaration adds one kind letter per parameter.
 * fits_declared looks up the target's Parameters facts, arguments_fit handles one of them, and
 * fits does the matching. Where there is nothing to compare, the answer is yes, so a target is
 * ruled out only by a real mismatch.
 */
#include "vesk/code_domain/arguments.h"

#include <string>
#include <vector>

namespace vesk_code_domain {

// The pieces are views into `text`, which must outlive them. Text after the last colon is dropped:
// "a:_:" gives "a" and "_".
std::vector<std::string_view> label_pieces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t at = text.find(':'); at != std::string_view::npos; at = text.find(':', start)) {
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return out;
}

namespace {

// Named and trailing-lambda arguments claim their parameters first; the positional ones are then
// only counted. With kinds "rd", one or two positional arguments fit, none or three do not.
bool fits(const std::vector<std::string_view>& args, const std::vector<std::string_view>& params,
          std::string_view kinds, bool skip_receiver) {
  std::vector<bool> filled(params.size(), false);
  bool takes_named = false;
  std::size_t last = params.size();  // the last parameter a trailing lambda may fill
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (kinds[i] == 'k') takes_named = true;
    else if (kinds[i] != 's') last = i;
    // The receiver a method call passes itself.
    if (kinds[i] == 's' && skip_receiver) filled[i] = true;
  }
  std::size_t positional = 0;
  for (const std::string_view arg : args) {
    if (arg == "_") {
      ++positional;
    } else if (arg == "{") {
      if (last == params.size() || filled[last]) return false;
      filled[last] = true;
    } else {
      std::size_t i = 0;
      while (i < params.size() && (params[i] != arg || kinds[i] == 's' || kinds[i] == 'k')) ++i;
      if (i == params.size()) {
        if (!takes_named) return false;
        continue;
      }
      // Only a rest parameter may be filled twice.
      if (filled[i] && kinds[i] != 'v') return false;
      filled[i] = true;
    }
  }
  // The positional arguments fill the parameters left: every one without a
  // default, and at most those with one too, unless a rest parameter takes
  // the others. (Elixir and Kotlin put defaults before required parameters
  // too, so the count decides, not the order.)
  std::size_t required = 0, optional = 0;
  bool rest = false;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (filled[i] || kinds[i] == 'k') continue;
    if (kinds[i] == 'r' || kinds[i] == 's') ++required;
    else if (kinds[i] == 'd') ++optional;
    else if (kinds[i] == 'v') rest = true;
  }
  return positional >= required && (rest || positional <= required + optional);
}

}  // namespace

bool arguments_fit(std::string_view call, const nav_fact::Parameters& declared, bool receiver_written) {
  const std::vector<std::string_view> params = label_pieces(declared.labels);
  // fits indexes `kinds` by parameter, so lists of unequal length must not reach it.
  if (params.size() != declared.kinds.size()) return true;
  const std::vector<std::string_view> args = label_pieces(call);
  for (const std::string_view arg : args)
    if (arg == "*") return true;
  if (fits(args, params, declared.kinds, true)) return true;
  // The second try counts the receiver as an ordinary required parameter: for kinds "sr", "_:"
  // fits above and "_:_:" fits here.
  return receiver_written && declared.kinds.find('s') != std::string::npos && fits(args, params, declared.kinds, false);
}

bool fits_declared(const CodeNav& nav, NodeId target, const std::optional<std::string>& call,
                   bool receiver_written) {
  if (!call) return true;
  const auto facts = nav.facts.find(target);
  if (facts == nav.facts.end()) return true;
  bool declared = false;
  for (const auto& fact : facts->second)
    if (const auto* params = std::get_if<nav_fact::Parameters>(&fact)) {
      declared = true;
      if (arguments_fit(*call, *params, receiver_written)) return true;
    }
  return !declared;
}

std::string positional_labels(std::size_t count) {
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) out += "_:";
  return out;
}

}  // namespace vesk_code_domain
