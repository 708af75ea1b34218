#pragma once
// The per-file accumulator of the TypeScript parser: created by parse_file,
// filled by every visitor, and consumed whole by in-file resolution.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_domain/file_parse.h"
#include "vesk/code_domain/scope_locals.h"
#include "syntax.h"
#include "vesk/core/ids.h"

namespace vesk_parser_typescript {

using vesk_code_domain::CallQualifier;
using vesk_core::Confidence;
using vesk_core::NodeId;
using vesk_core::RepoId;

// (owner node, name): keys of the member tables and of the this-reference map.
struct OwnedName {
  NodeId owner;
  std::string name;
  bool operator==(const OwnedName&) const = default;
};
struct OwnedNameHash {
  std::size_t operator()(const OwnedName& k) const noexcept {
    return std::hash<std::uint64_t>{}(k.owner.value) * 31 ^ std::hash<std::string>{}(k.name);
  }
};

// (text, text): keys of the enum member table.
struct NamePair {
  std::string first;
  std::string second;
  bool operator==(const NamePair&) const = default;
};
struct NamePairHash {
  std::size_t operator()(const NamePair& k) const noexcept {
    return std::hash<std::string>{}(k.first) * 131 ^ std::hash<std::string>{}(k.second);
  }
};

// (from, base, name) of a property reference already listed.
struct PropertyKey {
  NodeId from;
  std::string base;
  std::string name;
  bool operator==(const PropertyKey&) const = default;
};
struct PropertyKeyHash {
  std::size_t operator()(const PropertyKey& k) const noexcept {
    return (std::hash<std::uint64_t>{}(k.from.value) * 31 ^ std::hash<std::string>{}(k.base)) * 131 ^
           std::hash<std::string>{}(k.name);
  }
};

struct NodePairHash {
  std::size_t operator()(const std::pair<NodeId, NodeId>& p) const noexcept {
    return std::hash<std::uint64_t>{}(p.first.value) * 31 ^ std::hash<std::uint64_t>{}(p.second.value);
  }
};

// A call expression with a recognised callee shape, bound or left as a call site later.
struct UnresolvedCall {
  std::optional<NodeId> cls;  // class whose member was being scanned
  CallQualifier qualifier;
  NodeId from;
  std::uint32_t line = 0;  // 0-based row of the call expression
  std::optional<std::string> labels = std::nullopt;  // the arguments, as CallSite holds them
  // A bare call of a name a local or parameter around it declares.
  bool local = false;
};

// X.y read where X is a plain identifier (enum member uses).
struct PropertyRef {
  NodeId from;
  std::string base;
  std::string name;
  std::uint32_t line = 0;
};

// this.y read (not called, not written) inside a class member.
struct ThisMemberRef {
  NodeId cls;
  NodeId from;
  std::string name;
  std::uint32_t line = 0;  // smallest row seen for (from, name)
};

// A member read or assigned (not called) on a receiver whose type the code
// may write: `this.x`, `b.x`, `new C().x`, `this.f.x`. A getter or setter of
// the member's class runs for it, which the build decides once types bind.
// The texts are views of the file's source, which outlives in-file
// resolution: most uses are of untyped receivers, kept by no one.
struct AccessorUse {
  enum class On : std::uint8_t { This, Name, Expression };  // `this.x`, `b.x`, `new C().x` or `this.f.x`
  std::optional<NodeId> cls;
  NodeId from;
  On on = On::Name;
  std::string_view receiver;  // empty for `this`
  std::string_view name;
  bool read = true, written = false;  // an update in place (`+=`, `++`) is both
  std::uint32_t line = 0;
};

// A read of a URL prefix name such as apiPrefix or BASE_PATH.
struct PrefixNameUse {
  NodeId from;
  std::string name;  // as written, a leading "#" kept
  std::uint32_t start = 0;  // start byte of the node that carried it
};

// How an endpoint's URL argument was reached; the values are stored bytes.
enum class PathOrigin : std::uint8_t { None = 0, Wrapper = 1, Method = 2, Local = 3, Field = 4 };

// One recognised HTTP client call (fetch or a verb method on a client).
struct EndpointCandidate {
  std::optional<NodeId> cls;
  std::string method;  // upper case
  std::string path;    // canonical path of the normalised URL
  std::string file;
  std::optional<std::string> ident_receiver;
  std::optional<std::string> field_receiver;
  // For a field receiver outside any class: the constructor function whose
  // `this` the call reads (App of `function App() {}` or of
  // `App.prototype.routes = function () {}`), when the call sits in one.
  std::optional<std::string> this_owner;
  // The receiver is a call of ident_receiver (supertest's request(app).get('/x')):
  // a request only when an import binds that name to supertest.
  bool called_receiver = false;
  // The receiver is ident_receiver's `request` (Playwright's page.request.get('/x')):
  // a request only when an import binds that name to @playwright/test.
  bool request_member = false;
  // The receiver is a member of a name (`helper.agent`, `g.request`) or a
  // global: a test's request when the module the name's import names keeps a
  // supertest agent under that member (for a global: when some module of
  // the repository makes the global one). The member, and the import's text
  // ("" for a global), set by the receiver gate.
  std::optional<std::string> agent_member;
  std::optional<std::string> agent_of;
  std::optional<std::string> agent_base;  // the imported name, until the gate reads its import
  std::optional<std::string> raw;
  std::optional<std::string> tmpl;
  std::optional<std::string> wrapper;
  std::optional<std::string> wrapper_field;
  NodeId from;
  std::uint64_t line = 0;  // 1-based
  std::uint64_t col = 0;   // 1-based byte column
  Confidence confidence = Confidence::Weak;
  PathOrigin origin = PathOrigin::None;
  // The URL argument read as a text without any "/": a key such as
  // 'database.password', which no client sends as a request path.
  bool slashless = false;
  // For such a key or an unresolved URL on an identifier receiver: the
  // outside package (not an HTTP client library) whose import binds it.
  std::optional<std::string> receiver_package;
  // For a call with a path on such a receiver: the import's text, unless it
  // names an HTTP client library (the build judges whether it is a router).
  std::optional<std::string> receiver_module;
  // With receiver_module: the name that module exports the receiver under
  // ("default" for a default import), none for a namespace import.
  std::optional<std::string> receiver_export;
  // With a template: for each substitution left open, in order, the
  // declaration that may fix it once every file is parsed:
  // "ts-import:{spec}#{name}" for a name imported by name (or a member of a
  // namespace import), "" for none (the parser's noted expressions until the
  // receiver gate makes them keys).
  std::vector<std::string> holes;
};

// A call-initialised class field whose first argument names a type (inject(X)).
struct InjectFnCandidate {
  std::string callee;
  std::string argument;
  std::optional<std::pair<std::string, std::string>> field_type;  // (field name, type name)
  NodeId owner;
  NodeId module;
  std::uint32_t line = 0;
};

// Per-file TypeORM facts and import flags.
struct TypeOrmFile {
  std::unordered_set<NodeId> data_entities;
  std::unordered_set<std::pair<NodeId, NodeId>, NodePairHash> access_pairs;
  std::uint64_t entities = 0;
  std::uint64_t table_cells = 0;
  std::uint64_t repo_calls = 0;
  bool typeorm_import = false;  // an import from "typeorm" or "typeorm/..."
  bool orm_import = false;      // typeorm_import, or an import from "@nestjs/typeorm"
};

// Counts of the class visitor, printed once per file by the driver.
struct ClassCounters {
  std::uint64_t arrow_fields = 0;
  std::uint64_t function_fields = 0;
  std::uint64_t function_field_calls = 0;
  std::uint64_t shadowed_fields = 0;
  std::uint64_t call_fields = 0;
  std::uint64_t signal_fields = 0;
  std::uint64_t state_field_calls = 0;
  std::uint64_t abstract_classes = 0;
  std::uint64_t abstract_methods = 0;
};

// Per-file memos of URL classification, which may look things up many times
// per file: the byte spans (start, end) of every string literal, ascending by
// start, built on first use; and what the scopes bind.
struct UrlLookups {
  bool strings_built = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> string_spans;
  ScopeCache scopes;
  // The local names the file's top-level imports bind (Acc::import_names).
  const std::unordered_set<std::string>* imported = nullptr;
};

struct Acc {
  std::optional<RepoId> repo;
  std::optional<NodeId> module;
  std::string module_qname;
  std::string file;
  // The file's text holds "require": only then are calls looked at as requires.
  bool may_require = false;
  // The file's text holds a router method call (".get(", ".post(", ...) and
  // is no Vue file: only then are calls looked at for handlers written inline.
  bool may_route = false;
  // A test file: a receiver no import binds may be an agent another file made a global.
  bool test_file = false;
  // How many inline route handlers the call walk is inside.
  int handler_depth = 0;
  // The file writes an export statement at its top: a module, no script.
  bool exports_at_top = false;

