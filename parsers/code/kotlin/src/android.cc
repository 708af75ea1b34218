// Android components and declarative client interfaces.
#include "android.h"

#include <algorithm>
#include <array>

#include "spring.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/unicode_case.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/code_domain/verbs.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_kotlin::android {

namespace ck = vesk_core::cell_type;
namespace nk = vesk_core::node_kind;
namespace endpoint = vesk_code_domain::endpoint;
namespace it = vesk_code_domain::import_target;

namespace {

// ASCII is settled by comparison, and the Unicode lookup is asked for code points from 0x80 up.
// Digits are refused, so a price such as "$5" stays plain text in placeholders().
bool is_name_start(char32_t cp) {
  if (cp == '_' || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) return true;
  if (cp < 0x80) return false;
  return vesk_code_domain::unicode_case::is_alphabetic(cp);
}

bool is_name_part(char32_t cp) { return is_name_start(cp) || (cp >= '0' && cp <= '9'); }

// The view points into the import's own string, so it must not outlive the import. A target that
// is neither a module nor a symbol gives the empty path, which matches none of the package tests
// below.
std::string_view module_path(const vesk_code_domain::ImportStmt& imp) {
  if (const auto* m = std::get_if<it::Module>(&imp.target)) return m->path;
  if (const auto* s = std::get_if<it::Symbol>(&imp.target)) return s->module;
  return {};
}

// Without a "::" find returns npos and the whole path comes back: "android::app" gives "android"
// and "androidx" gives "androidx". Callers thus compare a whole segment, and a package such as
// "androidfoo" does not pass for "android".
std::string_view first_segment(std::string_view path) { return path.substr(0, path.find("::")); }

// Simple names, compared exactly. Several of them, Service and Application for instance, are
// common outside Android, so on_type consults this list only after an android or androidx import
// was found.
constexpr std::array<std::string_view, 12> ANDROID_BASES = {
    "Service",          "Activity",         "Fragment",          "ViewModel",        "Application",      "DialogFragment",
    "ContentProvider",  "FragmentActivity", "AndroidViewModel",  "AppCompatActivity", "ComponentActivity", "BroadcastReceiver"};

}  // namespace

// Works on the raw text between the quotes, in one forward pass. "/u/$id/x" gives "/u/${…}/x" and
// true, while "/u/\$id" gives "/u/$id" and false, because an escaped dollar is literal text.
std::pair<std::string, bool> placeholders(std::string_view t) {
  namespace uc = vesk_code_domain::unicode_case;
  std::string out;
  out.reserve(t.size());
  bool templated = false;
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '\\') {
      // The dollar and its backslash are consumed together, so the dollar cannot open a template
      // on the next round. Any other backslash is copied as written, which leaves an escape like
      // \n as two characters.
      if (i + 1 < t.size() && t[i + 1] == '$') {
        out += '$';
        i += 2;
      } else {
        out += '\\';
        ++i;
      }
    } else if (c == '$' && i + 1 < t.size() && t[i + 1] == '{') {
      // Skip to the matching brace in one forward pass; an unclosed one takes the rest.
      std::size_t depth = 1, j = i + 2;
      // For "${m{k}}/x" the depth runs 1, 2, 1, 0 and j ends one past the last brace, so copying
      // resumes at "/x". Stopping at the first closing brace would leave a stray one in the path.
      for (; j < t.size() && depth > 0; ++j) {
        if (t[j] == '{') ++depth;
        else if (t[j] == '}') --depth;
      }
      out += PLACEHOLDER;
      templated = true;
      i = j;
    } else if (c == '$' && i + 1 < t.size() && is_name_start(uc::decode(t, i + 1).cp)) {
      std::size_t j = i + 1;
      while (j < t.size()) {
        const auto d = uc::decode(t, j);
        // The short form takes a bare name: in "$user.id" it ends at the dot, and ".id" stays in
        // the output as text.
        if (!is_name_part(d.cp)) break;
        // The step is at least one byte, so the loop moves on even if a decode reports a length of
        // zero.
        j += std::max<std::size_t>(d.len, 1);
      }
      out += PLACEHOLDER;
      templated = true;
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return {std::move(out), templated};
}

