// In-file resolution: binds what one file can bind itself and hands over the
// accumulator as the file's FileParse.
#include <fmt/format.h>

#include "internal.h"
#include "vesk/code_domain/arguments.h"
#include "vesk/code_domain/evidence.h"
#include "vesk/code_domain/resolution_stats.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_typescript {

namespace cq = vesk_code_domain::call_qualifier;
namespace ec = vesk_core::edge_category;
namespace nk = vesk_core::node_kind;
namespace ev = vesk_code_domain::evidence;
using vesk_code_domain::FileParse;
using vesk_code_domain::UnresolvedRef;

namespace {

bool ascii_upper_start(std::string_view s) { return !s.empty() && s.front() >= 'A' && s.front() <= 'Z'; }

// What constructing a class of the file calls: the constructor it declares,
// else the class.
NodeId constructor_of(const Acc& acc, NodeId cls) {
  auto ctor = acc.members.find(OwnedName{cls, "constructor"});
  return ctor == acc.members.end() ? cls : ctor->second;
}

// `exports.f()` or `module.exports.f()`: the function of the file the
// module exports as f.
std::optional<NodeId> commonjs_export_call(const Acc& acc, const CallQualifier& q) {
  const std::string* name = nullptr;
  if (const auto* attr = std::get_if<cq::Attribute>(&q); attr && attr->base == "exports")
    name = &attr->name;
  else if (const auto* c = std::get_if<cq::ComplexReceiver>(&q); c && c->receiver == "module.exports")
    name = &c->name;
  if (!name) return std::nullopt;
  auto local = acc.commonjs_exports.find(*name);
  if (local == acc.commonjs_exports.end()) return std::nullopt;
  auto f = acc.functions.find(local->second);
  if (f == acc.functions.end()) return std::nullopt;
  return f->second;
}

// Calls of functions of the file and of methods of the caller's own class
// become CALLS edges; every other call stays a call site.
void bind_calls(Acc& acc, std::string_view word, FileParse& out) {
  // Sized once: a call site holds a variant of strings, and every regrowth
  // moved all those before it.
  out.calls.reserve(out.calls.size() + acc.calls.size());
  for (UnresolvedCall& call : acc.calls) {
    std::optional<NodeId> target;
    if (const auto* bare = std::get_if<cq::Bare>(&call.qualifier); bare && call.local) {
      // A local's or parameter's value: the lookup ends there.
    } else if (bare) {
      if (auto f = acc.functions.find(bare->name); f != acc.functions.end())
        target = f->second;
      else if (auto c = acc.classes.find(bare->name); c != acc.classes.end())
        target = constructor_of(acc, c->second);
    } else if (const auto* self = std::get_if<cq::SelfMethod>(&call.qualifier); self && call.cls) {
      if (auto m = acc.members.find(OwnedName{*call.cls, self->name}); m != acc.members.end()) target = m->second;
    } else if (!acc.commonjs_exports.empty()) {
      target = commonjs_export_call(acc, call.qualifier);
    }
    // A function of the file binds only a call its parameters can take.
    if (target && vesk_code_domain::fits_declared(out.nav, *target, call.labels))
      out.edges.push_back(ev::intra_file_call(word, call.from, *target, call.line));
    else
      out.calls.push_back({call.from, std::move(call.qualifier), call.line, std::move(call.labels), call.local});
  }
}

// this.m read (not called) where m is a plain method of the class: a USES edge.
void bind_method_refs(const Acc& acc, std::string_view word, FileParse& out) {
  std::uint64_t uses = 0;
  std::unordered_set<NodeId> targets;
  const std::string emitter = fmt::format("parser:{}", word);
  for (const ThisMemberRef& ref : acc.this_refs) {
    auto m = acc.members.find(OwnedName{ref.cls, ref.name});
    if (m == acc.members.end()) continue;
    const NodeId target = m->second;
    if (target == ref.from || acc.accessors.contains(target)) continue;
    auto k = out.nav.kinds.find(target);
    if (k == out.nav.kinds.end() || k->second != nk::METHOD) continue;
    ev::Evidence evidence = ev::Evidence::make(emitter).with_rule("method_ref");
    evidence.line = ref.line;
    evidence.basis = ev::Basis::Site;
    out.edges.push_back(vesk_core::Edge{ref.from, target, ec::USES, Confidence::Strong, {evidence.to_cell()}});
    ++uses;
    targets.insert(target);
  }
  if (uses != 0)
    vesk_core::diag::diag_line(
        fmt::format("[ts-method-refs] uses={} targets={} file={}", uses, targets.size(), acc.file));
}

// X.y reads: members of the file's enums become USES edges; capitalised reads
// through an imported name stay references for the repository build.
void bind_enum_members(const Acc& acc, const NameSet& imported, FileParse& out) {
  std::uint64_t member_uses = 0, member_refs = 0;
  for (const PropertyRef& ref : acc.property_refs) {
    if (auto m = acc.enum_members.find(NamePair{ref.base, ref.name}); m != acc.enum_members.end()) {
      out.edges.push_back(vesk_core::Edge{ref.from, m->second, ec::USES, Confidence::Strong, {}});
      ++member_uses;
    } else if (acc.enums.contains(ref.base)) {
      // A member this file's enum does not declare.
    } else if (acc.module && imported.contains(ref.base) && ascii_upper_start(ref.base) &&
               ascii_upper_start(ref.name)) {
      out.unresolved.push_back(
          UnresolvedRef{ref.from, *acc.module, cq::Attribute{ref.base, ref.name}, ec::USES, ref.line});
      ++member_refs;
    }
  }
  if (!acc.enums.empty() || member_uses != 0 || member_refs != 0)
    vesk_core::diag::diag_line(fmt::format("[ts-enums] enums={} members={} member_uses={} member_refs={} file={}",
                                           acc.enums.size(), acc.enum_members.size(), member_uses, member_refs,
                                           acc.file));
}

// The member reads and assignments whose receiver's type the code writes,
// each a reference the build binds to a getter (a read) or a setter (an
// assignment, named NAME.setter) only: `this.x` of an accessor the class
// declares, a typed local's or parameter's member, a constructed instance's
// (`new C().x`), a typed field's (`this.f.x`). Once per caller, receiver and name.
void keep_accessor_uses(const Acc& acc, FileParse& out) {
  if (!acc.module || acc.accessor_uses.empty()) return;
  const auto& nav = out.nav;
  auto typed = [](const vesk_core::NodeMap<vesk_code_domain::TextMap>& by, NodeId owner, std::string_view name) {
    const auto o = by.find(owner);
    if (o == by.end()) return false;
    const auto t = o->second.find(std::string(name));
    return t != o->second.end() && !t->second.empty();
  };
  std::unordered_set<PropertyKey, PropertyKeyHash> seen;
  for (const AccessorUse& use : acc.accessor_uses) {
    auto push = [&](std::string name) {
      if (!seen.insert(PropertyKey{use.from, std::string(use.receiver), name}).second) return;
      CallQualifier q;
      if (use.on == AccessorUse::On::This) q = cq::SelfMethod{std::move(name)};
      else if (use.on == AccessorUse::On::Name) q = cq::Attribute{std::string(use.receiver), std::move(name)};
      else q = cq::ComplexReceiver{std::string(use.receiver), std::move(name)};
      out.unresolved.push_back(UnresolvedRef{use.from, *acc.module, std::move(q), ec::CALLS, use.line});
    };
    const std::string setter = use.written ? fmt::format("{}.setter", use.name) : std::string();
    bool kept = false;
    if (use.on == AccessorUse::On::This) {
      // Only an accessor the class declares can be reached through `this`.
      auto accessor = [&](std::string_view name) {
        const auto m = acc.members.find(OwnedName{*use.cls, std::string(name)});
        return m != acc.members.end() && acc.accessors.contains(m->second);
      };
      if (!use.cls) continue;
      if (use.read && accessor(use.name)) push(std::string(use.name));
      if (use.written && accessor(setter)) push(setter);
      continue;
    }
    if (use.on == AccessorUse::On::Name) {
      kept = typed(nav.local_types, use.from, use.receiver);
    } else if (use.receiver.starts_with("this.")) {
      kept = use.cls && typed(nav.field_types, *use.cls, use.receiver.substr(5));
    } else {
      kept = true;  // a constructed instance
    }
    if (!kept) continue;
    if (use.read) push(std::string(use.name));
    if (use.written) push(setter);
  }
}

// Fields initialised by an imported inject(): field types and INJECTS references.
void bind_inject_fields(const Acc& acc, const NameSet& inject_names, FileParse& out) {
  for (const InjectFnCandidate& c : acc.injects) {
    if (!inject_names.contains(c.callee)) continue;
    if (c.field_type) out.nav.record_field_type(c.owner, c.field_type->first, c.field_type->second);
    out.unresolved.push_back(UnresolvedRef{c.owner, c.module, cq::Bare{c.argument}, ec::INJECTS, c.line});
    vesk_code_domain::di_stats::record(vesk_code_domain::di_stats::DiShape::TsInjectFn);
  }
}

}  // namespace

