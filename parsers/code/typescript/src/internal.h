#pragma once
// The steps of one TypeScript parse, shared between the parser's sources.
#include <tree_sitter/api.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "acc.h"
#include "syntax.h"

namespace vesk_parser_typescript {

// The import statements and declarations of a file's top level (outside
// error regions), their imports (a declaration's: its requires) read once
// before the walk; the walk takes each statement's imports from here.
struct TopImports {
  struct Range {
    std::uint32_t start = 0;  // the statement's start byte
    const void* id = nullptr;  // the statement's node
    std::size_t begin = 0, end = 0;  // its imports in `imports`
  };
  std::vector<vesk_code_domain::ImportStmt> imports;
  std::vector<Range> ranges;  // in document order
};

// What every visitor of one file needs besides the accumulator.
struct FileCtx {
  std::string_view source;
  std::string_view path;
  std::string_view module_qname;
  NodeId module_id;
  RepoId repo;
  TopImports* top_imports = nullptr;
};

using NameSet = std::unordered_set<std::string>;

// A TypeScript file, whose types the compiler holds to (not JavaScript, nor a
// Vue block, whose language the path does not say).
bool reads_typescript(std::string_view path);

// ---- driver

// A rewrite for the TSX grammar, which reads a bare `&` in JSX text
// (`<span>&</span>`, `Billing & shipping`) as an error though JSX allows it:
// each such `&` turned into a space; none when the tree holds no such error.
std::optional<std::string> repair_jsx_text(std::string_view source, TSNode root);

// CODE (start..node text), POSITION (start row of start, end row of node), DOC when documented.
std::vector<vesk_core::Cell> build_cells_from(TSNode node, std::optional<TSNode> start, std::string_view source,
                                              std::string_view path);
// Records the callable's parameter count (largest seen) for `id`, and the
// classes its parameters' annotations name as local types of `id`.
// With `declares`, its parameters as a Parameters fact too: a call binds it
// only when its arguments fit them (a wrapped function's, `memo((a) => ...)`,
// are the wrapper's to decide).
void record_callable(NodeId id, TSNode callable, std::string_view source, Acc& acc, bool declares = true);
// A FUNCTION node of the module named `name` for a declaration or a function
// value (`cells_of` gives its cells, parameters and body, whose calls it collects).
void make_function(std::string_view name, TSNode cells_of, const FileCtx& ctx, Acc& acc);
// An arrow function, function expression or generator function.
bool is_function_literal(TSNode n);
// The function literals a value wraps in calls of functions named by the
// file or its imports (`memo(forwardRef((p, r) => ...))`, `React.memo(...)`,
// not `list.map(...)`): those among the arguments of the value's call, else
// among the arguments of the first such call in them, a few levels down; in
// document order.
std::vector<TSNode> wrapped_functions(TSNode value, std::string_view source, const Acc& acc);
// The FUNCTION node `name` for a value that wraps the function `literals`:
// its cells are the whole value's, its calls those of the literals' bodies;
// the value's other calls are the module's.
void make_wrapped_function(std::string_view name, TSNode value, std::span<const TSNode> literals,
                           const FileCtx& ctx, Acc& acc);
void visit_top(TSNode node, const FileCtx& ctx, Acc& acc);
// Sets the TypeORM import flags from the top-level import statements of `root`.
void prescan_imports(TSNode root, std::string_view source, Acc& acc);
// The [orm-typeorm], [ts-fields], [ts-state] and [ts-abstract] lines, each when it has something to say.
void print_post_walk_lines(const Acc& acc);
// The [ts-endpoint-args] line: how the URL arguments of the kept client calls were reached.
void print_endpoint_arg_tally(const Acc& acc);
// Pushes a Strong node with the given cells and repository.
void push_node(Acc& acc, NodeId id, RepoId repo, std::vector<vesk_core::Cell> cells);
// Pushes a Strong edge without cells.
void push_edge(Acc& acc, NodeId from, NodeId to, vesk_core::EdgeCategoryId category);

// ---- imports, exported constants, enums

void collect_import(TSNode stmt, std::string_view source, std::string_view module_qname, Acc& acc);
void visit_exported_const(TSNode declaration, const FileCtx& ctx, Acc& acc);
void visit_enum(TSNode declaration, const FileCtx& ctx, Acc& acc);
// Local names bound by the imports: module alias, or symbol alias else name.
NameSet imported_names(const std::vector<vesk_code_domain::ImportStmt>& imports);
// The same names added to `out`.
void note_imported_names(std::span<const vesk_code_domain::ImportStmt> imports, NameSet& out);
// Local names under which the symbol "inject" is imported (from any module).
NameSet inject_import_bindings(const std::vector<vesk_code_domain::ImportStmt>& imports);

// ---- exports and require (exports.cc)

// The specifier of `require('<spec>')`; none for any other call.
std::optional<std::string> require_spec(TSNode call, std::string_view source);
// The imports a declarator stands for when its value is `require(spec)`
// (the module's default export, else the module) or `require(spec).name`;
// false, adding nothing, for any other declarator.
bool require_declarator_imports(TSNode declarator, std::string_view source, std::string_view module_qname,
                                std::uint32_t line, std::vector<vesk_code_domain::ImportStmt>& out);
// The specifier of the require a value is built on (`require('x')`,
// `require('x').a.b()`, `require('express')()`), looked down its callees and
// objects a bounded number of steps.
std::optional<std::string> required_under(TSNode value, std::string_view source);
// The imports of a declaration's declarators built on a require; a value
// that only starts from one (`require('express')()`) loads the module unbound.
void collect_require_declarations(TSNode declaration, std::string_view source, std::string_view module_qname,
                                  std::vector<vesk_code_domain::ImportStmt>& out);
// supertest's agents made from a name the imports bind to supertest, anywhere
// in the file: `const agent = request(app)`, `agent = request.agent(app)`
// (also `supertest.agent(app)`). Each is an import of supertest under the
// agent's name (its requests are the package's), pushed to `out` at `line`
// of its statement. Each name an agent is kept under, a variable's or a
// member's (`g.request = supertest.agent(app)`, `exports.agent = ...`,
// `global.request = supertest(app)`), is pushed to `members` once. Nothing
// unless an import binds a name to supertest.
void supertest_agent_imports(TSNode root, std::string_view source, std::string_view module_qname,
                             std::span<const vesk_code_domain::ImportStmt> imports,
                             std::vector<vesk_code_domain::ImportStmt>& out,
                             std::vector<vesk_code_domain::nav_fact::AgentMember>& members);
// Playwright's API testing, in a file importing '@playwright/test': the
// fixtures a test destructures (`async ({ request, page }) => ...`) and the
// contexts `request.newContext()` makes are imports of the package under
// their local names (`request`, `page`, `context`, `playwright`,
// `APIRequestContext`), so their verb calls are the test's requests.
void playwright_request_imports(TSNode root, std::string_view source, std::string_view module_qname,
                                std::span<const vesk_code_domain::ImportStmt> imports,
                                std::vector<vesk_code_domain::ImportStmt>& out);
// A require met by call collection (`parent` is the call's parent): the
// import it stands for, its local names added to the file's import names.
void require_step(TSNode call, TSNode parent, std::string_view source, Acc& acc);
// A top-level declarator whose value is a chain of assignments to the
// module's exports (`var helper = exports.helper = function () {}`): the
// value is declared under the declarator's name (a function's calls its
// own, any other value's the module's) and exported under each place's name;
// false, doing nothing, for any other declarator.
bool visit_exporting_declarator(TSNode declarator, const FileCtx& ctx, Acc& acc);
// An export statement's records: re-exports, the default export, export lists.
void visit_export(TSNode stmt, const FileCtx& ctx, Acc& acc);
// A top-level `module.exports = ...` or `exports.name = ...` statement:
// export records, function members and the calls of the other values;
// false when the statement is no such assignment.
bool visit_module_exports(TSNode stmt, const FileCtx& ctx, Acc& acc);

// ---- call collection

// The calls, property reads and prefix-name uses of the subtree at `node`,
// made by `from` (a member of `cls` when given); the subtrees `hidden` (in
// document order, disjoint) are another caller's and are left out.
void collect_calls_in(TSNode node, std::string_view source, NodeId from, std::optional<NodeId> cls, Acc& acc,
                      std::span<const TSNode> hidden = {});
// The class a declared local holds as the code writes it, recorded as a
// local type of `scope`: its annotation (`const f: Foo`, `let f: Foo | null`),
// else, for a constant, the class it constructs (`const f = new Foo(1)`);
// a constant made by React's `useRef<Editor>(...)` types its `r.current` by
// the type argument. `declaration` is the declarator's parent. A name the scope types twice
// differently is left untyped (CodeNav::record_local_type).
void record_declared_type(TSNode declarator, TSNode declaration, NodeId scope, std::string_view source, Acc& acc);
// The names the imports give React's useRef and React itself (Acc::use_ref_names, Acc::react_names).
void note_react_imports(std::span<const vesk_code_domain::ImportStmt> imports, Acc& acc);
// The class a parameter's annotation names (`f: Foo`), as a local type of `scope`.
void record_parameter_type(TSNode parameter, NodeId scope, std::string_view source, Acc& acc);
// The text without "-" and "_", ASCII capitals lowered.
std::string prefix_name_key(std::string_view text);
// Whether the key is one of the URL prefix names (apiprefix, basepath, ...).
bool is_prefix_name_key(std::string_view key);

// ---- in-file resolution

// "vue" for ".vue" paths, "angular" for paths containing ".component.ts", else "typescript".
std::string_view language_word(std::string_view path);
vesk_code_domain::FileParse resolve_intra_file(Acc&& acc);

// ---- classes (class_visitor.cc)

// CLASS node with heritage references, members, fields and injection.
void visit_class(TSNode cls, const FileCtx& ctx, Acc& acc);

// ---- injection (injection.cc)

// @InjectRepository(Model) on a field or method parameter: data access from `owner`.
void collect_inject_repository(TSNode node, std::string_view source, NodeId owner, Acc& acc);
// A field initialised by `call` (an identifier callee with a type argument)
// becomes an InjectFnCandidate. `field_name` is the field's name when it has
// one; `typed` tells whether the field's annotation already gave its type.
void inject_candidate_step(TSNode call, std::optional<std::string_view> field_name, bool typed, NodeId class_id,
                           NodeId module_id, std::string_view source, Acc& acc);
// Constructor parameters of a decorated (or parameter-decorated) class become
// INJECTS references from the class.
void constructor_injection_step(TSNode cls, std::optional<TSNode> ctor, NodeId class_id, NodeId module_id,
                                std::string_view source, Acc& acc);

// ---- TypeORM (typeorm.cc)

bool is_entity_manager(TSNode receiver, std::string_view source);
std::optional<std::string> typeorm_model_arg(TSNode arguments, std::string_view source);
// DATA_ENTITY node (once per file) and ACCESSES_DATA edge (once per pair).
void emit_typeorm_access(std::string_view model, NodeId accessor, Acc& acc);
// The table named by @Entity('t') or @Entity({ name: 't' }).
std::optional<std::string> entity_decorator_table(TSNode decorator, std::string_view source);
// An @Entity class (in a file importing typeorm) defines its DATA_ENTITY node.
void typeorm_entity_step(TSNode cls, NodeId class_id, std::string_view class_name, const FileCtx& ctx, Acc& acc);

// ---- HTTP client calls (http_client.cc)

// The ancestors (parent first, root last) of a node, as its walker knows them.
using AncestorsFn = std::function<std::vector<TSNode>()>;
// Appends an EndpointCandidate when `call` (whose call_callee is `callee`) is
// fetch(...) or a verb method on a client. `call_ancestors`, when given,
// yields the call's ancestors.
void try_detect_endpoint(TSNode call, TSNode callee, std::string_view source, NodeId from, std::optional<NodeId> cls,
                         Acc& acc, const AncestorsFn* call_ancestors = nullptr);

// ---- after the walk

// Replaces acc.endpoints by the candidates whose receiver may be an HTTP client.
// `source` is the text of the tree acc.class_bodies point into.
void gate_non_http_receivers(Acc& acc, const NameSet& inject_names, std::string_view source = {});
// Whether a declared receiver type names an HTTP client (HttpClient, AxiosInstance, ...).
bool is_http_client_type(std::string_view type);
// Records a URL prefix fact on every builder that reads exactly one prefix name.
void scan_url_prefixes(const std::unordered_map<NodeId, std::uint32_t>& param_counts,
                       const std::vector<vesk_core::Edge>& edges, const std::vector<PrefixNameUse>& uses,
                       vesk_code_domain::CodeNav& nav, std::string_view file);
// Appends one ENDPOINT node and CALLS edge per kept candidate to `out`; each
// edge cites its own call's line (emitter "parser:{word}"), since the node of
// a verb and path shared by several calls holds only one of their sites.
void emit_endpoint_nodes(const std::vector<EndpointCandidate>& candidates, const NameSet& imported, RepoId repo,
                         std::string_view word, vesk_code_domain::FileParse& out);
// The compact ENDPOINT_HIT payload of one candidate.
std::string endpoint_hit_payload(const EndpointCandidate& c, const std::optional<std::string>& wrapper_of);

}  // namespace vesk_parser_typescript