// Maps the literal flag to a confidence: Strong for a fixed text, Medium once a template took
// part. The host is redacted here because the overload called below redacts the path but takes the
// extra parts as they are.
void emit_client_endpoint(TSNode site, std::string_view verb, std::string_view path, std::optional<std::string> host,
                          bool literal, NodeId caller, const KotlinFileContext& ctx, KotlinParseState& st) {
  endpoint::ClientEndpointExtra extra;
  if (host) extra.host = redact(*host);
  emit_client_endpoint(site, verb, path, std::move(extra), literal ? Confidence::Strong : Confidence::Medium, caller,
                       ctx, st);
}

// The common end of both client interface handlers and the call walk. A caller that fills in the
// extra parts itself must redact them beforehand.
void emit_client_endpoint(TSNode site, std::string_view verb, std::string_view path,
                          endpoint::ClientEndpointExtra extra, Confidence confidence, NodeId caller,
                          const KotlinFileContext& ctx, KotlinParseState& st) {
  const TSPoint at = ts_node_start_point(site);
  endpoint::ClientEndpoint ce{std::string(verb), redact(path), std::string(ctx.path), at.row + 1ull, at.column + 1ull,
                              confidence};
  endpoint::push_client_endpoint_with(ctx.repo, ce, extra, caller, st.nodes, st.edges, st.nav, st.endpoint_ids);
  // The citation goes on whatever edge is last in st.edges, so this line has to stay directly
  // behind the push.
  endpoint::cite_call_site(st.edges.back(), "kotlin", ce.line);
}

// Gives a class the COMPONENT role on either of two grounds: one of three annotations, which
// suffices alone, or an android or androidx import together with a known base class. The type's
// node must already be in st.nodes, otherwise nothing is written.
void on_type(TSNode decl, vesk_core::NodeKindId kind, NodeId type_id, const KotlinFileContext& ctx,
             KotlinParseState& st) {
  if (kind != nk::CLASS || !is(decl, "class_declaration")) return;
  bool component = false;
  for (const auto& p : spring::own_annotation_parts(decl, ctx.source))
    if (p.name == "HiltViewModel" || p.name == "HiltAndroidApp" || p.name == "AndroidEntryPoint") component = true;
  if (!component) {
    // Reads the imports collected up to now, so they have to be recorded before the file's types
    // are visited.
    const bool gate = std::any_of(st.imports.begin(), st.imports.end(), [](const auto& imp) {
      const std::string_view first = first_segment(module_path(imp));
      return first == "android" || first == "androidx";
    });
    if (!gate) return;
    const auto specs = named_child_of_kind(decl, {"delegation_specifiers"});
    if (!specs) return;
    for (TSNode s : named_children(*specs)) {
      // A delegated interface is no base of the type's.
      const auto supertype = supertype_of(s, ctx.source);
      if (!supertype || supertype->form == Supertype::Delegated) continue;
      const std::string base = spring::simple_type_name(supertype->type, ctx.source);
      if (base.empty()) continue;
      if (std::find(ANDROID_BASES.begin(), ANDROID_BASES.end(), base) != ANDROID_BASES.end()) {
        component = true;
        break;
      }
    }
    if (!component) return;
  }
  for (auto n = st.nodes.rbegin(); n != st.nodes.rend(); ++n) {
    if (n->id != type_id) continue;
    // A node that already has a ROLE cell is left alone and not counted, so a second call for the
    // same type changes nothing.
    if (std::any_of(n->cells.begin(), n->cells.end(), [](const Cell& c) { return c.kind == ck::ROLE; })) return;
    n->cells.push_back(Cell{ck::ROLE, vesk_core::CellPayload::json(R"({"roles":["COMPONENT"]})")});
    ++st.counts[counter::COMPONENTS];
    return;
  }
}

