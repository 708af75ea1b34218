// OpenAPI and Swagger operations in YAML, found by scanning lines (never a
// parsed tree), and the recognition of YAML contract files.
#include <fmt/format.h>

#include "vesk/code_domain/local_module_index.h"
#include "vesk/code_extractors/contracts/contract_fields.h"
#include "vesk/code_extractors/contracts/contracts.h"
#include "vesk/core/ascii.h"
#include "vesk/core/json.h"

namespace vesk_code_extractors::contracts {

namespace {

// Relies on trim_space returning a view into the same line, so the distance between the two data
// pointers is the indent in bytes. A blank line has no such start and reports its full length,
// which is why the scans test blank_or_comment first.
std::size_t indent_of(std::string_view line) {
  std::string_view t = trim_space(line);
  return t.empty() ? line.size() : static_cast<std::size_t>(t.data() - line.data());
}

bool blank_or_comment(std::string_view line) {
  std::string_view t = trim_space(line);
  return t.empty() || t[0] == '#';
}

// The text after the first ':' when the text before it, trimmed, is "url".
std::optional<std::string_view> url_value(std::string_view t) {
  std::size_t c = t.find(':');
  if (c == std::string_view::npos || trim_space(t.substr(0, c)) != "url") return std::nullopt;
  // Cutting at the first colon leaves the colons inside the URL itself, such as the one after its
  // scheme, in the value.
  return t.substr(c + 1);
}

// Finds the prefix that scan_openapi puts before every path. Whichever of servers or basePath
// comes first at column zero decides: a servers block without any url gives an empty base and does
// not fall back to a later basePath.
std::string base_path(const std::vector<std::string_view>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (blank_or_comment(lines[i]) || indent_of(lines[i]) != 0) continue;
    std::string_view t = trim_space(lines[i]);
    if (strip_comment(t) == "servers:") {
      for (std::size_t j = i + 1; j < lines.size(); ++j) {
        if (blank_or_comment(lines[j])) continue;
        if (indent_of(lines[j]) == 0) break;
        std::string_view s = trim_space(lines[j]);
        // The url may sit on the dash line of a list item or on a later line of it. The first one
        // found wins, so later servers have no effect.
        if (s.starts_with("- "))
          if (auto v = url_value(s.substr(2))) return fold_server_base(*v);
        if (auto v = url_value(s)) return fold_server_base(*v);
      }
      return {};
    }
    if (t.starts_with("basePath:")) return fold_server_base(t.substr(9));
  }
  return {};
}

using vesk_core::ascii::to_lower;

// Returns a view into the static table and not into key, so the result stays valid after the key
// is gone. Keys such as parameters or summary give nullopt, which is how the scan tells operations
// from other members of a path item.
std::optional<std::string_view> http_method(std::string_view key) {
  static constexpr std::string_view METHODS[] = {"get", "put", "post", "head", "patch", "trace", "delete", "options"};
  std::string low;
  for (char c : key) low.push_back(to_lower(c));
  for (std::string_view m : METHODS)
    if (low == m) return m;
  return std::nullopt;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool path_component_match(std::string_view comp, std::string_view want) { return comp == want; }

// Accepts at least three digits, a hyphen, then lower-case letters, digits or hyphens that do not
// begin with a hyphen. So 001-login passes, while 01-login has too few digits, 001- has nothing
// after the hyphen and 001--x starts its name with one.
bool feature_dir_name(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i < 3 || i + 1 >= s.size() || s[i] != '-') return false;
  for (std::size_t k = i + 1; k < s.size(); ++k) {
    char c = s[k];
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == '-' && k > i + 1);
    if (!ok) return false;
  }
  return true;
}

// Splits on both kinds of slash and keeps empty components, so a leading slash gives an empty
// first one. The loop runs one step past the end to push the last component.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

