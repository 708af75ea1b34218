// Block scopes of local names over one declaration's walk (see BlockScopes).
#include <algorithm>
#include <cstring>

#include "internal.h"

namespace vesk_parser_go {

namespace {

// The nodes whose extent ends the scope of the locals declared in them: the
// blocks, and the statements and clauses that declare before their blocks
// (`if x := f(); …`, `for _, v := range …`, `switch v := x.(type)`, `case v := <-ch:`).
bool opens_block(std::string_view k) {
  static constexpr std::string_view KINDS[] = {"block",
                                               "if_statement",
                                               "for_statement",
                                               "expression_switch_statement",
                                               "type_switch_statement",
                                               "select_statement",
                                               "expression_case",
                                               "default_case",
                                               "type_case",
                                               "communication_case"};
  return std::find(std::begin(KINDS), std::end(KINDS), k) != std::end(KINDS);
}

}  // namespace

// The receiver goes into frame 0, which `reach` keeps open for the whole walk. A blank or unnamed
// receiver binds nothing.
void BlockScopes::begin(const std::optional<std::string>& receiver, TSNode parameters, std::string_view source) {
  if (receiver && !receiver->empty() && *receiver != "_") {
    receiver_ = *receiver;
    // Counting the receiver as a declaration gives a later local `r` in an inner block the key
    // `r#1`, so the two stay apart.
    ++declared_[*receiver];
    show(*receiver, Binding{*receiver, 0, true});
  }
  for (TSNode p : named_children(parameters)) {
    if (!is(p, "parameter_declaration") && !is(p, "variadic_parameter_declaration")) continue;
    // One declaration can hold several names, as in `a, b int`. Offset 0 makes each visible at
    // once.
    for (TSNode name : children_by_field(p, "name"))
      if (ts_node_is_named(name)) declare(text(name, source), 0);
  }
}

// Expects nodes in source order. Frames that end at or before the node's start are closed first,
// which also drops their pending names; then due names are shown, and only then may the node open
// its own frame.
void BlockScopes::reach(TSNode node, std::string_view kind) {
  const std::uint32_t at = ts_node_start_byte(node);
  while (frames_.size() > 1 && frames_.back().end <= at) close_frame();
  at_ = at;
  if (!pending_.empty()) {
    // Compacts in place: due names are shown, the others slide down in their old order, and the
    // tail is cut off.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      if (pending_[i].from <= at)
        show(std::move(pending_[i].name), std::move(pending_[i].binding));
      else if (kept++ != i)
        pending_[kept - 1] = std::move(pending_[i]);
    }
    pending_.resize(kept);
  }
  if (opens_block(kind)) frames_.push_back(Frame{ts_node_end_byte(node), {}});
}

// Returns the key the local is recorded under. The first `x` keeps `x`, a second one in another
// block becomes `x#1`, a third `x#2`. Once MAX_RENAMED keys have been given out, further ones
// share the plain name.
std::string BlockScopes::declare(std::string_view name, std::uint32_t visible_from) {
  if (name.empty() || name == "_") return std::string(name);
  const std::size_t frame = frames_.size() - 1;
  // Declared again in its own block (`x, err := g()` after `x := f()`): the same variable.
  if (auto v = visible_.find(name); v != visible_.end() && !v->second.empty() && v->second.back().frame == frame)
    return v->second.back().key;
  // A name declared in this block but not yet visible counts as the same variable too.
  for (const Pending& p : pending_)
    if (p.name == name && p.binding.frame == frame) return p.binding.key;
  auto [count, fresh] = declared_.try_emplace(std::string(name), 0);
  std::string key(name);
  if (count->second > 0 && renamed_ < MAX_RENAMED) {
    ++renamed_;
    key += '#';
    key += std::to_string(count->second);
  }
  ++count->second;
  Binding b{key, frame, false};
  if (visible_from <= at_)
    show(std::string(name), std::move(b));
  else
    pending_.push_back(Pending{visible_from, std::string(name), std::move(b)});
  return key;
}

// The innermost binding wins. An unbound name, such as a package's, comes back unchanged.
BlockScopes::Use BlockScopes::use(std::string_view name) const {
  if (auto v = visible_.find(name); v != visible_.end() && !v->second.empty()) {
      return Use{v->second.back().key, v->second.back().receiver};
  }
  return Use{name, false};
}

bool BlockScopes::declared(std::string_view name) const {
  auto v = visible_.find(name);
  return v != visible_.end() && !v->second.empty() && !v->second.back().receiver;
}

// Pending names are left out, so in `f := func() { f() }` the literal sees an outer `f`, not the
// one being declared.
BlockScopes::Saved BlockScopes::save() const {
  Saved s;
  s.renamed.assign(shown_renamed_.begin(), shown_renamed_.end());
  for (const auto& [name, bindings] : visible_) {
    if (s.plain.size() >= MAX_RENAMED) break;
    if (!bindings.empty() && !bindings.back().receiver && bindings.back().key == name) s.plain.push_back(name);
  }
  if (receiver_ && use(*receiver_).receiver) s.receiver = receiver_;
  return s;
}

// Captured names go into frame 0 and the literal's own into frame 1, so redeclaring a captured
// name makes a new variable. `declared_` is kept, so numbering continues across literals.
void BlockScopes::enter(const Saved& saved) {
  visible_.clear();
  shown_renamed_.clear();
  pending_.clear();
  // What the literal sees from around it, and its own block.
  frames_.assign(2, Frame{UINT32_MAX, {}});
  at_ = 0;
  for (const auto& [name, key] : saved.renamed) show(name, Binding{key, 0, false});
  for (const std::string& name : saved.plain) show(name, Binding{name, 0, false});
  if (saved.receiver) show(*saved.receiver, Binding{*saved.receiver, 0, true});
}

// Keeps `shown_renamed_` equal to the names whose innermost binding has a changed key, so that
// `save` can copy it directly.
void BlockScopes::show(std::string name, Binding binding) {
  if (binding.key != name && !binding.receiver)
    shown_renamed_.insert_or_assign(name, binding.key);
  else
    shown_renamed_.erase(name);
  frames_[binding.frame].names.push_back(name);
  visible_[std::move(name)].push_back(std::move(binding));
}

// Undoes `show` once for each name the frame recorded, then sets `shown_renamed_` by the binding
// that comes back into view.
void BlockScopes::close_frame() {
  const std::size_t depth = frames_.size() - 1;
  for (const std::string& name : frames_.back().names) {
    auto v = visible_.find(name);
    if (v == visible_.end() || v->second.empty()) continue;
    v->second.pop_back();
    if (!v->second.empty() && v->second.back().key != name && !v->second.back().receiver)
      shown_renamed_.insert_or_assign(name, v->second.back().key);
    else
      shown_renamed_.erase(name);
  }
  // Left in place, these would later be shown in an unrelated frame that reuses the index.
  std::erase_if(pending_, [depth](const Pending& p) { return p.binding.frame >= depth; });
  frames_.pop_back();
}

}  // namespace vesk_parser_go
