// Coverage caveats: the fixed table, the language of a file, the languages and
// edge counts of a graph, and the two entry points that read the table.
#include "vesk/engine/answers/coverage.h"

#include <nlohmann/json.hpp>

#include "vesk/code_domain/names.h"
#include "vesk/core/diag.h"
#include "vesk/core/vocabulary.h"

namespace vesk_engine::coverage {

namespace {

using vesk_core::json::Writer;

// clang-format off
constexpr CoverageCaveat CAVEATS[] = {
    // 1
    {"*", "CALLS",
     "calls through reflection, dynamic dispatch, or higher-order indirection are not resolved",
     "grep the callee name"},
    // 2
    {"*", "HTTP_CALLS",
     "URLs built dynamically (string concat / variables / base-url config) may not pair to a route",
     "grep the path literal or base URL"},
    // 3
    {"*", "QUEUE_FLOWS",
     "topics passed as parameters, runtime variables or env vars - and constants that are ambiguous, or lower-case bindings in another file - are extracted as an unresolved framework tag and never paired; literal constants the repo table resolves are folded",
     "grep the topic constant or env var name"},
    // 4
    {"*", "QUEUE_FLOWS",
     "GCP Pub/Sub subscriptions are named independently of their topic, so publisher and subscriber pair only when both name the topic",
     "check the subscription-to-topic binding in IaC"},
    // 5
    {"*", "QUEUE_FLOWS",
     "SNS→SQS fan-out is declared in infrastructure, not code — a producer to an SNS topic will not pair with the SQS consumers it feeds",
     "grep the SNS subscription in terraform/CDK"},
    // 6
    {"*", "DOCUMENTS",
     "contract JSON (OpenAPI/Swagger, AsyncAPI, Pact) over 512 KB is not read, and one whose format key is outside its first and last 8 KB is not recognised",
     "look for large swagger.json / openapi.json / pact files and read their paths by hand"},
    // 7
    {"*", "DOCUMENTS",
     "repo markdown is ingested only from: the well-known files (README*.md, ARCHITECTURE.md, CHANGELOG.md, CONTRIBUTING.md, CODE_OF_CONDUCT.md, CLAUDE.md, AGENTS.md, CODE_RULES.md, any case) at the repo root and at each PROJECT root, a docs/ tree at the repo root or at a PROJECT root, a top-level .ai/ tree, ADR directories (adr / adrs / decisions under doc / docs / architecture), SDD feature docs (features/<feature>/*.md and spec-kit specs/<NNN-slug>/ at the repo root or a PROJECT root) and synced external docs (the pages listed in .vesk/docs-snapshot/manifest.jsonl); other markdown - a README inside a source directory, notes beside code - is not read. A doc section DOCUMENTS a symbol only when it names it in a single-backtick span (`ChatOps.EnsureUserReadyForChat`, `create_order()`); a plain-prose mention, a fenced code block or a link is not read, and one section links at most 25 symbols",
     "grep the symbol name across the repo's *.md files, and read the doc that names it in plain prose"},
    // 8
    {"*", "GRAPHQL_CALLS",
     "GraphQL SDL embedded in code is read only from a GraphQL-marked literal: a gql / graphql tag or call, a buildSchema / MustParseSchema / ParseSchema / from_definition argument, a /* GraphQL */ or #graphql literal, a GRAPHQL / GQL heredoc, or a literal bound to a variable or key named typeDefs / type_defs. SDL kept unmarked in a differently named variable (a plain template in `const schema = ...`, a Go string passed to MustParseSchema by name) is not read: its root types and fields mint no GRAPHQL_RESOLVER, so its clients' operations pair with nothing. `.graphql` / `.graphqls` / `.gql` files are read whole. A client's base URL narrows its project's operations to one server only when it is one literal absolute URL (Apollo `uri`, HttpLink / createHttpLink, urql createClient / new Client, graphql-request GraphQLClient) whose host names a nested project or an IaC service; a relative, env-var or interpolated URL leaves an operation paired with every server that declares the field.",
     "grep 'type Query {' / 'type Mutation {' outside .graphql / .graphqls / .gql files and read the variable that holds it; for an operation paired with several servers, read the client's uri / url"},
    // 9
    {"*", "WS_CONNECTS",
     "a WebSocket upgrade whose route is registered more than one call away from the upgrading function, or through a router vesk does not extract, stays unpaired; a client whose URL has no static path is not paired; a client matching several same-path handlers narrows to one service only when its URL's static head carries a literal host naming a nested project or an IaC service (compose / Kubernetes service, deployment, statefulset, image), otherwise it pairs with all of them",
     "grep the upgrade call and the route registration; for a client paired with several handlers, read its URL"},
    // 10
    {"*", "GRPC_CALLS",
     "a gRPC client stub whose service several projects declare narrows to one only when its dial target is a literal (the constructor's own argument, or the nearest dial above it in the same function: grpc.Dial / DialContext / NewClient, grpc(.aio).*_channel, forTarget / forAddress, GrpcChannel.ForAddress, tonic from_static, ClientChannel) whose host names a nested project or an IaC service; a target read from config or env, or a unix: / xds: target, names no host, so the stub stays unnarrowed: paired with every such service, or with none when the pick is ambiguous",
     "grep the dial call and the address it is given"},
    // 11
    {"*", "RPC_CALLS",
     "Connect/Twirp procedures and calls are read only when the service's .proto is in the build; a client stored in one file and called from another, and connect-node / non-Go Twirp code, are not extracted; a procedure whose implementing type lives in another file than its registration is contained by the module, not HANDLED_BY the method; a tRPC call narrows to one server's procedure only when its link's `url` (httpBatchLink / httpLink / httpBatchStreamLink) is one literal absolute URL whose host names a nested project or an IaC service, otherwise it pairs with every same-named procedure",
     "grep New<Service>Client / createClient(<Service> and the method name; for a tRPC call paired twice, read the link's url"},
    // 12
    {"*", "HANDLED_BY",
     "a queue consumer is HANDLED_BY its callback only for kafkajs eachMessage/eachBatch, amqplib consume, BullMQ Worker, nats subscribe (JS callback, Go Subscribe/QueueSubscribe), pika basic_consume and asynq HandleFunc / Handle, and only when the callback is a name, a member, this/self.method or a one-call inline function; other consumers are HANDLED_BY the function that subscribes",
     "grep the consumer call and read its callback argument"},
    // 13
    {"python", "HTTP_CALLS",
     "requests / httpx / aiohttp clients are extracted; urllib / http.client are not",
     "grep urllib / http.client"},
    // 14
    {"python", "HANDLED_BY",
     "Flask typed route converters (e.g. <int:id>) may not normalize to the client's path param",
     "check the @app.route decorator vs the caller path"},
    // 15
    {"typescript", "HTTP_CALLS",
     "fetch/axios at component or hook scope are extracted; calls hidden behind custom wrappers may be missed",
     "grep fetch / axios / the wrapper name"},
    // 16
    {"typescript", "NAVIGATES_TO",
     "navigations built from variables (navigate([path]), navigateByUrl(url), router.push(url)), guard redirects (router.createUrlTree / parseUrl), Vue named-route pushes and Angular relative navigations are not resolved, so a page reached only through one is listed unlinked; lazily loaded child tables in another file match only by path suffix (Weak); plain <a href> links bind but are never reported dead",
     "grep -rnE 'navigate\\(|navigateByUrl|createUrlTree|parseUrl|router\\.push|routerLink' src"},
    // 17
    {"rust", "CALLS",
     "a method call on a value (`x.m()`) binds through the type of a struct field, a parameter, or a `let` with a type annotation or a `T::new()` / `T::default()` / `T::from(..)` / `T { .. }` / enum-variant initialiser (`&`, `Arc`, `Rc`, `Box` peeled); it stays unresolved when the receiver's type comes from a function's return value (`let r = make()`), a chain (`a.b().m()`) or a container (`Option<T>`, `Vec<T>`), is generic, `dyn` or `impl Trait`, when the name is rebound to another type in the same fn, or when the method is a trait's default body the type does not override (a `trait`'s own fns have no node)",
     "grep the method name"},
    // 18
    {"rust", "INHERITS_FROM",
     "supertraits (`trait A: B`) are not extracted, and a trait's own method declarations are not nodes, so a trait has no supertype and a trait method no implementors (`impl Trait for Type` IS extracted as IMPLEMENTS)",
     "grep the trait bound (`trait .*: <Name>`)"},
    // 19
    {"go", "IMPLEMENTS",
     "implicit interface satisfaction is inferred (Medium, DERIVED) from method names and, where the parser read both, signatures (parameter and result types, with a type alias declared in the repo resolved through the method's package and imports; package qualifiers and parameter names are not compared, and a generic alias or one declared outside the repo stays unresolved); a one-method interface pairs only across an import path (same package, a transitive import either way, or a package importing both), and a pair with a side in a _test.go file only when that test file imports the other side's package directly (or both share a package); a method on a generic type and an interface with type parameters are matched by name only; pointer and value receivers are merged; methods promoted through embedded fields count (an embedded struct, pointer or interface, at its shallowest depth; a name two embeds share at one depth is promoted by neither; an embedded type outside the repo, such as sync.Mutex, contributes nothing; the predeclared error contributes Error, unless another embed also promotes an Error; an unexported method is matched in the package that declares it); a named struct field whose type the parser does not record (a func, slice, map or channel, or a type from outside the repo) does not shadow a promoted method of the same name; an interface embedding one that does not bind is skipped as open; constraint type terms are ignored",
     "check the method signatures and receivers against the interface"},
    // 20
    {"go", "HANDLED_BY",
     "a Go route takes its group's prefix when the group is built from a string literal (`g := r.Group(\"/api\")`), held in a struct field (of its own package or an imported one) assigned it, or passed through a parameter or a struct field by a call the build has resolved (one ROUTE per mount); a prefix held in a constant or a variable or built at run time (fmt.Sprintf, os.Getenv), a group returned by a function, and a group passed through a call that is not resolved (a function value, a loop over registrars) are not read, so the route keeps its local path and pairs with a client only through the HTTP resolver's prefix folds",
     "grep .Group( / .Route( / .Mount( and follow the group to its registrations"},
    // 21
    {"php", "IMPLEMENTS",
     "`class X implements I` clauses are not extracted: no PHP class has an IMPLEMENTS edge",
     "grep 'implements' for the interface name"},
    // 22
    {"php", "INHERITS_FROM",
     "`class X extends Base` and `interface A extends B` clauses are not extracted, and traits (`use T;` in a class) are not nodes: no PHP type has an INHERITS_FROM edge",
     "grep 'extends' / 'use' for the type or trait name"},
    // 23
    {"swift", "CALLS",
     "Swift calls bind: a bare call inside a type to the type's own member (implicit self, across its extensions in other files) before a same-named free function, else to a function of the same file; a static call or construction (`T.m()`, `T()`) on a type declared in the same module; a method call through a stored property's declared type, optional chaining included (init, deinit, subscripts and computed properties are METHOD nodes). Not bound: a receiver typed by a parameter or a local (`let r: Repo = ..`, `let r = Repo()`), a function's return value or a chain (`make().load()`), a protocol-typed receiver (a protocol's requirements are not nodes), a closure-held function (`let f = { .. }; f()`), a free function declared in another file of the module, and anything declared in another module (an `import`ed target)",
     "grep the callee name across *.swift"},
    // 24
    {"swift", "IMPLEMENTS",
     "protocol conformance (`class X: P`, `struct X: P`, `extension X: P`) is not extracted: no Swift type has an IMPLEMENTS edge",
     "grep ': <Protocol>' in type and extension declarations"},
    // 25
    {"swift", "INHERITS_FROM",
     "class inheritance (`class Child: Base`) and protocol inheritance (`protocol A: B`) are not extracted: no Swift type has an INHERITS_FROM edge",
     "grep ': <Base>' in class and protocol declarations"},
    // 26
    {"dart", "HTTP_CALLS",
     "dio / http client verbs are extracted; other HTTP libraries are not",
     "grep the HTTP client class name"},
    // 27
    {"dart", "CALLS",
     "Dart constructors, factories, operators, abstract members and extension members are METHOD nodes. Calls bind: a bare call inside a class to its own member (implicit this) before a top-level function of the library; a call through a typed field (`final Repo repo;`, `final _r = Repo()`); a same-file type's constructions and statics; and, through an import with a `show` list or an `as` prefix, the imported library's functions, constructors and statics. Not bound: a bare call, construction or static call into a library pulled in by a plain `import 'x.dart';` (no `show` / `as`), a receiver typed by a parameter or a local, a function's return value or a chain (`make().value()`), a `dynamic` receiver, an extension-method call and an operator expression (`a + b`) at the call site, and a closure-held function",
     "grep the callee name across *.dart"},
    // 28
    {"c_cpp", "CALLS",
     "C/C++ calls resolve by name, and a qname carries no signature, so an overload set is one node. A bare call in a member binds the class's own (or an inherited) member first; `Type::m()` / `ns::f()` bind through C++ name lookup; a call on a receiver binds through the declared type of a field, parameter or typed local (`using` applied), and a virtual call binds that static type's member, never an override. A function in another file is reached only through an include vesk resolves (see IMPORTS); one reached through a header prototype binds when exactly one non-static definition of it sits in a .c / .cc / .cpp / .cxx file, or, among several, the one beside the declaring header. Not bound: a call through a function pointer or a variable holding a lambda, a template-dependent call (`t.f()` on a template parameter), a macro-expanded call, a call inside a lambda body, and a receiver declared `auto` or reached through a chain or a function's return (`make().f()`)",
     "grep the callee name across the .c / .cc / .cpp / .h / .hpp files"},
    // 29
    {"c_cpp", "IMPORTS",
     "a quoted include resolves against the includer's directory, then the repo's search roots; an angle include through the search roots only. The roots: the -I / -isystem / -iquote dirs of a compile_commands.json at the repo root or in its depth-1 build* / out / cmake-build-* dirs (and the same under each CMake project root), CMake include_directories / target_include_directories in the CMakeLists.txt beside the walked files (an argument holding a generator expression `$<..>`, or a variable other than the list's own dir and the project / source root, is skipped), and include/ under the repo root and each project root; a root outside the repo, or holding no walked C/C++ file, is dropped. Other build systems (Bazel, Meson, Make CFLAGS, autotools) are not read, and a macro-named include (`#include HDR`) records nothing. A system or third-party header is no node: its first path segment is listed in the MODULE's IMPORTS cell",
     "grep '#include' in the file and read the build's -I flags (compile_commands.json, CMakeLists.txt, Makefile, BUILD)"},
    // 30
    {"kotlin", "*",
     "Kotlin is extracted by a dedicated parser: declarations and imports, calls and supertypes, Spring / Micronaut / JAX-RS annotation routes with HANDLED_BY, stereotype / @Inject constructor and field INJECTS, JPA @Entity DATA_ENTITY and repository ACCESSES_DATA, Ktor routes, Retrofit / RestTemplate / WebClient / Ktor-client client ENDPOINTs, and Android components (a class extending an Android framework type in a file importing android / androidx, or carrying @AndroidEntryPoint / @HiltViewModel / @HiltAndroidApp, is an entrypoint). Not read: `.kts` scripts (Gradle KTS) are never parsed; a class extending the app's own base (`: BaseActivity()`), WorkManager workers and @Composable functions are not classified as entrypoints.",
     "grep the symbol across *.kt; for an unclassified Android screen, grep its superclass chain"},
    // 31
    {"kotlin", "CALLS",
     "Kotlin calls are extracted from declared function bodies; a call on a variable binds when the variable is a typed property, a typed parameter, a typed `val` / `var` or one initialised by a constructor call (`val r = Repo()`); a local initialised any other way, a lambda parameter, bare calls in an INTERFACE default method, inherited methods called bare, calls inside a lambda with receiver (`with(x) { m() }`, `apply { }`) and calls outside a function body (init blocks, secondary-constructor bodies, property initializers / accessors, default argument values) stay unresolved",
     "grep the callee name across *.kt"},
    // 32
    {"kotlin", "IMPORTS",
     "Kotlin `import a.b.C` / `a.b.C as D` binds to the in-repo declaration only when its simple name is unique in the repo's Java + Kotlin graph (or the file layout mirrors the package); a simple name declared twice leaves the import unbound. `import a.b.*` binds only a file module named for the package's last segment (`b.kt`), and only when that name is unique",
     "grep '^import' in the .kt file"},
    // 33
    {"kotlin", "INHERITS_FROM",
     "Kotlin supertypes (`: Base()` INHERITS_FROM, `: Iface` IMPLEMENTS) are extracted by simple name and bind through an import, the same file, or a repo-unique type name: a supertype whose simple name is declared twice without an import stays unbound, and a library supertype (AppCompatActivity, JpaRepository) has no node to bind",
     "grep the supertype name across *.kt"},
    // 34
    {"kotlin", "HANDLED_BY",
     "Javalin `app.get(\"/path\", h)` and WebFlux `.GET(\"/path\", h)` ROUTEs come from a text scan with no HANDLED_BY; a Ktor route is HANDLED_BY the declared function its lambda sits in (not the lambda), and a `fun Route.x()` installed under `route(\"/api\")` elsewhere is named without that prefix",
     "grep for routing { / route(\" / .get(\" in *.kt"},
    // 35
    {"kotlin", "HTTP_CALLS",
     "Kotlin client ENDPOINTs come from Retrofit interface methods, Spring RestTemplate / WebClient / RestClient calls and Ktor-client verb calls (`client.get(url)`, `client.request(url) { method = HttpMethod.Post }`, in a file importing io.ktor.client) with a literal or templated URL. OkHttp, java.net.http and Fuel calls emit no ENDPOINT; a Ktor builder call without a positional URL (`client.get { url(..) }`), a Ktor `request` whose `method =` is not an `HttpMethod.<X>` constant, and a URL held in a variable are not read; the Retrofit builder's `baseUrl(...)` is not read, so a Retrofit path is taken as root-relative and a base URL carrying a path prefix (`baseUrl(\"https://x/api/\")`) pairs only through the resolver's route-prefix fallback (Medium), or not at all for a prefix outside its API-prefix list",
     "grep OkHttpClient / HttpClient( / Request.Builder / baseUrl( / url( across *.kt"},
};
// clang-format on

struct ExtWord {
  // Holds the suffix without its leading dot and in lower case. The comparison is exact, so "PY"
  // or ".py" matches no entry.
  std::string_view ext;
  // This word is compared byte for byte with the language column of CAVEATS, so both tables have
  // to spell it the same way. A different spelling here would drop that language's rows without
  // any error.
  std::string_view language;
};

// Several suffixes share one word on purpose: js, jsx, mjs and cjs all map to "typescript", so a
// plain JavaScript repo still gets the typescript rows. Some words, such as "java", "csharp" and
// "ruby", have no row of their own in CAVEATS and bring in nothing beyond the "*" rows. A suffix
// should appear once, because the search stops at the first match.
constexpr ExtWord EXTENSIONS[] = {
    {"py", "python"},     {"go", "go"},         {"ts", "typescript"}, {"js", "typescript"},  {"tsx", "typescript"},
    {"jsx", "typescript"}, {"mjs", "typescript"}, {"cjs", "typescript"}, {"rs", "rust"},      {"cs", "csharp"},
    {"rb", "ruby"},       {"sc", "scala"},      {"scala", "scala"},   {"kt", "kotlin"},      {"php", "php"},
    {"sol", "solidity"},  {"dart", "dart"},     {"java", "java"},     {"swift", "swift"},    {"c", "c_cpp"},
    {"h", "c_cpp"},       {"cc", "c_cpp"},      {"hh", "c_cpp"},      {"cpp", "c_cpp"},      {"cxx", "c_cpp"},
    {"hpp", "c_cpp"},     {"hxx", "c_cpp"},     {"inl", "c_cpp"},     {"ipp", "c_cpp"},      {"tpp", "c_cpp"},
};

// The one walk of the table shared by caveats_for and coverage_report.
template <class Keep>
std::vector<CoverageNote> notes(Keep&& keep, const std::set<std::string, std::less<>>& languages,
                                const std::map<std::string, std::uint64_t, std::less<>>& counts) {
  // Rows are appended in table order, so the output order is the order of CAVEATS and doesn't
  // depend on the languages or the counts.
  std::vector<CoverageNote> out;
  for (const CoverageCaveat& row : CAVEATS) {
    // A "*" row passes even when the language set is empty, which is why a graph with no
    // recognised file still gets the general caveats. With the set {"python"}, rows 1 to 12 pass
    // as wildcards and rows 13 and 14 pass by name; the rest stop here. The std::less<> comparator
    // lets the set be searched with the row's own text, without building a std::string for each
    // row.
    if (row.language != "*" && !languages.contains(row.language)) continue;
    // The predicate only sees rows that already passed the language test, so it can decide on the
    // category alone. It is called once per remaining row and therefore is used as an lvalue
    // rather than forwarded, since forwarding could move from it on the first call.
    if (!keep(row)) continue;
    CoverageNote n;
    // The text is copied out of the table into the note, so a note can be changed or moved without
    // touching the constant rows.
    n.language = std::string(row.language);
    n.edge_category = std::string(row.edge_category);
    n.note = std::string(row.note);
    n.verify = std::string(row.verify);
    // The number is the total for the category across the whole graph, not for the row's language.
    // With 40 HTTP_CALLS edges, the "*", python and typescript rows for HTTP_CALLS would each show
    // 40. When the category has no entry in the map, edges_found keeps the value it was
    // constructed with. The "*" category of row 30 is looked up literally, as a name, and isn't a
    // sum over categories.
    if (auto c = counts.find(row.edge_category); c != counts.end()) n.edges_found = c->second;
    // The note texts can run to many hundreds of characters, so the finished note is moved instead
    // of copied; n is not read after this.
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace

// Emits one note as a single JSON object. The keys are written in a fixed order, and edges_found
// is written whether or not the category was found in the counts, so readers can rely on all five
// keys being there.
void CoverageNote::write(Writer& w) const {
  w.begin_object()
      .field("language", language)
      .field("edge_category", edge_category)
      .field("note", note)
      .field("verify", verify)
      .field("edges_found", edges_found)
      .end_object();
}

// Exposes the rows unfiltered and in table order. The span refers to a constexpr array at
// namespace scope, which has static storage, so it stays valid for the whole run and the caller
// owns nothing.
std::span<const CoverageCaveat> caveat_table() { return CAVEATS; }

// Decides by the text after the last dot and never opens the file. "web/client.test.ts" gives "ts"
// and so "typescript", while "build.gradle.kts" gives "kts", which has no entry. The returned view
// points at a string literal in EXTENSIONS and not into path, so it stays usable after the path
// string is gone.
std::optional<std::string_view> ext_to_language(std::string_view path) {
  // The search covers the whole path, directories included. For "v1.2/Makefile" the last dot is in
  // the directory name, so the text compared is "2/Makefile", which matches nothing.
  const auto dot = path.rfind('.');
  // Without a dot the whole input is taken as the suffix, so a bare "py" also resolves to
  // "python". A path that ends in a dot gives an empty suffix: dot + 1 then equals the length,
  // which substr accepts, and no entry is empty.
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  for (const ExtWord& e : EXTENSIONS) {
    // A plain linear scan is enough for a table of this size, and it leaves the entries free to be
    // grouped by language instead of sorted.
    if (e.ext == ext) return e.language;
  }
  // An unknown suffix is an ordinary outcome, not an error; languages_present just leaves such a
  // file out.
  return std::nullopt;
}

// Derives the languages from the positions recorded on graph nodes, not from a directory listing,
// so a file that produced no node with a position adds no language. The result is a sorted set
// without duplicates, merged over all the repos, and one file is enough to switch on every row of
// its language.
std::set<std::string, std::less<>> languages_present(std::span<const RepoGraph> repos) {
  std::set<std::string, std::less<>> out;
  for (const RepoGraph& repo : repos) {
    for (const vesk_core::Node& node : repo.nodes) {
      for (const vesk_core::Cell& cell : node.cells) {
        // Only position cells name a source file, and the payload must be text because it is
        // parsed as JSON next. The kind tests come first so that the other cells cost no parse.
        if (cell.kind != vesk_core::cell_type::POSITION || cell.payload.kind == vesk_core::PayloadKind::Bytes) continue;
        // With exceptions turned off, malformed text gives a discarded value instead of throwing,
        // so one bad payload can't abort the whole coverage answer.
        nlohmann::json v = nlohmann::json::parse(cell.payload.data, nullptr, /*allow_exceptions=*/false);
        // Skips just this cell. Later cells of the same node are still examined, and a node with
        // several position cells can contribute more than one language.
        if (v.is_discarded() || !v.is_object()) continue;
        auto f = v.find("file");
        // The type has to be tested before get_ref below, which throws when the value isn't a
        // string. A "file" key holding null or a number is treated like a missing key.
        if (f == v.end() || !f->is_string()) continue;
        // get_ref borrows the string inside v instead of copying it. The language word doesn't
        // point into v, and emplace makes an owned std::string from it, so nothing in the set
        // depends on v once this iteration ends. A language that is already present is left as it
        // is.
        if (auto lang = ext_to_language(f->get_ref<const std::string&>())) out.emplace(*lang);
      }
    }
  }
  return out;
}

// A category appears in the result only if the graph holds at least one edge of it, so a lookup
// has to allow for a missing key instead of expecting a zero, as notes does.
std::map<std::string, std::uint64_t, std::less<>> edge_category_counts(const MergedGraph& graph) {
  // Count by id first; names are looked up once per category.
  std::map<std::uint32_t, std::uint64_t> by_id;
  // operator[] creates a missing counter at zero before the increment, so the first edge of a
  // category gives 1.
  for (const vesk_core::Edge& e : graph.all_edges()) ++by_id[e.category.value];
  std::map<std::string, std::uint64_t, std::less<>> out;
  for (const auto& [id, n] : by_id) {
    // The counts are added, not assigned, because the result is keyed by name: if ids 7 and 9 had
    // the same name with 3 and 4 edges, that name would end up with 7. Assigning would keep only
    // the last id's share.
    out[std::string(vesk_code_domain::edge_category::name(vesk_core::EdgeCategoryId{id}))] += n;
  }
  return out;
}

// Gives the caveats that matter for particular edge categories. A row is kept when its language
// and its category both match, with "*" matching on either side. For mechanisms {"CALLS"} and
// languages {"kotlin"} the result is row 1 (any language, CALLS), row 30 (kotlin, any category)
// and row 31 (kotlin, CALLS), in that order. Mechanism names are compared exactly, including case.
std::vector<CoverageNote> caveats_for(const MergedGraph& graph, std::span<const std::string> mechanisms,
                                      const std::optional<std::vector<std::string>>& languages) {
  // Asking about no mechanism gives no notes. Without this return, a row with category "*" would
  // still pass the predicate below whenever its language was present, and the graph would be
  // walked for nothing.
  if (mechanisms.empty()) return {};
  std::set<std::string, std::less<>> langs;
  // An absent list and an empty one mean different things. Absent means the languages are detected
  // from the graph; a list that is present but empty is taken literally and leaves only the "*"
  // language rows.
  if (languages) {
    // The names are used as given, without a check against EXTENSIONS. They must be the table's
    // words, such as "c_cpp" or "typescript"; a name like "js" selects no language row. Repeats
    // collapse in the set.
    langs.insert(languages->begin(), languages->end());
  } else {
    // This path visits every node and parses its position payloads, so passing the languages in is
    // the cheaper call when they are already known.
    langs = languages_present(graph.repos);
  }
  // Counted over the full graph, regardless of the mechanisms and languages asked for, so a
  // category shows the same edges_found here as in coverage_report.
  const auto counts = edge_category_counts(graph);
  // The predicate captures by reference, which is fine because notes calls it before returning and
  // doesn't keep it.
  return notes(
      [&](const CoverageCaveat& row) {
        // A row with category "*" applies to whatever mechanism was asked for. The language test
        // in notes has already run, so such a row can't leak into an answer about another
        // language.
        if (row.edge_category == "*") return true;
        // The list is only tested for membership, so naming a mechanism twice doesn't repeat its
        // rows, and the order of the list has no effect on the output.
        for (const std::string& m : mechanisms) {
          if (m == row.edge_category) return true;
        }
        return false;
      },
      langs, counts);
}

// The unfiltered counterpart of caveats_for: the languages are always detected from the graph, and
// every category is reported, including those with no edges. A graph with no recognised source
// file still yields the twelve "*" language rows, numbers 1 to 12.
std::vector<CoverageNote> coverage_report(const MergedGraph& graph) {
  const auto langs = languages_present(graph.repos);
  // The diagnostic is a side effect only and doesn't change the returned rows. Its text is a fixed
  // summary of the kotlin rows, not built from CAVEATS, so adding or removing a kotlin category in
  // the table means editing this line too.
  if (langs.contains("kotlin")) {
    vesk_core::diag::diag_line("[coverage] kotlin: residual rows declared for calls/heritage/imports/routes/http clients");
  }
  // Same arrangement as for kotlin, here matching the CALLS and IMPORTS rows of c_cpp. A graph
  // holding both languages writes both lines, kotlin first.
  if (langs.contains("c_cpp")) {
    vesk_core::diag::diag_line("[coverage] c_cpp: residual rows declared for calls/imports");
  }
  const auto counts = edge_category_counts(graph);
  // The predicate accepts every row, so the language test inside notes is the only filter left.
  return notes([](const CoverageCaveat&) { return true; }, langs, counts);
}

// Serialises notes already chosen by a caller, in the order they are given. Nothing is filtered,
// sorted or recounted here, so the text reflects the edges_found values as they were when the
// notes were built.
std::string notes_json(std::span<const CoverageNote> rows) {
  return vesk_core::json::text_of(rows);
}

}  // namespace vesk_engine::coverage