// Handles body-less functions with verb annotations: first it collects every usable annotation,
// then it emits one endpoint for each. A function that also carries an annotation named Path is
// refused, since there the verbs describe a served route and not a client request.
bool on_interface_fn(TSNode fn, NodeId fn_id, const KotlinFileContext& ctx, KotlinParseState& st) {
  if (named_child_of_kind(fn, {"function_body"})) return false;
  const auto parts = spring::own_annotation_parts(fn, ctx.source);
  for (const auto& p : parts)
    if (p.name == "Path") return false;
  struct Item {
    std::string_view verb;
    std::string path;
    TSNode node;
  };
  std::vector<Item> items;
  for (const auto& p : parts) {
    // A verb annotation without arguments gives no path to record, so it is passed over.
    if (!p.args) continue;
    std::optional<std::string_view> verb;
    std::optional<std::string> path;
    if (p.name == "HTTP") {
      // The generic form carries its verb as text. It is put in upper case first, so method =
      // "delete" is looked up as "DELETE".
      if (auto m = spring::named_string_arg(*p.args, "method", ctx.source)) {
        std::string upper = *m;
        for (char& c : upper)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // The verb is kept as a view beyond the life of upper, so jaxrs_verb has to return text
        // with storage of its own.
        verb = endpoint::jaxrs_verb(upper);
      }
      path = spring::named_string_arg(*p.args, "path", ctx.source);
    } else {
      verb = endpoint::jaxrs_verb(p.name);
      path = spring::annotation_path_arg(*p.args, ctx.source);
    }
    if (verb && path && !vesk_code_domain::unicode_ws::trim(*path).empty()) items.push_back({*verb, *path, p.node});
  }
  if (items.empty()) return false;
  for (const auto& item : items) {
    auto [p, templated] = placeholders(item.path);
    std::optional<std::string> host;
    std::string path;
    // A full URL in the annotation names its own host, which is split off and passed along. When
    // the split finds no path, that annotation yields no endpoint.
    if (p.find("://") != std::string::npos) {
      const auto split = endpoint::client_url_split(p);
      if (!split.path) continue;
      path = std::string(*split.path);
      if (split.host) host = std::string(*split.host);
    } else {
      path = endpoint::normalise_client_path(vesk_code_domain::unicode_ws::trim(p)).path;
      // A path that opens with a placeholder is left as it is, because the computed value may
      // itself be a base URL and a slash in front would distort it.
      if (!path.starts_with("${")) path = endpoint::abs_path(path);
    }
    emit_client_endpoint(item.node, item.verb, path, std::move(host), !templated, fn_id, ctx, st);
    ++st.counts[counter::RETROFIT_ENDPOINTS];
  }
  // True says that the function was recognised as a client method. That also holds when its one
  // annotation had a full URL without a path and was skipped above.
  return true;
}

namespace {

// The first argument written without a name.
std::optional<std::string> positional_string(TSNode args, std::string_view source) {
  for (TSNode arg : named_children(args)) {
    if (!is(arg, "value_argument") || has_anon_child(arg, "=")) continue;
    const std::vector<TSNode> parts = named_children(arg);
    // The value is the argument's last named child. The search ends at the first unnamed argument,
    // even if that one is no string.
    if (!parts.empty()) return spring::string_value(parts.back(), source);
  }
  return std::nullopt;
}

// A base text as the client would send it; none when any of it is computed
// (a string template) or read from configuration ("${…}").
std::optional<std::string> fixed_text(std::optional<std::string> t) {
  if (!t) return std::nullopt;
  auto [p, templated] = placeholders(*t);
  // The two tests catch different spellings. "$host" is a Kotlin template and sets the flag, while
  // "\${host}" comes out of placeholders() as the literal "${host}", a configuration key that is
  // resolved elsewhere.
  if (templated || p.find("${") != std::string::npos) return std::nullopt;
  return std::string(vesk_code_domain::unicode_ws::trim(p));
}

// Host and path of a base URL ("http://" assumed when it names no scheme).
void url_base(std::string_view url, ClientBase& out) {
  // The scheme is added so that a bare host with a path can be split like any other URL. Host and
  // path are overwritten only where the split finds them.
  std::string full(url);
  if (full.find("://") == std::string::npos) full = "http://" + full;
  const auto split = endpoint::client_url_split(full);
  if (split.host) out.host = std::string(*split.host);
  if (split.path) out.path = std::string(*split.path);
}

// Appends to the path built so far, so the order of the calls is the order of the segments. A
// piece that is absent, empty or not fixed leaves the path as it was.
void add_path(std::optional<std::string> piece, ClientBase& out) {
  if (auto p = fixed_text(std::move(piece)); p && !p->empty()) out.path = endpoint::join_path(out.path, *p);
}

bool imports_micronaut_client(const KotlinParseState& st) {
  return std::any_of(st.imports.begin(), st.imports.end(), [](const auto& imp) {
    const std::string_view p = module_path(imp);
    // Matches the package itself or names below it. The trailing "::" keeps out a sibling package
    // whose name merely starts the same way.
    return p == "io::micronaut::http::client::annotation" || p.starts_with("io::micronaut::http::client::annotation::");
  });
}

}  // namespace

