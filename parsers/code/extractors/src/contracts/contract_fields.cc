// The body field walker. Every step costs budget, every section is capped,
// reference chains are cut at eight hops and cycles at the first repeat, so a
// hostile document costs a bounded amount of work per operation.
#include "vesk/code_extractors/contracts/contract_fields.h"

#include <algorithm>
#include <unordered_set>

#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::contracts {

namespace {

// Maps with fewer entries than this are scanned directly, since building a hash index for them
// would cost more than it saves.
constexpr std::size_t INDEX_FROM = 16;
constexpr unsigned MAX_REF_HOPS = 8;

bool nonempty_map(const YNode& n) { return n.is_map() && !n.map.empty(); }

bool scalar_is(const YNode* n, std::string_view text) { return n && n->is_scalar() && n->text == text; }

int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns one segment of a reference into the key it names. Percent escapes are decoded first and
// the tilde escapes second, so %7E1 becomes ~1 and then a slash.
std::string pointer_segment(std::string_view seg) {
  std::string s(seg);
  if (seg.find('%') != std::string_view::npos) {
    std::string dec;
    for (std::size_t i = 0; i < seg.size(); ++i) {
      if (seg[i] == '%' && i + 2 < seg.size() && hex_val(seg[i + 1]) >= 0 && hex_val(seg[i + 2]) >= 0) {
        dec.push_back(static_cast<char>(hex_val(seg[i + 1]) * 16 + hex_val(seg[i + 2])));
        i += 2;
      } else {
        dec.push_back(seg[i]);
      }
    }
    // Decoded bytes that are not valid UTF-8 are dropped and the segment keeps its literal percent
    // signs, so the key stays valid text.
    if (vesk_core::json::is_valid_utf8(dec)) s = std::move(dec);
  }
  auto replace_all = [](std::string& t, std::string_view from, std::string_view to) {
    std::string out;
    for (std::size_t i = 0; i < t.size();) {
      if (t.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
      } else {
        out.push_back(t[i++]);
      }
    }
    t = std::move(out);
  };
  // The order matters: ~01 must end as ~1. Replacing ~0 first would turn it into ~1 and the second
  // pass would then make it a slash.
  replace_all(s, "~1", "/");
  replace_all(s, "~0", "~");
  return s;
}

// Reads a decimal list position. One leading plus and leading zeros are accepted; an empty text or
// any other character gives nullopt.
std::optional<std::size_t> list_index(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::size_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Checked before multiplying, so that v * 10 + 9 still fits in size_t; a longer number is
    // refused instead of wrapping round to a small valid index.
    if (v > (SIZE_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::size_t>(c - '0');
  }
  return v;
}

// An explicit type decides first, alone or inside a type list. Bare items count as an array only
// when type is absent or is itself a map, so a scalar type such as object wins over items.
bool is_array(const YNode& n) {
  if (!n.is_map()) return false;
  const YNode* type = n.get("type");
  if (scalar_is(type, "array")) return true;
  if (type && type->is_list())
    for (const YNode& t : type->list)
      if (scalar_is(&t, "array")) return true;
  return n.get("items") && (!type || type->is_map());
}

// Tells whether any reference just followed is already being expanded further up. The comparison
// is by reference text, so it relies on both sides storing the text unchanged, as deref does.
bool on_stack(const std::vector<std::string>& stack, const std::vector<std::string>& visited) {
  for (const auto& v : visited)
    if (std::find(stack.begin(), stack.end(), v) != stack.end()) return true;
  return false;
}

std::string last_segment(std::string_view ref) {
  std::size_t s = ref.rfind('/');
  return std::string(s == std::string_view::npos ? ref : ref.substr(s + 1));
}

}  // namespace

// Finds a key in a map, building a hash index the first time a large map is asked for. The index
// is keyed by node address and stores pointers to the values, so the tree must not move or change
// while this object is in use.
const YNode* FieldCx::lookup(const YNode& map, std::string_view key) {
  if (!map.is_map()) return nullptr;
  if (map.map.size() < INDEX_FROM) return map.get(key);
  auto [it, fresh] = index_.try_emplace(&map);
  if (fresh) {
    it->second.reserve(map.map.size());
    // try_emplace keeps the first of duplicate keys, which matches what YNode::get returns for
    // small maps.
    for (const auto& [k, v] : map.map) it->second.try_emplace(k, &v);
  }
  auto hit = it->second.find(key);
  return hit == it->second.end() ? nullptr : hit->second;
}

// Follows a chain of $ref and returns either the node at its end or, when a link can't be
// resolved, that link's text. Each resolved link is appended to visited, which callers compare
// with the stack to detect recursion. A node that isn't a map, or has no scalar $ref, is returned
// as it is.
Deref FieldCx::deref(const YNode& node, std::vector<std::string>& visited) {
  const YNode* cur = &node;
  unsigned hops = 0;
  while (true) {
    if (!nonempty_map(*cur)) return cur;
    ++hops;
    const YNode* ref = cur->get("$ref");
    if (!ref || !ref->is_scalar()) return cur;
    std::string_view r = trim_space(ref->text);
    const YNode* target = nullptr;
    if (r == "#") {
      target = root;
    } else if (r.starts_with("#/")) {
      target = root;
      std::string_view rest = r.substr(2);
      while (target) {
        std::size_t slash = rest.find('/');
        std::string seg = pointer_segment(rest.substr(0, slash));
        if (target->is_map()) target = lookup(*target, seg);
        else if (target->is_list()) {
          auto i = list_index(seg);
          target = i && *i < target->list.size() ? &target->list[*i] : nullptr;
        } else target = nullptr;
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
      }
    }
    if (!target) {
      ++refs_external;
      return ref->text;
    }
    ++refs_resolved;
    visited.push_back(ref->text);
    cur = target;
    // After the eighth link, a target that is itself a reference is reported by its text instead
    // of being followed. This also ends a reference that points to itself, since the loop has no
    // other check for that.
    if (hops == MAX_REF_HOPS && cur->is_map()) {
      const YNode* next = cur->get("$ref");
      if (next && next->is_scalar()) {
        ++refs_external;
        return next->text;
      }
    }
  }
}

// Finds the schema of a body or parameter node. The result has three forms: the reference text
// when the node can't be resolved, a pointer into the tree when a schema exists, and monostate
// when there is none. A non-empty content map takes precedence, and the node's own schema key is
// then not consulted.
BodySchema FieldCx::body_schema(const YNode& node) {
  std::vector<std::string> visited;
  Deref d = deref(node, visited);
  if (auto* s = std::get_if<std::string>(&d)) return *s;
  const YNode& n = *std::get<const YNode*>(d);
  const YNode* content = n.get("content");
  if (content && nonempty_map(*content)) {
    const YNode* picked = nullptr;
    for (const auto& [k, v] : content->map)
      if (k == "application/json") {
        picked = &v;
        break;
      }
    // The choice falls from exactly application/json to the first key containing json, such as
    // application/problem+json, and then to the first entry, so the result follows document order.
    if (!picked)
      for (const auto& [k, v] : content->map)
        if (k.find("json") != std::string::npos) {
          picked = &v;
          break;
        }
    if (!picked) picked = &content->map.front().second;
    const YNode* schema = picked->get("schema");
    if (schema) return schema;
    return std::monostate{};
  }
  if (const YNode* schema = n.get("schema")) return schema;
  return std::monostate{};
}

void FieldCx::push(std::vector<Field>& out, std::string name, std::string type, bool required) {
  // A full section sets truncated as well as dropping the field; the loops in member and
  // example_member stop on that flag.
  if (out.size() >= MAX_SECTION_FIELDS) {
    truncated = true;
    return;
  }
  out.push_back(Field{std::move(name), std::move(type), required});
}

// Collects the fields of one named section. Sections that yield no fields are left out, and the
// first section stored under a name wins.
void FieldCx::section(Sections& out, std::string name, const BodySchema& schema) {
  std::vector<Field> fields;
  if (std::holds_alternative<std::monostate>(schema)) return;
  if (auto* s = std::get_if<std::string>(&schema)) fields.push_back(Field{"$ref", *s, false});
  else member(*std::get<const YNode*>(schema), "", false, 0, fields);
  if (fields.empty()) return;
  for (const auto& [n, f] : out)
    if (n == name) return;
  out.emplace_back(std::move(name), std::move(fields));
}

// Adds the row for one schema node and then descends into its properties. A root object adds no
// row of its own, while a root of another type is listed as $. The path grows by .name for a
// property and [] for an array, so an array of strings called tags becomes tags[] with type
// string.
void FieldCx::member(const YNode& node, std::string path, bool required, unsigned depth, std::vector<Field>& out) {
  if (budget == 0) {
    truncated = true;
    return;
  }
  --budget;
  std::vector<std::string> visited;
  Deref d = deref(node, visited);
  if (auto* s = std::get_if<std::string>(&d)) {
    push(out, path.empty() ? "$ref" : path, *s, required);
    return;
  }
  const YNode* n = std::get<const YNode*>(d);
  // Peels at most four array layers; a fifth is listed with its own type name. References met on
  // the way go into the same visited list, so a cycle running through array items is caught too.
  for (int level = 0; level < 4 && is_array(*n); ++level) {
    path += "[]";
    const YNode* items = n->get("items");
    if (!items) {
      push(out, path, "any", required);
      return;
    }
    Deref e = deref(*items, visited);
    if (auto* s = std::get_if<std::string>(&e)) {
      push(out, path, *s, required);
      return;
    }
    n = std::get<const YNode*>(e);
  }
  const bool obj = is_object(*n);
  if (!(obj && path.empty())) push(out, path.empty() ? "$" : path, type_name(*n, 0), required);
  // The row is already stored here, so depth limits expansion and not listing: a.b.c.d, at depth
  // 4, is still shown but its properties are not.
  if (!obj || depth >= 4) return;
  // A recursive type ends here with its row kept. If Node has a property next that refers to Node,
  // the output holds next as object and goes no deeper.
  if (on_stack(stack, visited)) return;
  const std::size_t former = stack.size();
  stack.insert(stack.end(), visited.begin(), visited.end());
  std::vector<std::pair<std::string_view, const YNode*>> props;
  std::vector<std::string> required_names, unresolved;
  gather(*n, props, required_names, unresolved, 0);
  // Parts of allOf that couldn't be resolved still leave a trace, as a row such as owner.$ref
  // whose type is the reference text.
  for (const auto& ref : unresolved) push(out, path.empty() ? "$ref" : path + ".$ref", ref, false);
  // The set holds views into required_names, which must therefore stay unchanged until the loop
  // below is done. Names come from all gathered parts, so one allOf part can mark a property that
  // another part defines.
  const std::unordered_set<std::string_view> req(required_names.begin(), required_names.end());
  for (const auto& [name, value] : props) {
    if (truncated) break;
    member(*value, path.empty() ? std::string(name) : path + "." + std::string(name), req.contains(name), depth + 1,
           out);
  }
  // Restoring the former size lets a sibling property use the same reference again; only ancestors
  // count as a cycle.
  stack.resize(former);
}

// Merges a node's own properties and those of its allOf parts into one list. The node's own come
// first and the first definition of a name wins, so a part can't replace them.
void FieldCx::gather(const YNode& node, std::vector<std::pair<std::string_view, const YNode*>>& props,
                     std::vector<std::string>& required, std::vector<std::string>& unresolved, unsigned depth) {
  if (budget == 0) {
    truncated = true;
    return;
  }
  --budget;
  if (!node.is_map()) return;
  if (const YNode* p = node.get("properties"); p && p->is_map()) {
    std::unordered_set<std::string_view> seen;
    for (const auto& [name, _] : props) seen.insert(name);
    for (const auto& [name, value] : p->map)
      if (seen.insert(name).second) props.emplace_back(name, &value);
  }
  if (const YNode* r = node.get("required"); r && r->is_list())
    for (const YNode& item : r->list)
      if (item.is_scalar()) required.push_back(item.text);
  // Properties and required names were read above, so a part nested at depth 4 still contributes
  // them; just its own allOf is ignored.
  if (depth > 3) return;
  const YNode* all = node.get("allOf");
  if (!all || !all->is_list()) return;
  for (const YNode& item : all->list) {
    std::vector<std::string> visited;
    Deref d = deref(item, visited);
    if (auto* s = std::get_if<std::string>(&d)) {
      unresolved.push_back(*s);
      continue;
    }
    if (on_stack(stack, visited)) continue;
    const std::size_t former = stack.size();
    // The references leading to this part stay on the stack while it is gathered, so a schema that
    // includes itself through allOf is skipped on the second meeting.
    stack.insert(stack.end(), visited.begin(), visited.end());
    gather(*std::get<const YNode*>(d), props, required, unresolved, depth + 1);
    stack.resize(former);
  }
}

std::vector<Field> FieldCx::example(const YNode& value) {
  std::vector<Field> out;
  example_member({&value}, "", 0, out);
  return out;
}

// Infers fields from sample values. All samples found at one path are handled together, so for
// items holding [{"id":1},{"name":"x"}] the rows are items[] as object, items[].id as integer and
// items[].name as string.
void FieldCx::example_member(const std::vector<const YNode*>& given, std::string path, unsigned depth,
                             std::vector<Field>& out) {
  if (budget == 0) {
    truncated = true;
    return;
  }
  --budget;
  if (given.empty()) {
    push(out, path, "any", false);
    return;
  }
  std::vector<const YNode*> samples = given;
  for (int level = 0; level < 4 && samples.front()->is_list(); ++level) {
    path += "[]";
    std::vector<const YNode*> items;
    for (const YNode* s : samples)
      if (s->is_list())
        for (const YNode& item : s->list) items.push_back(&item);
    if (items.empty()) {
      push(out, path, "any", false);
      return;
    }
    samples = std::move(items);
  }
  const YNode& first = *samples.front();
  if (first.is_map()) {
    if (!path.empty()) push(out, path, "object", false);
  } else {
    // The first sample alone sets the type, so [1,"a"] is listed as integer. Samples prove nothing
    // about required fields, hence the false.
    push(out, path.empty() ? "$" : path, first.is_list() ? "array" : std::string(first.kind), false);
  }
  if (!first.is_map() || depth > 3) return;
  // Keys are the union over all map samples, in order of first appearance, which keeps the output
  // order stable.
  std::vector<std::string_view> keys;
  std::unordered_set<std::string_view> seen;
  for (const YNode* s : samples)
    if (s->is_map())
      for (const auto& [k, _] : s->map)
        if (seen.insert(k).second) keys.push_back(k);
  for (std::string_view key : keys) {
    if (truncated) break;
    std::vector<const YNode*> values;
    for (const YNode* s : samples)
      if (const YNode* v = s->is_map() ? lookup(*s, key) : nullptr) values.push_back(v);
    example_member(values, path.empty() ? std::string(key) : path + "." + std::string(key), depth + 1, out);
  }
}

// Decides whether a schema has members to expand. A scalar type other than object, or a type list
// without it, settles the matter even if properties exist; the structural keys count only when
// type is absent or is a map.
bool is_object(const YNode& n) {
  if (!nonempty_map(n)) return false;
  const YNode* type = n.get("type");
  if (scalar_is(type, "object")) return true;
  if (type && type->is_list()) {
    for (const YNode& t : type->list)
      if (scalar_is(&t, "object")) return true;
    return false;
  }
  if (type && !type->is_map()) return false;
  return n.get("properties") || n.get("allOf") || n.get("additionalProperties");
}

// Builds a short type text. A string with format date-time and nullable true becomes
// string(date-time)|null, and the type list [string, null] becomes string|null.
std::string type_name(const YNode& n, unsigned depth) {
  if (!nonempty_map(n)) return "any";
  const YNode* type = n.get("type");
  if (!type && !n.get("properties")) {
    for (std::string_view alt_key : {"oneOf", "anyOf"}) {
      const YNode* alts = n.get(alt_key);
      if (!alts || !alts->is_list()) continue;
      std::string out = std::string(alt_key) + "<";
      for (std::size_t i = 0; i < alts->list.size(); ++i) {
        const YNode& a = alts->list[i];
        if (i) out += "|";
        const YNode* ref = a.get("$ref");
        // References are named by their last segment and not followed, so a union of Cat and a
        // string reads oneOf<Cat|string> and can't loop. Unions nested in unions are spelled out
        // to a depth of two, after which alternatives without a reference read any.
        if (ref && ref->is_scalar()) out += last_segment(ref->text);
        else out += depth < 2 ? type_name(a, depth + 1) : "any";
      }
      return out + ">";
    }
  }
  std::string base;
  if (type && type->is_scalar() && !type->text.empty()) {
    base = type->text;
  } else if (type && type->is_list()) {
    for (const YNode& t : type->list)
      if (t.is_scalar()) base += (base.empty() ? "" : "|") + t.text;
  }
  if (base.empty()) base = is_object(n) ? "object" : n.get("items") ? "array" : "any";
  if (const YNode* f = n.get("format"); f && f->is_scalar() && !f->text.empty()) base += "(" + f->text + ")";
  if (scalar_is(n.get("nullable"), "true")) base += "|null";
  return base;
}

// Serializes the sections as one JSON object and attaches it to the last node in rec, so it must
// run before another node is appended. The required and truncated keys are written only when true.
// Without sections or nodes, rec and its counters stay untouched.
void attach_fields(ContractNodes& rec, std::string_view format, const Sections& sections, bool truncated) {
  if (sections.empty() || rec.nodes.empty()) return;
  std::string out = "{\"format\":" + json_str(format);
  std::uint64_t total = 0;
  for (const auto& [name, fields] : sections) {
    out += "," + json_str(name) + ":[";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) out.push_back(',');
      out += "{\"name\":" + json_str(fields[i].name) + ",\"type\":" + json_str(fields[i].type);
      if (fields[i].required) out += ",\"required\":true";
      out.push_back('}');
    }
    out.push_back(']');
    total += fields.size();
  }
  if (truncated) out += ",\"truncated\":true";
  out.push_back('}');
  rec.nodes.back().cells.push_back(
      vesk_core::Cell{vesk_core::cell_type::SCHEMA_FIELDS, vesk_core::CellPayload::json(std::move(out))});
  ++rec.ops_with_fields;
  rec.fields += total;
}

}  // namespace vesk_code_extractors::contracts
