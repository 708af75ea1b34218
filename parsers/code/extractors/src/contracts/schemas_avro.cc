// Avro schema files: every named record, enum and fixed type, with namespaces
// resolved and record fields rendered.
#include <fmt/format.h>

#include <map>

#include "vesk/code_extractors/contracts/schemas.h"
#include "contracts/leading_boms.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::schemas {

namespace {

// A value at depth 32 is still read and one at 33 is not. Both the declaration walk and the type
// rendering stop here, which bounds their recursion.
constexpr int kAvroMaxDepth = 32;
// Counted over the raw list, so a repeated name uses up a place even though it gives no second
// node.
constexpr std::size_t kAvroMaxDecls = 500;

struct AvroField {
  std::string name;
  std::optional<std::string> type;
  bool has_default = false;
};

struct AvroDecl {
  // An index into the declaration list, not a pointer: the list grows during the walk and may move
  // its elements.
  std::optional<std::size_t> parent;
  std::string full_name, name, ns;
  // Set for a record, even one with no fields, and left unset for enum and fixed. That difference
  // decides whether a fields cell is written.
  std::optional<std::vector<AvroField>> fields;
  bool truncated = false;
  CutDigest cut;  // the fields past the cut
  // Views one of three string literals, so it stays valid after the JSON tree is gone.
  std::string_view kind;
  std::uint32_t start_line = 0, end_line = 0;
};

std::string avro_fullname(std::string_view ns, std::string_view name) {
  return ns.empty() ? std::string(name) : fmt::format("{}.{}", ns, name);
}

// (namespace, name) of a named object.
std::optional<std::pair<std::string, std::string>> avro_name(const Json& obj, std::string_view ns) {
  // A dotted name carries its own namespace and overrides both the inherited one and a "namespace"
  // entry: "a.b.C" splits at the last dot into ("a.b", "C"). A name that ends in a dot has no
  // short part and is refused.
  const Json* n = obj.get("name");
  if (!n || !n->string()) return std::nullopt;
  std::string_view name = *n->string();
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos) {
    if (dot + 1 == name.size()) return std::nullopt;
    return std::pair{std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
  }
  if (name.empty()) return std::nullopt;
  std::string declared(ns);
  // The object's own namespace replaces the inherited one instead of extending it. An empty string
  // counts too and puts the type back in no namespace.
  if (const Json* n2 = obj.get("namespace"); n2 && n2->string()) declared = *n2->string();
  return std::pair{std::move(declared), std::string(name)};
}

// Primitive names must be matched first, or "string" inside namespace "a" would become "a.string".
// A name with a dot is taken as already full; a bare "Foo" under "a.b" becomes "a.b.Foo".
std::string avro_type_ref(std::string_view name, std::string_view ns) {
  static constexpr std::string_view kPrimitive[] = {"null", "boolean", "int",   "long",
                                                    "float", "double", "bytes", "string"};
  for (auto p : kPrimitive)
    if (name == p) return std::string(name);
  if (name.find('.') != std::string_view::npos) return std::string(name);
  return avro_fullname(ns, name);
}

// Serves both the fields cell and the cut digest. Only the presence of a default is written, not
// its value, so changing one default to another leaves this text the same.
std::string avro_field_json(const AvroField& f) {
  std::string out = "{\"name\":" + json_string(f.name);
  if (f.type) out += ",\"type\":" + json_string(*f.type);
  if (f.has_default) out += ",\"default\":true";
  out += '}';
  return out;
}

// The record's fields up to the cut, and whether it cut; what lies past the
// cut goes into `cut`.
std::pair<std::vector<AvroField>, bool> avro_fields(const Json* value, std::string_view ns, int depth,
                                                    CutDigest& cut) {
  std::vector<AvroField> out;
  bool truncated = false;
  // A missing or non-array "fields" counts as an empty list, not as a cut one.
  if (!value || !value->array()) return {std::move(out), false};
  for (const auto& el : value->array()->items) {
    const Json* n = el.get("name");
    // An element that is no object lands here too, since get() gives null for it.
    if (!n || !n->string()) continue;
    AvroField f{*n->string(), std::nullopt, el.get("default") != nullptr};
    if (const Json* t = el.get("type")) f.type = avro_type(*t, ns, depth + 1);
    // The loop goes on past the limit instead of breaking: each further named field is still
    // rendered and fed to the digest, so a change beyond the cut still shows in the cell.
    if (out.size() >= SCHEMA_MAX_FIELDS) {
      truncated = true;
      cut.add(avro_field_json(f));
      continue;
    }
    out.push_back(std::move(f));
  }
  return {std::move(out), truncated};
}

// Appends declarations in document order, an outer type before those nested in it. `ns` is the
// namespace bare names inherit and `parent` the index of the nearest enclosing declaration;
// arrays, maps and unions pass both on unchanged.
void walk_avro(const Json* json, std::string ns, std::optional<std::size_t> parent, int depth,
               std::vector<AvroDecl>& decls) {
  // A type nested in "type" continues in place rather than by another call.
  while (json) {
    // Tested on each turn of the loop as well as on entry, so a long chain of nested "type"
    // objects is bounded like real recursion.
    if (depth > kAvroMaxDepth || decls.size() >= kAvroMaxDecls) return;
    if (const auto* arr = json->array()) {
      for (const auto& el : arr->items) walk_avro(&el, ns, parent, depth + 1, decls);
      return;
    }
    const auto* obj = json->object();
    if (!obj || obj->entries.empty()) return;
    const Json* type = json->get("type");
    const Json* name = json->get("name");
    const std::string* kind = type ? type->string() : nullptr;
    if (kind && (*kind == "record" || *kind == "enum" || *kind == "fixed") && name && name->string()) {
      auto named = avro_name(*json, ns);
      // Without a usable name there is nothing to attach children to, so the types inside its
      // fields are not walked either.
      if (!named) return;
      AvroDecl d;
      d.parent = parent;
      d.full_name = avro_fullname(named->first, named->second);
      d.name = named->second;
      d.ns = named->first;
      d.kind = *kind == "record" ? "record" : *kind == "enum" ? "enum" : "fixed";
      d.start_line = obj->start_line;
      d.end_line = obj->end_line;
      const Json* fields = json->get("fields");
      if (d.kind == "record") {
        // Field types resolve against the record's own namespace, not the one around it: in record
        // "a.b.R" a field of type "C" renders as "a.b.C".
        auto [list, truncated] = avro_fields(fields, d.ns, depth, d.cut);
        d.fields = std::move(list);
        d.truncated = truncated;
      }
      // Copied before the push, because `d` is moved from there and the walk below still needs the
      // namespace.
      const std::string declared_ns = d.ns;
      decls.push_back(std::move(d));
      // Taken before the recursion appends more declarations; later it would point at a nested
      // type.
      const std::size_t index = decls.size() - 1;
      // All elements are visited, including those past the field limit, so a type declared inside
      // a cut field is still listed.
      if (fields && fields->array())
        for (const auto& el : fields->array()->items)
          if (const Json* t = el.get("type"); t && el.object()) walk_avro(t, declared_ns, index, depth + 1, decls);
      return;
    }
    if (const Json* items = json->get("items")) walk_avro(items, ns, parent, depth + 1, decls);
    if (const Json* values = json->get("values")) walk_avro(values, ns, parent, depth + 1, decls);
    // Handles a wrapper such as {"type": {"type": "record", ...}}. A plain string here is a
    // reference or primitive and declares nothing, so the walk ends.
    if (type && (type->object() || type->array())) {
      json = type;
      ++depth;
      continue;
    }
    return;
  }
}

}  // namespace