// The request and response sections of one HTTP operation, looked up by its raw path.
Sections openapi_sections(FieldCx& cx, const YNode& root, const Op& op) {
  // Each early return below leaves the sections empty: the operation keeps its node and just has
  // no fields.
  Sections out;
  const YNode* paths = root.get("paths");
  if (!paths || !paths->is_map()) return out;
  const YNode* entry = cx.lookup(*paths, op.raw_path);
  if (!entry) return out;
  std::vector<std::string> visited;
  // A path entry can be a reference, so it is followed before use. The result is a variant, and
  // get_if gives null when it holds something other than a node.
  Deref item_ref = cx.deref(*entry, visited);
  const YNode* const* item_ptr = std::get_if<const YNode*>(&item_ref);
  if (!item_ptr || !(*item_ptr)->is_map() || (*item_ptr)->map.empty()) return out;
  const YNode& item = **item_ptr;
  const YNode* operation = nullptr;
  // The line scan stored the method in upper case while the tree keeps the key as written, hence
  // the comparison without case.
  for (const auto& [k, v] : item.map)
    if (ascii_iequal(k, op.method)) {
      operation = &v;
      break;
    }
  if (!operation) return out;
  BodySchema request;
  if (const YNode* body = operation->get("requestBody")) {
    request = cx.body_schema(*body);
  } else if (root.get("swagger")) {
    // Swagger 2 has no requestBody; the body is a parameter whose "in" is "body". This search runs
    // only when requestBody is absent and the root has a swagger key.
    bool found = false;
    // Parameters of the operation are read before those shared by the path item, so the more
    // specific body wins. The first body parameter ends the search even if it has no schema, and
    // request then stays empty.
    for (const YNode* holder : {operation, &item}) {
      const YNode* params = holder->get("parameters");
      if (!params || !params->is_list()) continue;
      for (const YNode& p : params->list) {
        std::vector<std::string> seen;
        Deref d = cx.deref(p, seen);
        const YNode* const* param = std::get_if<const YNode*>(&d);
        if (!param || !(*param)->is_map()) continue;
        const YNode* in = (*param)->get("in");
        if (!in || !in->is_scalar() || in->text != "body") continue;
        if (const YNode* schema = (*param)->get("schema")) request = schema;
        found = true;
        break;
      }
      if (found) break;
    }
  }
  cx.section(out, "request", request);
  if (const YNode* responses = operation->get("responses"); responses && responses->is_map())
    for (const auto& [status, value] : responses->map) cx.section(out, "response:" + status, cx.body_schema(value));
  return out;
}

}  // namespace

// The lines are views into text, which must outlive them. There is always at least one line, and a
// text ending in a newline gives a last empty one. A carriage return is dropped only in front of a
// newline, so one at the very end of the text stays.
std::vector<std::string_view> contract_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string fold_server_base(std::string_view value) {
  std::string_view v = unquote(value);
  if (v.empty() || v.find('{') != std::string_view::npos) return {};
  if (std::size_t s = v.find("://"); s != std::string_view::npos) {
    // Skipping the three characters of "://" makes the search find the slash after the host and
    // not those of the scheme.
    std::size_t slash = v.find('/', s + 3);
    if (slash == std::string_view::npos) return {};
    v = v.substr(slash);
  }
  while (v.ends_with('/')) v.remove_suffix(1);
  return std::string(v);
}

// Joins with exactly one slash and always returns a path that starts with one: /v1/ and /users
// give /v1/users, an empty base and users give /users, and two empty parts give a single slash.
// Runs of slashes inside either part are squeezed as well.
std::string join_path(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string out(base);
  if (!path.starts_with('/')) out.push_back('/');
  out += path;
  std::string squeezed;
  squeezed.reserve(out.size());
  for (char c : out)
    if (!(c == '/' && !squeezed.empty() && squeezed.back() == '/')) squeezed.push_back(c);
  if (squeezed.empty() || squeezed[0] != '/') squeezed.insert(squeezed.begin(), '/');
  return squeezed;
}

