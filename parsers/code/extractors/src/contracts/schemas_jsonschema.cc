// JSON Schema documents: the root type and the object types directly under
// the root's "definitions" and "$defs".
#include <fmt/format.h>

#include <set>

#include "vesk/code_extractors/contracts/schemas.h"
#include "contracts/leading_boms.h"
#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::schemas {

namespace {

constexpr std::size_t kMaxNodes = 256;

using vesk_core::ascii::is_alpha;
using vesk_core::ascii::is_digit;

bool plain_name(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  if (!is_alpha(s[0]) && s[0] != '_') return false;
  for (char c : s)
    if (!is_alpha(c) && !is_digit(c) && c != '_' && c != '-' && c != '.') return false;
  return true;
}

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  const auto tail = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char a = tail[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != suffix[i]) return false;
  }
  return true;
}

vesk_core::Node json_schema_node(const Json& json, vesk_core::NodeId id, vesk_core::RepoId repo,
                                 std::string_view path, std::string_view decl) {
  const auto* obj = json.object();
  std::string extra;
  if (const Json* sid = json.get("$id"); sid && sid->string()) extra = ",\"id\":" + json_string(*sid->string());
  vesk_core::Node node{id, repo, vesk_core::Confidence::Strong, {}};
  node.cells.push_back(position_cell(path, obj ? obj->start_line : 0, obj ? obj->end_line : 0));
  node.cells.push_back(vesk_core::Cell{
      vesk_core::cell_type::ORIGIN,
      vesk_core::CellPayload::json(
          fmt::format("{{\"provenance\":\"contract\",\"source\":\"jsonschema\",\"decl\":\"{}\"{}}}", decl, extra))});
  return node;
}

std::optional<std::string> name_from_root(const Json& root) {
  if (const Json* t = root.get("title"); t && t->string() && plain_name(*t->string())) return *t->string();
  const Json* sid = root.get("$id");
  if (!sid || !sid->string()) return std::nullopt;
  std::string_view id = *sid->string();
  id = id.substr(0, id.find_first_of("?#"));
  while (!id.empty() && id.back() == '/') id.remove_suffix(1);
  if (const auto slash = id.rfind('/'); slash != std::string_view::npos) id.remove_prefix(slash + 1);
  std::string stem = schema_stem(id);
  if (plain_name(stem)) return stem;
  return std::nullopt;
}

}  // namespace

std::string schema_stem(std::string_view name) {
  if (ends_with_nocase(name, ".json")) name.remove_suffix(5);
  if (ends_with_nocase(name, ".schema")) name.remove_suffix(7);
  return std::string(name);
}

bool is_object_type(const Json& json) {
  if (!json.object()) return false;
  if (const Json* t = json.get("type"); t && t->string() && *t->string() == "object") return true;
  const Json* props = json.get("properties");
  return props && props->object();
}

SchemaNodes extract_json_schema_types(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                      vesk_core::RepoId repo) {
  SchemaNodes out;
  text = contract_text::skip_leading_boms(text);
  auto root = read_json(text);
  if (!root) return out;
  const auto* obj = root->object();
  std::optional<std::string> name;
  if (obj && !obj->entries.empty()) {
    for (const auto& [k, v] : obj->entries)
      if (k == "openapi" || k == "swagger" || k == "asyncapi") return out;
    name = name_from_root(*root);
  }
  if (!name) {
    std::string_view base = path;
    if (const auto cut = base.find_last_of("/\\"); cut != std::string_view::npos) base.remove_prefix(cut + 1);
    name = schema_stem(base);
    if (name->empty()) return out;
  }
  namespace nk = vesk_core::node_kind;
  std::set<std::string> seen;
  std::optional<vesk_core::NodeId> root_id;
  if (is_object_type(*root)) {
    std::string qname = fmt::format("message:jsonschema:{}", *name);
    const auto id = vesk_core::NodeId::from_parts("code", repo, nk::MESSAGE_TYPE, qname);
    out.nodes.push_back(json_schema_node(*root, id, repo, path, "object"));
    out.nav.record(id, *name, qname, nk::MESSAGE_TYPE, module);
    ++out.records;
    seen.insert(std::move(qname));
    root_id = id;
  }
  if (!obj) return out;
  bool full = false;
  for (const auto& [section, defs] : obj->entries) {
    if (full) break;
    if ((section != "definitions" && section != "$defs") || !defs.object()) continue;
    for (const auto& [key, value] : defs.object()->entries) {
      if (out.nodes.size() >= kMaxNodes) {
        full = true;
        break;
      }
      if (!plain_name(key) || !is_object_type(value)) continue;
      std::string qname = fmt::format("message:jsonschema:{}.{}", *name, key);
      if (!seen.insert(qname).second) continue;
      const auto id = vesk_core::NodeId::from_parts("code", repo, nk::MESSAGE_TYPE, qname);
      out.nodes.push_back(json_schema_node(value, id, repo, path, "def"));
      if (root_id)
        out.edges.push_back(
            vesk_core::Edge{*root_id, id, vesk_core::edge_category::DEFINES, vesk_core::Confidence::Strong, {}});
      out.nav.record(id, key, qname, nk::MESSAGE_TYPE, root_id ? *root_id : module);
      ++out.defs;
    }
  }
  if (!out.nodes.empty()) out.module_cells.push_back(module_cell(path, text));
  return out;
}

}  // namespace vesk_code_extractors::schemas
