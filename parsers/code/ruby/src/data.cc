// ActiveRecord models and queries, and outgoing HTTP calls of methods.
#include <fmt/format.h>

#include <array>

#include "state.h"
#include "vesk/code_domain/client_endpoint.h"
#include "vesk/code_domain/endpoint.h"
#include "vesk/code_domain/naming.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"

namespace vesk_parser_ruby {

namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ep = vesk_code_domain::endpoint;
namespace ptl = vesk_code_domain::path_template;
namespace ascii = vesk_core::ascii;

namespace {

// Matched by exact name. query_check ignores these as receivers and model_check refuses them as
// entities; otherwise `Dir.exists?(path)` in a method would yield an entity named
// `data_entity:sql:Dir`, since `exists?` is also a query method.
constexpr std::array<std::string_view, 21> BUILTIN_CONSTANTS = {
    "Rails", "Dir",    "ENV",      "Time",         "Date",              "Math",  "File",
    "JSON",  "Kernel", "Logger",   "String",       "DateTime",          "ActiveRecord", "ApplicationRecord",
    "Array", "Hash",   "Integer",  "Float",        "Struct",            "Set",   "Range"};
// Only whole names match, so a dynamic finder such as `find_by_email` is not taken as a query.
constexpr std::array<std::string_view, 18> QUERY_METHODS = {
    "all",       "find",       "last",       "where",      "first",       "pluck",
    "count",     "create",     "find_by",    "exists?",    "create!",     "find_by!",
    "find_each", "update_all", "delete_all", "destroy_all", "find_or_create_by", "find_or_initialize_by"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view t) {
  for (std::string_view w : list)
    if (w == t) return true;
  return false;
}

// Gives the text only when it is fully known from the source: an interpolation, as in
// `"legacy_#{x}"`, is another kind of child and gives nothing. Escape sequences are copied as
// written, not decoded.
std::optional<std::string> plain_string_literal(TSNode node, std::string_view source) {
  if (!is(node, "string")) return std::nullopt;
  std::string out;
  for (TSNode c : named_children(node)) {
    if (!is(c, "string_content") && !is(c, "escape_sequence")) return std::nullopt;
    out += text_of(c, source);
  }
  // Trimming comes before the empty test, so a literal of blanks alone counts as no name.
  const std::string_view t = vesk_code_domain::unicode_ws::trim(out);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// `depth` counts levels below `node`: with 4, strings down to its great-great-grandchildren are
// found. Without a hit the result is a null node, which the caller must test with present().
TSNode first_string_descendant(TSNode node, int depth) {
  // Bounded by `depth`; a small explicit stack keeps it iterative.
  std::vector<std::pair<TSNode, int>> stack{{node, depth}};
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    if (is(n, "string")) return n;
    if (d <= 0) continue;
    const std::vector<TSNode> kids = named_children(n);
    // Pushed last to first, so that the first child is popped first and the string found is the
    // earliest in source order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, d - 1);
  }
  return TSNode{};
}

// `get_response` and `post_form` are Net::HTTP's own names for a GET and a POST. Other methods,
// such as `new` or `start`, give nothing, which is how http_client_pass drops calls that only
// build a client.
std::optional<std::string_view> client_verb(std::string_view m) {
  if (m == "get" || m == "get_response") return "GET";
  if (m == "post" || m == "post_form") return "POST";
  if (m == "put") return "PUT";
  if (m == "patch") return "PATCH";
  if (m == "delete") return "DELETE";
  if (m == "head") return "HEAD";
  if (m == "options") return "OPTIONS";
  return std::nullopt;
}

// The HTTP client libraries whose values send requests: a constant path
// equal to one of these or inside one (RestClient::Resource).
constexpr std::array<std::string_view, 9> CLIENT_ROOTS = {"Excon",    "Faraday",    "HTTP",     "HTTParty", "HTTPX",
                                                          "Net::HTTP", "RestClient", "Typhoeus", "HTTPClient"};

bool client_constant(std::string_view path) {
  while (path.starts_with("::")) path.remove_prefix(2);
  // The `::` after the root keeps a longer word from matching: `HTTP::Client` passes through
  // `HTTP`, while `HTTPStatus` leaves `Status` and fails.
  for (std::string_view root : CLIENT_ROOTS)
    if (path == root || (path.starts_with(root) && path.substr(root.size()).starts_with("::"))) return true;
  return false;
}

// The constant path an expression at `pos` starts with (Faraday in
// Faraday.new(...), Net::HTTP in Net::HTTP.start(host)).
std::string_view constant_at(std::string_view src, std::size_t pos) {
  while (pos < src.size() && (src[pos] == ' ' || src[pos] == '\t')) ++pos;
  const std::size_t start = pos;
  while (pos < src.size() && (ascii::is_word(src[pos]) || src[pos] == ':')) ++pos;
  const std::string_view path = src.substr(start, pos - start);
  // The scan above also accepts lower-case words, so the first character decides: `conn` gives an
  // empty view, `::Faraday` is kept with its colons for client_constant to strip.
  if (path.empty() || !((path[0] >= 'A' && path[0] <= 'Z') || path.starts_with("::"))) return {};
  return path;
}

// Whether the file makes the variable (conn, @client) from an HTTP client
// library: `conn = Faraday.new(...)`, `@http ||= Net::HTTP.new(host)`, or a
// block parameter of a client's call (`Net::HTTP.start(host) do |http|`).
// A value of no such making (a parameter, a Hash, a cache) sends nothing.
bool made_by_client(std::string_view src, std::string_view name) {
  // Bounds the work for a short name that occurs very often. Occurrences rejected below count too,
  // and once the limit is reached the answer is false.
  constexpr int MAX_LOOKS = 4096;
  int looks = 0;
  for (std::size_t at = src.find(name); at != std::string_view::npos && looks < MAX_LOOKS;
       at = src.find(name, at + 1), ++looks) {
    const std::size_t end = at + name.size();
    // The name must end here: `conn` is not found inside `connection`, nor in the method names
    // `conn?` and `conn!`.
    if (end < src.size() && (ascii::is_word(src[end]) || src[end] == '?' || src[end] == '!')) continue;
    // A preceding `@`, `.` or `:` makes it something else: for `conn`, these are `@conn`,
    // `self.conn` and the symbol `:conn`. A name that itself starts with `@` is likewise not found
    // within `@@client`.
    if (at > 0 && (ascii::is_word(src[at - 1]) || src[at - 1] == '@' || src[at - 1] == '.' || src[at - 1] == ':'))
      continue;
    std::size_t p = end;
    while (p < src.size() && (src[p] == ' ' || src[p] == '\t')) ++p;
    // Finds where the assigned value starts. `==`, `=~` and `=>` are no assignments and leave `p`
    // at npos. Only blanks and tabs are skipped, so the value must begin on the same line as the
    // operator.
    if (src.substr(p).starts_with("||=")) p += 3;
    else if (p < src.size() && src[p] == '=' && (p + 1 >= src.size() || (src[p + 1] != '=' && src[p + 1] != '~' &&
                                                                          src[p + 1] != '>')))
      p += 1;
    else p = std::string_view::npos;
    if (p != std::string_view::npos && client_constant(constant_at(src, p))) return true;
    // |http| or |http, x|: the call the block belongs to, on the same line.
    if (at > 0 && src[at - 1] == '|') {
      const std::size_t line = src.rfind('\n', at - 1);
      // For `Net::HTTP.start(host) do |http|` this is the text `Net::HTTP.start(host) do `,
      // without the bar. Only the parameter directly after the bar gets here; `x` in `|http, x|`
      // follows a blank.
      const std::string_view before = src.substr(line == std::string_view::npos ? 0 : line + 1,
                                                 at - 1 - (line == std::string_view::npos ? 0 : line + 1));
      for (std::size_t i = 0; i < before.size(); ++i) {
        // Constants are read only from their beginning, so `Foo::HTTP` is judged as a whole and
        // never as `HTTP`.
        if (i > 0 && (ascii::is_word(before[i - 1]) || before[i - 1] == ':')) continue;
        const std::string_view c = constant_at(before, i);
        if (!c.empty() && client_constant(c)) return true;
      }
    }
  }
  return false;
}

}  // namespace

void model_check(TSNode cls, std::string_view name, NodeId class_id, const FileCtx& fc, RubyParseState& st) {
  std::string_view super = text_of(first_named(field(cls, "superclass")), fc.source);
  while (super.starts_with("::")) super.remove_prefix(2);
  // Only the direct superclass is compared; a class that inherits from another model is not
  // recognized here.
  if (super != "ActiveRecord::Base" && super != "ApplicationRecord") return;
  const std::size_t at = name.rfind("::");
  // `Admin::User` becomes `User`. Entities are keyed by this last part, the form query_check also
  // uses for a plain constant receiver, so both reach the same node.
  const std::string_view entity = at == std::string_view::npos ? name : name.substr(at + 2);
  if (entity.empty() || in(BUILTIN_CONSTANTS, entity)) return;
  bool abstract = false;
  std::optional<std::string> table;
  for (TSNode c : named_children(field(cls, "body"))) {
    const TSNode left = field(c, "left"), right = field(c, "right");
    // Keeps `self.x = value` statements standing directly in the class body. The last assignment
    // wins, but a `table_name` that is not a plain literal leaves an earlier one in place.
    if (!is(c, "assignment") || !is(left, "call") || !present(right) || !is(field(left, "receiver"), "self")) continue;
    const std::string_view m = text_of(field(left, "method"), fc.source);
    if (m == "abstract_class") abstract = is(right, "true");
    else if (m == "table_name")
      if (auto t = plain_string_literal(right, fc.source)) table = std::move(t);
  }
  // Abstract classes get no entity, no edge and no place in the model count.
  if (abstract) return;
  const std::string qname = fmt::format("data_entity:sql:{}", entity);
  const NodeId id = code_id(fc.repo, nk::DATA_ENTITY, qname);
  std::optional<Cell> cell;
  if (table) {
    cell = vesk_code_domain::data_entity::table_cell(*table, "activerecord");
    ++st.table_cells;
  }
  ++st.models;
  // `entity_ids` is shared with query_check, so a method seen earlier may already have created
  // this entity from a query.
  if (st.entity_ids.insert(id).second) {
    std::vector<Cell> cells;
    if (cell) cells.push_back(*cell);
    st.nodes.push_back({id, fc.repo, Confidence::Strong, std::move(cells)});
    st.nav.record(id, entity, qname, nk::DATA_ENTITY, class_id);
  } else {
    for (auto it = st.nodes.rbegin(); it != st.nodes.rend(); ++it)
      if (it->id == id) {
        // The declaration proves what the query only suggested: confidence rises from Medium to
        // Strong, and the table name is added to the existing node.
        it->confidence = Confidence::Strong;
        if (cell) it->cells.push_back(*cell);
        break;
      }
  }
  st.edges.push_back({class_id, id, ec::DEFINES, Confidence::Strong, {}});
}

void query_check(const CallParts& call, NodeId method_id, const FileCtx& fc, RubyParseState& st) {
  const TSNode recv = call.receiver;
  // In `User.where(a).first` the receiver of `first` is a call, so only `where` counts. A scoped
  // receiver such as `Admin::User` is not a plain constant and is passed over.
  if (!is(recv, "constant")) return;
  const std::string_view receiver = text_of(recv, fc.source);
  if (receiver.empty() || in(BUILTIN_CONSTANTS, receiver)) return;
  if (!in(QUERY_METHODS, text_of(call.method, fc.source))) return;
  const std::string qname = fmt::format("data_entity:sql:{}", receiver);
  const NodeId id = code_id(fc.repo, nk::DATA_ENTITY, qname);
  if (st.entity_ids.insert(id).second) {
    // Medium, because any constant outside the builtin list is accepted without checking that it
    // is a model. model_check raises the node if it meets the declaration later.
    st.nodes.push_back({id, fc.repo, Confidence::Medium, {}});
    st.nav.record(id, receiver, qname, nk::DATA_ENTITY, method_id);
  }
  // One edge per method and entity: `User.find` and `User.count` in the same method give a single
  // edge.
  if (st.access_pairs.emplace(method_id, id).second)
    st.edges.push_back({method_id, id, ec::ACCESSES_DATA, Confidence::Medium, {}});
}

// `parts[i]` must describe `calls[i]`; visit_method fills both in the same order. The result is
// added to the file's endpoint total for the diagnostic line.
std::uint64_t http_client_pass(const std::vector<TSNode>& calls, const std::vector<CallParts>& parts,
                               NodeId method_id, const FileCtx& fc, RubyParseState& st, TSNode body) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const TSNode n = calls[i];
    const TSNode recv = parts[i].receiver;
    if (!present(recv)) continue;
    const std::string_view rt = text_of(recv, fc.source);
    bool accepted = false;
    if (is(recv, "constant") || is(recv, "scope_resolution"))
      accepted = rt == "Faraday" || rt == "HTTParty" || rt == "Net::HTTP" || rt == "RestClient" || rt == "Excon" ||
                 rt == "HTTP" || rt == "HTTPX" || rt == "Typhoeus";
    else if (is(recv, "identifier") || is(recv, "instance_variable")) {
      // A variable sends requests when the file makes it from a client library.
      auto known = st.client_made.find(rt);
      // made_by_client scans the whole file, so its answer is kept per variable name. It holds
      // file-wide: a `conn` made in one method also counts as a client in another.
      if (known == st.client_made.end())
        known = st.client_made.emplace(std::string(rt), made_by_client(fc.source, rt)).first;
      accepted = known->second;
    }
    if (!accepted) continue;
    const auto verb = client_verb(text_of(parts[i].method, fc.source));
    if (!verb) continue;
    TSNode first = first_named(field(n, "arguments"));
    if (!present(first)) continue;
    // URI("...") and URI.parse(...) hand on their argument.
    for (int hops = 0; hops < 4 && is(first, "call"); ++hops) {
      const std::string_view callee = text_of(field(first, "method"), fc.source);
      const std::string_view receiver = text_of(field(first, "receiver"), fc.source);
      if (!(callee == "URI" && receiver.empty()) && !(receiver == "URI" && callee == "parse")) break;
      first = first_named(field(first, "arguments"));
    }
    // A URL built from parts ("#{base}/x", base + "/x", a local) reads as
    // their template; any other shape gives its first string.
    std::optional<ptl::PathTemplate> url;
    if (rb_built(first)) {
      url = rb_path(first, body, fc.source, st);
    } else if (const TSNode str = first_string_descendant(first, 4); present(str)) {
      url = rb_path(str, body, fc.source, st);
    }
    // An argument that is neither built from parts nor holds a string near enough gives no
    // endpoint.
    if (!url) continue;
    // Must precede client_template_url, so that the path stored in the endpoint is taken from the
    // redacted text.
    url->text = vesk_code_domain::snapshots::redact_untrusted(url->text).text;
    auto read = ep::client_template_url(*url);
    if (!read) continue;
    const TSPoint at = ts_node_start_point(n);
    ep::ClientEndpoint ce{std::string(*verb), std::move(read->path), std::string(fc.path), at.row + 1ull,
                          at.column + 1ull, read->confidence};
    ep::push_client_endpoint_with(fc.repo, ce, read->extra, method_id, st.nodes, st.edges, st.nav, st.endpoint_ids);
    // Cites the edge at the end of `st.edges`, so nothing may append an edge between the push and
    // this line.
    ep::cite_call_site(st.edges.back(), "ruby", ce.line);
    // Counts request calls, not distinct endpoints: the same URL requested twice adds two.
    ++count;
  }
  return count;
}

}  // namespace vesk_parser_ruby