  std::vector<vesk_core::Node> nodes;  // MODULE first, creation order
  std::vector<vesk_core::Edge> edges;
  std::vector<vesk_code_domain::ImportStmt> imports;
  std::vector<vesk_code_domain::ExportStmt> exports;
  // Names the module's CommonJS exports object holds, to the local name of
  // the value (a function of the file when `exports.name()` is to bind).
  std::unordered_map<std::string, std::string> commonjs_exports;
  // Local names the file's top-level imports bind, known before the walk.
  std::optional<std::unordered_set<std::string>> import_names;
  // Of those, the names bound to an HTTP client package, when the file may
  // make an instance of one (its text holds "create("): `api` of `const api
  // = axios.create({ baseURL })` sends that package's requests.
  std::unordered_set<std::string> client_factories;
  std::vector<vesk_code_domain::UnresolvedRef> unresolved;

  std::vector<UnresolvedCall> calls;
  // The parameters and locals of the file's functions and blocks by the
  // bytes their scopes span, declared as each caller's walk begins.
  vesk_code_domain::ScopeLocals locals;
  std::vector<PropertyRef> property_refs;
  std::unordered_set<PropertyKey, PropertyKeyHash> property_ref_seen;
  std::vector<ThisMemberRef> this_refs;
  std::unordered_map<OwnedName, std::size_t, OwnedNameHash> this_ref_pos;  // (from, name) -> index
  std::vector<PrefixNameUse> prefix_uses;
  std::vector<AccessorUse> accessor_uses;
  std::vector<EndpointCandidate> endpoints;
  // Candidates not kept because no import binds their identifier receiver
  // (they could never be counted or emitted); still counted as collected.
  std::uint64_t unbound_receiver_calls = 0;
  std::vector<InjectFnCandidate> injects;