// The first client annotation decides. A result with neither host nor path still marks the
// interface as a client, whereas nullopt means it is none, so callers must test the optional and
// not its fields.
std::optional<ClientBase> client_base(TSNode decl, const KotlinFileContext& ctx, const KotlinParseState& st) {
  const auto parts = spring::own_annotation_parts(decl, ctx.source);
  for (const auto& p : parts) {
    // Client is too common a name to count by itself: it needs the import, or the annotation
    // written with its full package name.
    const bool micronaut =
        p.name == "Client" && (imports_micronaut_client(st) || vesk_code_domain::unicode_ws::trim(text_of(p.node, ctx.source))
                                                                    .starts_with("@io.micronaut.http.client.annotation."));
    if (micronaut) {
      ClientBase out{ClientBase::Kind::Micronaut, {}, std::nullopt};
      if (!p.args) return out;
      // The value (or id) is a URL, a "/"-led base path on the caller's own
      // server, or a service id, which names neither host nor path.
      auto target = spring::named_string_arg(*p.args, "value", ctx.source);
      if (!target) target = spring::named_string_arg(*p.args, "id", ctx.source);
      if (!target) target = positional_string(*p.args, ctx.source);
      if (auto t = fixed_text(std::move(target))) {
        if (t->find("://") != std::string::npos) url_base(*t, out);
        else if (t->starts_with("/")) out.path = *t;
      }
      add_path(spring::named_string_arg(*p.args, "path", ctx.source), out);
      return out;
    }
    if (p.name == "FeignClient") {
      ClientBase out{ClientBase::Kind::Feign, {}, std::nullopt};
      if (p.args) {
        // The pieces are joined in a fixed order: the path inside url, the path argument, then the
        // interface's own RequestMapping. With "/a", "/b" and "/c" that is the order in which they
        // appear in the base.
        if (auto url = fixed_text(spring::named_string_arg(*p.args, "url", ctx.source))) url_base(*url, out);
        add_path(spring::named_string_arg(*p.args, "path", ctx.source), out);
      }
      for (const auto& m : parts)
        if (m.name == "RequestMapping" && m.args) {
          add_path(spring::annotation_path_arg(*m.args, ctx.source), out);
          break;
        }
      return out;
    }
  }
  return std::nullopt;
}