// Renders a type as short text, recursing into unions and containers. With namespace "a", {"type":
// "array", "items": ["null", "Foo"]} gives "array<null|a.Foo>". If one part can't be rendered the
// whole result is empty, so no half-written type comes out.
std::optional<std::string> avro_type(const Json& json, std::string_view ns, int depth) {
  if (depth > kAvroMaxDepth) return std::nullopt;
  if (const auto* s = json.string()) return avro_type_ref(*s, ns);
  if (const auto* arr = json.array()) {
    std::string out;
    for (std::size_t i = 0; i < arr->items.size(); ++i) {
      auto member = avro_type(arr->items[i], ns, depth + 1);
      if (!member) return std::nullopt;
      if (i) out += '|';
      out += *member;
    }
    return out;
  }
  if (!json.object()) return std::nullopt;
  const Json* type = json.get("type");
  if (!type) return std::nullopt;
  std::optional<std::string> out;
  if (const auto* t = type->string()) {
    if (*t == "map" || *t == "array") {
      const Json* inner = json.get(*t == "map" ? "values" : "items");
      if (!inner) return std::nullopt;
      auto rendered = avro_type(*inner, ns, depth + 1);
      if (!rendered) return std::nullopt;
      out = fmt::format("{}<{}>", *t, *rendered);
    } else if (*t == "record" || *t == "enum" || *t == "fixed") {
      // A type defined in place is rendered by name only. The name comes from the same helper that
      // walk_avro uses, so the text matches the declaration's full name.
      auto named = avro_name(json, ns);
      if (!named) return std::nullopt;
      out = avro_fullname(named->first, named->second);
    } else {
      out = avro_type_ref(*t, ns);
    }
  } else if (type->object() || type->array()) {
    out = avro_type(*type, ns, depth + 1);
  }
  if (!out) return std::nullopt;
  // A logical type is added as a suffix and the base type stays visible: "long" with
  // "timestamp-millis" becomes "long(timestamp-millis)".
  if (const Json* logical = json.get("logicalType"); logical && logical->string())
    *out += fmt::format("({})", *logical->string());
  return out;
}