  vesk_code_domain::CodeNav nav;

  std::unordered_map<std::string, NodeId> functions;  // short name -> FUNCTION (last wins)
  std::unordered_map<std::string, NodeId> classes;    // short name -> CLASS (last wins)
  std::unordered_map<std::string, NodeId> enums;      // short name -> ENUM (first wins)
  std::unordered_map<NamePair, NodeId, NamePairHash> enum_members;  // (enum, member) -> ATTRIBUTE
  std::unordered_map<NodeId, std::uint32_t> param_counts;           // callable -> largest count

  TypeOrmFile typeorm;

  // Class tables (class visitor): (class, member) -> METHOD or STATE_VAR;
  // getter/setter METHOD ids; (class, field) -> class constructed by its initialiser.
  std::unordered_map<OwnedName, NodeId, OwnedNameHash> members;
  std::unordered_set<NodeId> accessors;
  std::unordered_map<OwnedName, std::string, OwnedNameHash> member_types;
  // The body of each class visited, by class id, for the receiver gate to
  // read what the class assigns its fields: valid while the file's tree
  // lives, which in-file resolution outlives.
  std::unordered_map<NodeId, TSNode> class_bodies;
  // The file's tree, for the receiver gate to read what a constructor
  // function and its prototype's methods assign `this`: valid as long as
  // class_bodies.
  TSNode tree_root{};

  ClassCounters counters;
  UrlLookups lookups;
  // The names the file keeps supertest agents under, variables' and members'
  // (`g.request = supertest.agent(app)`): `g.request.get('/x')` sends a request.
  std::unordered_set<std::string> agent_members;
  // The qualified names given to inline route handlers so far.
  std::unordered_set<std::string> handler_qnames;
  // The local names the file's imports give React's useRef (`useRef`, an
  // alias), and React itself (`React` of `React.useRef`).
  std::unordered_set<std::string> use_ref_names;
  std::unordered_set<std::string> react_names;
};

}  // namespace vesk_parser_typescript