// Runs for functions of an interface for which client_base gave a base. One annotation can produce
// several endpoints, one per verb, all with the same path and host.
void on_client_fn(TSNode fn, NodeId fn_id, const ClientBase& base, const KotlinFileContext& ctx,
                  KotlinParseState& st) {
  for (const auto& p : spring::own_annotation_parts(fn, ctx.source)) {
    // Micronaut's short verb annotations, Feign's Spring mapping ones.
    std::vector<std::string_view> verbs;
    const bool mapping_form = p.name.ends_with("Mapping");
    // The two sides must agree: a "...Mapping" annotation counts in a Feign interface and a short
    // one in a Micronaut interface. The other combinations fall through and are ignored.
    if (auto v = endpoint::mapping_verb(p.name); v && mapping_form == (base.kind == ClientBase::Kind::Feign)) {
      verbs.push_back(*v);
    } else if (p.name == "RequestMapping" && base.kind == ClientBase::Kind::Feign) {
      if (p.args)
        if (auto m = spring::named_arg_value(*p.args, "method", ctx.source))
          verbs = endpoint::request_method_verbs(text_of(*m, ctx.source));
      // A Feign method mapping names no verb: the request is a GET.
      if (verbs.empty()) verbs.push_back("GET");
    }
    if (verbs.empty()) continue;
    std::optional<std::string> value = p.args ? spring::annotation_path_arg(*p.args, ctx.source) : std::nullopt;
    // A verb annotation without a path addresses the base path itself. If the base has no path
    // either, there is nothing to record.
    if (!value) {
      if (base.path.empty()) continue;
      value = std::string();
    }
    auto [text, templated] = placeholders(vesk_code_domain::unicode_ws::trim(*value));
    std::optional<std::string> host = base.host;
    std::string path;
    if (text.find("://") != std::string::npos) {
      const auto split = endpoint::client_url_split(text);
      if (!split.path) continue;
      path = std::string(*split.path);
      // A full URL on the method replaces the interface's base path and host together, so the
      // base's host is dropped even when the split finds no new one.
      host = split.host ? std::optional<std::string>(std::string(*split.host)) : std::nullopt;
    } else {
      path = endpoint::compose_route_path(base.path, text);
    }
    path = std::string(endpoint::cut_query(path));
    // Checked after the query is cut. A path that does not begin with a slash, for example one
    // that opens with a placeholder, gets no endpoint.
    if (!path.starts_with("/")) continue;
    for (std::string_view verb : verbs) {
      emit_client_endpoint(p.node, verb, path, host, !templated, fn_id, ctx, st);
      ++st.counts[counter::RETROFIT_ENDPOINTS];
    }
  }
}

}  // namespace vesk_parser_kotlin::android

namespace vesk_parser_kotlin::android {

namespace {

// The flag is dropped because client_url reports every concatenation as not literal anyway.
std::string literal_placeheld(TSNode lit, std::string_view source) {
  return placeholders(spring::literal_content(lit, source)).first;
}

// A "+" concatenation read left to right with an explicit stack (a long
// chain nests as deep as it is long).
bool concat_parts(TSNode expr, std::string_view source, std::string& out, bool& saw) {
  std::vector<TSNode> stack{expr};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (is(n, "string_literal")) {
      out += literal_placeheld(n, source);
      saw = true;
    } else if (is(n, "binary_expression")) {
      // Any operator other than "+" makes the whole expression unreadable. Text may already be in
      // out by then, so the caller must ignore it when false is returned.
      if (!has_anon_child(n, "+")) return false;
      const std::vector<TSNode> kids = named_children(n);
      // Operands are pushed in reverse so that the leftmost is popped first: "/a/" + id + "/b"
      // becomes "/a/${…}/b".
      for (auto c = kids.rbegin(); c != kids.rend(); ++c) stack.push_back(*c);
    } else {
      out += PLACEHOLDER;
    }
  }
  return true;
}

}  // namespace

std::optional<std::pair<std::string, bool>> client_url(TSNode expr, std::string_view source) {
  // Parentheses are peeled in a loop, not by recursion.
  while (is(expr, "parenthesized_expression")) {
    if (ts_node_named_child_count(expr) == 0) return std::nullopt;
    expr = ts_node_named_child(expr, 0);
  }
  if (is(expr, "string_literal") || is(expr, "multiline_string_literal")) {
    auto [t, templated] = placeholders(spring::literal_content(expr, source));
    return std::pair{std::move(t), !templated};
  }
  if (is(expr, "binary_expression")) {
    std::string out;
    bool saw = false;
    // At least one literal must take part, so id + name is refused instead of giving a text made
    // of placeholders alone. The flag is false even for "/a" + "/b", which is not one plain
    // literal.
    if (concat_parts(expr, source, out, saw) && saw) return std::pair{std::move(out), false};
  }
  return std::nullopt;
}

bool imports_ktor_client(const KotlinParseState& st) {
  for (const auto& imp : st.imports) {
    const std::string_view p = module_path(imp);
    // The name has to end there or go on with "::", so a longer sibling package does not count.
    if (p == "io::ktor::client" || p.starts_with("io::ktor::client::")) return true;
  }
  return false;
}

}  // namespace vesk_parser_kotlin::android