// Demands a leading digit, so 3.0.1, quoted or not, counts as a version while an empty value or a
// word does not. This keeps an ordinary YAML file that happens to have a key of the same name from
// being taken for a contract.
bool version_value(std::string_view value) {
  if (std::size_t h = value.find(" #"); h != std::string_view::npos) value = value.substr(0, h);
  std::string_view v = unquote(value);
  return !v.empty() && v[0] >= '0' && v[0] <= '9';
}

// Gives the index of the first column-zero key that has nothing after its colon. A matching key
// with an inline value is passed over and the search goes on.
std::optional<std::size_t> top_level_block(const std::vector<std::string_view>& lines, std::string_view key) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (blank_or_comment(lines[i]) || indent_of(lines[i]) != 0) continue;
    auto kv = split_key(strip_comment(lines[i]));
    if (kv && kv->first == key && kv->second.empty()) return i;
  }
  return std::nullopt;
}

// Tracks three levels by indentation alone: the paths block, the path keys at one fixed level, and
// the method keys below them. As no tree is built, a document that the YAML reader rejects can
// still yield its operations.
std::vector<Op> scan_openapi(std::string_view text) {
  const std::vector<std::string_view> lines = contract_lines(text);
  std::vector<Op> ops;
  const std::string base = base_path(lines);
  std::size_t paths = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!blank_or_comment(lines[i]) && indent_of(lines[i]) == 0 && strip_comment(trim_space(lines[i])) == "paths:") {
      paths = i;
      break;
    }
  // Since paths starts out as lines.size(), this one test covers both a missing block and a block
  // on the last line.
  if (paths + 1 >= lines.size()) return ops;
  // The first line with content after paths sets the indent that every path key must share. An
  // indent of zero means that the next top-level key has already begun and the block is empty.
  std::size_t level = 0;
  for (std::size_t i = paths + 1; i < lines.size(); ++i)
    if (!blank_or_comment(lines[i])) {
      level = indent_of(lines[i]);
      break;
    }
  if (level == 0) return ops;
  std::optional<std::string_view> current;
  bool in_op = false;
  std::size_t op_indent = 0;
  for (std::size_t n = paths + 1; n < lines.size(); ++n) {
    if (blank_or_comment(lines[n])) continue;
    const std::size_t i = indent_of(lines[n]);
    if (i == 0) break;
    // A line at or left of the method's indent closes the operation, and the same line is then
    // examined as a possible new path or method. With paths at 2 and get at 4, operationId at 6
    // stays inside, while post at 4 closes get and opens its own operation.
    if (in_op && i <= op_indent) in_op = false;
    std::string_view t = trim_space(lines[n]);
    std::size_t colon = t.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = unquote(t.substr(0, colon));
    if (i == level) {
      // A key at path level without a leading slash, such as an extension, clears the current
      // path, so the keys below it cannot become operations.
      current = key.starts_with('/') ? std::optional(key) : std::nullopt;
      continue;
    }
    if (i < level) continue;
    if (in_op) {
      // Inside an open operation only a non-empty operationId is of use. Everything else is
      // skipped here, so a nested property named get or delete is not mistaken for a method.
      if (key == "operationId")
        if (std::string_view v = value_of(t); !v.empty()) ops.back().operation_id = std::string(v);
      continue;
    }
    if (!current || key.empty()) {
      in_op = false;
      continue;
    }
    if (auto m = http_method(key)) {
      if (ops.size() >= MAX_CONTRACT_OPS) break;
      // Both forms of the path are kept: with base /v1 and key /users, path is /v1/users for
      // naming and raw_path is /users, which openapi_sections needs to find the entry in the tree.
      // The stored line is zero-based.
      ops.push_back(Op{upper(*m), join_path(base, *current), std::string(*current), std::nullopt,
                       static_cast<std::uint32_t>(n)});
      in_op = true;
      op_indent = i;
    } else {
      in_op = false;
    }
  }
  return ops;
}