std::string_view language_word(std::string_view path) {
  if (path.ends_with(".vue")) return "vue";
  if (path.find(".component.ts") != std::string_view::npos) return "angular";
  return "typescript";
}

FileParse resolve_intra_file(Acc&& acc) {
  FileParse out;
  out.nodes = std::move(acc.nodes);
  out.edges = std::move(acc.edges);
  out.imports = std::move(acc.imports);
  out.exports = std::move(acc.exports);
  out.unresolved = std::move(acc.unresolved);
  out.nav = std::move(acc.nav);

  const std::string_view word = language_word(acc.file);
  bind_calls(acc, word, out);
  bind_method_refs(acc, word, out);
  keep_accessor_uses(acc, out);
  // A getter is read like a field: reading the member runs it.
  for (const NodeId id : acc.accessors)
    if (auto n = out.nav.names.find(id); n != out.nav.names.end() && !n->second.ends_with(".setter"))
      out.properties.insert(id);
  scan_url_prefixes(acc.param_counts, out.edges, acc.prefix_uses, out.nav, acc.file);

  // The imported names answer questions about property references and
  // endpoint receivers, the inject bindings about inject calls: a file
  // holding none of these asks nothing, and the sets are not made.
  const NameSet imported =
      acc.property_refs.empty() && acc.endpoints.empty() ? NameSet{} : imported_names(out.imports);
  bind_enum_members(acc, imported, out);
  if (!acc.injects.empty()) bind_inject_fields(acc, inject_import_bindings(out.imports), out);
  // parse_file always sets the repository before the walk.
  emit_endpoint_nodes(acc.endpoints, imported, acc.repo.value_or(RepoId{}), word, out);
  return out;
}

}  // namespace vesk_parser_typescript
