// JSON Schema documents: the root type and the object types directly under
// the root's "definitions" and "$defs".
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "vesk/code_extractors/contracts/schemas.h"
#include "contracts/leading_boms.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/core/ascii.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::schemas {

namespace {

// Compared with the node list, so the root's own node takes one of these places.
constexpr std::size_t kMaxNodes = 256;

using vesk_core::ascii::is_alpha;
using vesk_core::ascii::is_digit;

// Limits what may become part of a qualified name: 1 to 128 bytes, a letter or underscore first,
// then also digits, dashes and dots. "order-item.v2" passes; "2nd" and "Order event" don't.
bool plain_name(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  if (!is_alpha(s[0]) && s[0] != '_') return false;
  for (char c : s)
    if (!is_alpha(c) && !is_digit(c) && c != '_' && c != '-' && c != '.') return false;
  return true;
}

// Folds only the tail of `s`, so `suffix` must be given in lower case. Only ASCII letters are
// folded.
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

// `decl` goes into the JSON unescaped; callers pass the literals "object" and "def".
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

// A schema's name: `key` tells it apart (its qualified name holds it),
// `shown` is the short name it is shown by.
struct SchemaName {
  std::string key;
  std::string shown;
};

// A schema is named by its whole `$id` (the fragment left out: it names a
// place in the document, not the document), which tells two schemas apart
// wherever they are kept: two services' spec/schema.json of different ids
// are two schemas. Without an `$id`, by its title. It is shown by its title,
// else by the id's last segment.
std::optional<SchemaName> name_from_root(const Json& root) {
  std::optional<std::string> title;
  // A title with spaces or other unusual characters is ignored here, as if there were none.
  if (const Json* t = root.get("title"); t && t->string() && plain_name(*t->string())) title = *t->string();
  if (const Json* sid = root.get("$id"); sid && sid->string()) {
    std::string_view id = *sid->string();
    // With no '#', find gives npos and substr keeps the whole id. Trailing slashes go next, so the
    // same id with and without one gives the same key.
    id = id.substr(0, id.find('#'));
    while (!id.empty() && id.back() == '/') id.remove_suffix(1);
    // An id that is empty, longer than 512 bytes or holds a space or control character is passed
    // over, and naming falls back to the title.
    const bool readable = !id.empty() && id.size() <= 512 &&
                          std::none_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
    if (readable) {
      std::string shown;
      if (title) {
        shown = *title;
      } else {
        // The query is cut from the shown name only and stays in the text the key is made from.
        // For "shop/order.schema.json?v=2" the tail is "order.schema.json" and the shown name
        // "order".
        std::string_view tail = id.substr(0, id.find('?'));
        if (const auto slash = tail.rfind('/'); slash != std::string_view::npos) tail.remove_prefix(slash + 1);
        std::string stem = schema_stem(tail);
        if (plain_name(stem)) shown = std::move(stem);
      }
      std::string key = vesk_code_domain::snapshots::redact_untrusted(id).text;
      // Falls back to the key after redaction, not to the raw id, so what was redacted doesn't
      // return through the display name.
      if (shown.empty()) shown = key;
      return SchemaName{std::move(key), std::move(shown)};
    }
  }
  if (title) return SchemaName{*title, *title};
  return std::nullopt;
}

}  // namespace

// The order of the two tests matters: ".schema" can end the name only after ".json" is gone.
// "Order.Schema.JSON" becomes "Order". A name that is just ".json" becomes empty, which callers
// must expect.
std::string schema_stem(std::string_view name) {
  if (ends_with_nocase(name, ".json")) name.remove_suffix(5);
  if (ends_with_nocase(name, ".schema")) name.remove_suffix(7);
  return std::string(name);
}

// Either sign is enough, because many schemas leave out "type". A "type" given as a list is not
// examined, so such a schema counts only through its "properties".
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
  std::optional<SchemaName> named;
  if (obj && !obj->entries.empty()) {
    // These top-level keys mark an API description rather than a plain schema, so the document
    // yields nothing.
    for (const auto& [k, v] : obj->entries)
      if (k == "openapi" || k == "swagger" || k == "asyncapi") return out;
    named = name_from_root(*root);
  }
  // No usable id or title, so the file name serves as both key and shown name. Both kinds of slash
  // are accepted as separators.
  if (!named) {
    std::string_view base = path;
    if (const auto cut = base.find_last_of("/\\"); cut != std::string_view::npos) base.remove_prefix(cut + 1);
    std::string stem = schema_stem(base);
    if (stem.empty()) return out;
    named = SchemaName{stem, stem};
  }
  const std::string* name = &named->key;
  namespace nk = vesk_core::node_kind;
  std::set<std::string> seen;
  std::optional<vesk_core::NodeId> root_id;
  // A root that is no object type gets no node, yet its definitions are still read; they then hang
  // directly under the module and have no DEFINES edge.
  if (is_object_type(*root)) {
    std::string qname = fmt::format("message:jsonschema:{}", *name);
    const auto id = vesk_core::NodeId::from_parts("code", repo, nk::MESSAGE_TYPE, qname);
    out.nodes.push_back(json_schema_node(*root, id, repo, path, "object"));
    out.nav.record(id, named->shown, qname, nk::MESSAGE_TYPE, module);
    ++out.records;
    seen.insert(std::move(qname));
    root_id = id;
  }
  if (!obj) return out;
  bool full = false;
  // Both sections share `seen`. An "Address" under "definitions" and another under "$defs" form
  // the same qualified name, and the one earlier in the document is kept.
  for (const auto& [section, defs] : obj->entries) {
    if (full) break;
    if ((section != "definitions" && section != "$defs") || !defs.object()) continue;
    for (const auto& [key, value] : defs.object()->entries) {
      // The inner break leaves only this section, so `full` is needed to stop the outer loop as
      // well.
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