void emit_openapi(ContractNodes& rec, std::vector<Op> ops, const YNode* tree, std::string_view file,
                  vesk_core::NodeId module, vesk_core::RepoId repo) {
  // Without a tree there is no field context, and the operations are emitted with no fields
  // attached.
  std::optional<FieldCx> cx;
  if (tree) cx.emplace(*tree);
  namespace js = vesk_core::json;
  const std::string stem = vesk_code_domain::dir_stem_qname(file);
  for (Op& op : ops) {
    std::string payload = "{\"provenance\":\"contract\",\"source\":\"openapi\"";
    if (rec.feature) payload += ",\"feature\":" + json_str(*rec.feature);
    payload += ",\"method\":\"" + js::escape(op.method) + "\",\"path\":\"" + js::escape(op.path) +
               "\",\"raw_path\":\"" + js::escape(op.raw_path) + "\"" + operation_id_field(op.operation_id) + "}";
    push_op(rec, fmt::format("contract::{}::{}:{}", stem, op.method, op.path), fmt::format("{} {}", op.method, op.path),
            op.operation_id, file, op.line, std::move(payload), module, repo);
    if (cx) {
      cx->reset();
      Sections sections = openapi_sections(*cx, *tree, op);
      // The call receives the record but no operation, so it has to stay directly behind the
      // push_op of the operation these sections belong to.
      attach_fields(rec, "openapi", sections, cx->truncated);
    }
  }
  if (cx) {
    rec.refs_resolved += cx->refs_resolved;
    rec.refs_external += cx->refs_external;
  }
}

std::optional<std::string> speckit_feature(std::string_view path) {
  const auto comps = path_components(path);
  for (std::size_t i = 0; i + 3 < comps.size(); ++i)
    if (path_component_match(comps[i], "specs") && path_component_match(comps[i + 2], "contracts") &&
        feature_dir_name(comps[i + 1]))
      return std::string(comps[i + 1]);
  return std::nullopt;
}

// Tries the feature format first and returns its result outright. Otherwise the first top-level
// version key picks the kind, and a file without one returns a record with no kind, which
// ContractCounts ignores.
ContractNodes extract_yaml_contracts(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                     vesk_core::RepoId repo) {
  if (auto feature = extract_feature_yaml(text, path, module, repo)) return std::move(*feature);
  ContractNodes rec;
  std::optional<ContractKind> kind;
  for (std::string_view line : contract_lines(text)) {
    if (blank_or_comment(line) || indent_of(line) != 0) continue;
    auto kv = split_key(line);
    if (!kv || !version_value(kv->second)) continue;
    if (kv->first == "asyncapi") kind = ContractKind::AsyncApi;
    else if (kv->first == "openapi" || kv->first == "swagger") kind = ContractKind::OpenApi;
    if (kind) break;
  }
  if (!kind) return rec;
  rec.feature = speckit_feature(path);
  rec.kind = kind;
  if (*kind == ContractKind::OpenApi) {
    std::vector<Op> ops = scan_openapi(text);
    std::optional<YNode> tree;
    // The tree is needed only for fields, so the cost of parsing is spent only when the line scan
    // found operations. If reading gives no tree, a null pointer is passed on and the operations
    // survive.
    if (!ops.empty()) tree = read_yaml(text);
    emit_openapi(rec, std::move(ops), tree ? &*tree : nullptr, path, module, repo);
  } else {
    std::vector<ChannelOp> ops = scan_asyncapi(text);
    std::optional<YNode> tree;
    if (!ops.empty()) tree = read_yaml(text);
    emit_asyncapi(rec, std::move(ops), tree ? &*tree : nullptr, path, module, repo);
  }
  return rec;
}

}  // namespace vesk_code_extractors::contracts