SchemaNodes extract_avro_records(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                 vesk_core::RepoId repo) {
  SchemaNodes out;
  // Byte-order marks are dropped as the JSON Schema reader drops them.
  text = contract_text::skip_leading_boms(text);
  auto root = read_json(text);
  if (!root) return out;
  std::vector<AvroDecl> decls;
  walk_avro(&*root, std::string(), std::nullopt, 0, decls);
  namespace nk = vesk_core::node_kind;
  std::vector<vesk_core::NodeId> ids;
  std::map<std::string, vesk_core::NodeId, std::less<>> seen;
  for (const auto& d : decls) {
    const std::string qname = fmt::format("message:avro:{}", d.full_name);
    const auto id = vesk_core::NodeId::from_parts("code", repo, nk::MESSAGE_TYPE, qname);
    // Pushed before the duplicate test so that ids[i] belongs to decls[i]; `parent` indexes this
    // list and would go astray if duplicates were skipped.
    ids.push_back(id);
    // The first declaration of a full name wins; later ones add no node, edge or count.
    if (!seen.emplace(d.full_name, id).second) continue;
    vesk_core::Node node{id, repo, vesk_core::Confidence::Strong, {}};
    node.cells.push_back(position_cell(path, d.start_line, d.end_line));
    const std::string extra = d.ns.empty() ? std::string()
                                           : ",\"namespace\":\"" + vesk_core::json::escape(d.ns) + "\"";
    node.cells.push_back(vesk_core::Cell{
        vesk_core::cell_type::ORIGIN,
        vesk_core::CellPayload::json(fmt::format("{{\"provenance\":\"contract\",\"source\":\"avro\",\"decl\":\"{}\"{}}}",
                                                 d.kind, extra))});
    if (d.fields) {
      std::vector<std::string> fields;
      fields.reserve(d.fields->size());
      for (const auto& f : *d.fields) fields.push_back(avro_field_json(f));
      node.cells.push_back(schema_fields_cell("avro", fields, {}, d.truncated, "fields", &d.cut));
      ++out.field_cells;
      out.field_count += d.fields->size();
    }
    out.nodes.push_back(std::move(node));
    vesk_core::NodeId parent = module;
    if (d.parent) {
      // A parent is appended before its children are walked, so its id is already in the list.
      // Top-level types keep the module as navigation parent and get no edge here.
      parent = ids[*d.parent];
      out.edges.push_back(
          vesk_core::Edge{parent, id, vesk_core::edge_category::DEFINES, vesk_core::Confidence::Strong, {}});
    }
    out.nav.record(id, d.name, qname, nk::MESSAGE_TYPE, parent);
    ++(d.kind == "enum" ? out.enums : d.kind == "fixed" ? out.fixed : out.records);
  }
  if (!out.nodes.empty()) out.module_cells.push_back(module_cell(path, text));
  return out;
}

}  // namespace vesk_code_extractors::schemas
