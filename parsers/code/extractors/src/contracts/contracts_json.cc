// OpenAPI and Swagger documents written in JSON. The document is read once as
// a tree; operations are put back into document order, and given lines, from
// the positions of the text's member-name tokens, gathered in one pass.
#include <algorithm>

#include "vesk/code_extractors/contracts/contract_fields.h"
#include <unordered_map>

#include "vesk/code_extractors/contracts/contracts.h"
#include "contracts/leading_boms.h"
#include "vesk/core/json.h"

namespace vesk_code_extractors::contracts {

namespace {

// Every member name of the text (a string token followed by ':'), as written
// between its quotes, with the offsets of its opening quotes in text order.
struct KeyTokens {
  // The names are views into the text, which must outlive this object. The offsets of each name
  // are ascending because the text is read from left to right, and find() needs that order for its
  // binary search.
  std::unordered_map<std::string_view, std::vector<std::size_t>> at;
  std::size_t size = 0;

  explicit KeyTokens(std::string_view text) : size(text.size()) {
    std::size_t i = 0;
    while (i < text.size()) {
      if (text[i] != '"') {
        ++i;
        continue;
      }
      // A backslash skips two characters, so an escaped quote does not end the string. The skip
      // can carry j past the end, hence the test for >= below, which also stops at an unterminated
      // string.
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      if (j >= text.size()) break;
      std::size_t k = j + 1;
      while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\n' || text[k] == '\r')) ++k;
      // The colon tells a member name from a string value: in {"a": "b"} the name a is recorded at
      // offset 1 and b is not recorded.
      if (k < text.size() && text[k] == ':') at[text.substr(i + 1, j - i - 1)].push_back(i);
      i = j + 1;
    }
  }
  // The first occurrence of the member name at or after `from`.
  std::optional<std::size_t> find(std::string_view name, std::size_t from) const {
    if (from >= size) return std::nullopt;
    // The tree holds decoded names while the index holds them as written, so the name is escaped
    // again before the lookup. A name the text spells with other escapes is not found and has no
    // position.
    auto it = at.find(vesk_core::json::escape(name));
    if (it == at.end()) return std::nullopt;
    auto p = std::lower_bound(it->second.begin(), it->second.end(), from);
    if (p == it->second.end()) return std::nullopt;
    return *p;
  }
};

struct LineIndex {
  std::vector<std::size_t> breaks;
  explicit LineIndex(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') breaks.push_back(i);
  }
  std::uint32_t line(std::size_t pos) const {
    return static_cast<std::uint32_t>(std::lower_bound(breaks.begin(), breaks.end(), pos) - breaks.begin());
  }
};

// A member of the tree with its place in the text. `end` is where the next located member starts,
// or the end of the text. `key` and `value` point into the tree, which must outlive this.
struct Located {
  std::optional<std::size_t> pos;
  std::size_t end = 0;
  std::string_view key;
  const YNode* value = nullptr;
};

// The members `keep` accepts, one per name (its last value), in text order.
template <class Keep>
std::vector<Located> located(const KeyTokens& keys, std::size_t from, const YNode& object, Keep keep) {
  std::vector<Located> out;
  std::unordered_map<std::string_view, std::size_t> seen;
  for (const auto& [name, value] : object.map) {
    if (!keep(name, value)) continue;
    // A repeated name keeps its first slot and position but takes the later value. Values that
    // `keep` rejects were skipped before this, so they cannot replace an accepted one.
    if (auto s = seen.find(name); s != seen.end()) {
      out[s->second].value = &value;
      continue;
    }
    seen.emplace(name, out.size());
    // The position is the first occurrence from `from` onward, wherever it is nested. It can
    // therefore lie beyond the object searched, which is why callers compare it with the parent's
    // `end`.
    out.push_back(Located{keys.find(name, from), 0, name, &value});
  }
  // Members without a position go last, ordered by name, so the result is the same on every run.
  std::stable_sort(out.begin(), out.end(), [](const Located& a, const Located& b) {
    const std::size_t pa = a.pos.value_or(SIZE_MAX), pb = b.pos.value_or(SIZE_MAX);
    return pa != pb ? pa < pb : a.key < b.key;
  });
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i].end = i + 1 < out.size() && out[i + 1].pos ? *out[i + 1].pos : keys.size;
  return out;
}

// Takes the last of repeated names, in line with located(), and returns null for a node that is
// not a map, so callers can chain lookups without testing the kind.
const YNode* last_member(const YNode& object, std::string_view key) {
  const YNode* found = nullptr;
  if (object.is_map())
    for (const auto& [k, v] : object.map)
      if (k == key) found = &v;
  return found;
}

// Matches the method without regard to case. The result views the static table, not `name`, so it
// stays valid after `name` is gone. The longest method has 7 letters, so longer names are refused
// before any copying.
std::optional<std::string_view> http_word(std::string_view name) {
  static constexpr std::string_view METHODS[] = {"get", "put", "post", "head", "patch", "trace", "delete", "options"};
  if (name.size() > 7) return std::nullopt;
  std::string low;
  for (char c : name) low.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  for (std::string_view m : METHODS)
    if (low == m) return m;
  return std::nullopt;
}

std::vector<Op> json_openapi_ops(const KeyTokens& keys, const YNode& root, const LineIndex& lines) {
  std::vector<Op> ops;
  if (!last_member(root, "openapi") && !last_member(root, "swagger")) return ops;
  const YNode* paths = last_member(root, "paths");
  if (!paths || !paths->is_map()) return ops;
  std::string base;
  const YNode* servers = last_member(root, "servers");
  const YNode* first_url = servers && servers->is_list() && !servers->list.empty()
                               ? last_member(servers->list.front(), "url")
                               : nullptr;
  // The first server's url gives the base path. basePath is consulted when that url is missing or
  // not a string, and without either the base stays empty.
  if (first_url && first_url->is_scalar() && first_url->kind == "string") {
    base = fold_server_base(first_url->text);
  } else if (const YNode* bp = last_member(root, "basePath"); bp && bp->is_scalar() && bp->kind == "string") {
    base = fold_server_base(bp->text);
  }
  const std::size_t paths_from = keys.find("paths", 0).value_or(0);
  auto path_rows = located(keys, paths_from, *paths, [](std::string_view name, const YNode& v) {
    return name.starts_with('/') && v.is_map();
  });
  for (const Located& path : path_rows) {
    // When the path has no position, the search starts at the end of the text, so its methods get
    // none either instead of borrowing one from an unrelated path.
    auto methods = located(keys, path.pos.value_or(keys.size), *path.value,
                           [](std::string_view name, const YNode&) { return http_word(name).has_value(); });
    for (const Located& m : methods) {
      if (ops.size() >= MAX_CONTRACT_OPS) return ops;
      std::string method(*http_word(m.key));
      // The subtraction relies on http_word returning lower-case ASCII letters.
      for (char& c : method) c = static_cast<char>(c - 'a' + 'A');
      std::optional<std::string> id;
      if (const YNode* oid = last_member(*m.value, "operationId");
          oid && oid->is_scalar() && oid->kind == "string" && !oid->text.empty())
        id = oid->text;
      std::uint32_t line = 0;
      // A method position counts only before the next path begins. If this path ends at 90 and the
      // first "get" is found at 120, that token belongs elsewhere, so the path's own line is used;
      // with no path position the line is 0.
      if (m.pos && *m.pos < path.end) line = lines.line(*m.pos);
      else if (path.pos) line = lines.line(*path.pos);
      ops.push_back(Op{std::move(method), join_path(base, path.key), std::string(path.key), std::move(id), line});
    }
  }
  return ops;
}

std::vector<ChannelOp> json_asyncapi_ops(const KeyTokens& keys, const YNode& root, const LineIndex& lines) {
  std::vector<ChannelOp> ops;
  const YNode* version = last_member(root, "asyncapi");
  if (!version || !version->is_scalar() || version->kind != "string") return ops;
  const YNode* channels = last_member(root, "channels");
  // A channels member that is not a map is treated as absent. Version 3 operations can still be
  // read from their references, whereas version 2 has nothing to read.
  if (channels && !channels->is_map()) channels = nullptr;
  auto is_map = [](std::string_view, const YNode& v) { return v.is_map(); };
  if (version->text.substr(0, version->text.find('.')) == "3") {
    const YNode* operations = last_member(root, "operations");
    if (!operations || !operations->is_map()) return ops;
    for (const Located& op : located(keys, keys.find("operations", 0).value_or(0), *operations, is_map)) {
      const YNode* action = last_member(*op.value, "action");
      if (!action || action->kind != "string" || (action->text != "send" && action->text != "receive")) continue;
      const YNode* channel = last_member(*op.value, "channel");
      const YNode* ref = channel ? last_member(*channel, "$ref") : nullptr;
      if (!ref || ref->kind != "string") continue;
      auto name = v3_channel_ref(ref->text);
      if (!name) continue;
      // The address starts as the channel's key, as in the YAML scan. A non-empty string address
      // replaces it, a null or empty one drops the operation, and a value of another kind leaves
      // the key in place.
      std::string address = *name;
      if (const YNode* entry = channels ? last_member(*channels, *name) : nullptr)
        if (const YNode* a = last_member(*entry, "address")) {
          if (a->is_null() || (a->kind == "string" && a->text.empty())) continue;
          if (a->kind == "string") address = a->text;
        }
      ops.push_back(ChannelOp{std::move(address), std::string(op.key),
                              action->text == "send" ? "publish" : "subscribe", op.pos ? lines.line(*op.pos) : 0});
    }
    return ops;
  }
  if (!channels) return ops;
  for (const Located& ch : located(keys, keys.find("channels", 0).value_or(0), *channels, is_map)) {
    auto pick = [](std::string_view name, const YNode& v) {
      return (name == "publish" || name == "subscribe") && v.is_map();
    };
    for (const Located& op : located(keys, ch.pos.value_or(keys.size), *ch.value, pick)) {
      std::optional<std::string> id;
      if (const YNode* oid = last_member(*op.value, "operationId");
          oid && oid->kind == "string" && !oid->text.empty())
        id = oid->text;
      std::uint32_t line = 0;
      // As with OpenAPI methods, a token at or beyond the next channel is not trusted, and the
      // channel's line is used instead.
      if (op.pos && *op.pos < ch.end) line = lines.line(*op.pos);
      else if (ch.pos) line = lines.line(*ch.pos);
      ops.push_back(ChannelOp{std::string(ch.key), std::move(id), op.key == "publish" ? "publish" : "subscribe", line});
    }
  }
  return ops;
}

}  // namespace

ContractNodes extract_json_contract(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                    vesk_core::RepoId repo) {
  ContractNodes rec;
  const auto kind = sniff_json_contract(text);
  if (!kind) return rec;
  // Only the parser gets the text without its leading byte order marks. The key and line indexes
  // are both built on the full text, so their offsets agree with each other.
  const std::string_view body = contract_text::skip_leading_boms(text);
  std::optional<YNode> tree = read_json(body);
  if (!tree || !tree->is_map()) return rec;
  rec.feature = speckit_feature(path);
  rec.kind = kind;
  if (*kind == ContractKind::OpenApi) {
    const KeyTokens keys(text);
    const LineIndex lines(text);
    std::vector<Op> ops = json_openapi_ops(keys, *tree, lines);
    // Passing no tree when there are no operations spares the emitter from preparing field
    // extraction.
    const YNode* bodies = ops.empty() ? nullptr : &*tree;
    emit_openapi(rec, std::move(ops), bodies, path, module, repo);
  } else if (*kind == ContractKind::AsyncApi) {
    const KeyTokens keys(text);
    const LineIndex lines(text);
    std::vector<ChannelOp> ops = json_asyncapi_ops(keys, *tree, lines);
    // emit_asyncapi does not remove duplicates itself. The YAML path does this inside
    // scan_asyncapi, so the JSON path has to do it here.
    dedup_channel_ops(ops);
    const YNode* bodies = ops.empty() ? nullptr : &*tree;
    emit_asyncapi(rec, std::move(ops), bodies, path, module, repo);
  } else if (*kind == ContractKind::Pact) {
    pact_interactions(rec, text, *tree, path, module, repo);
  }
  return rec;
}

}  // namespace vesk_code_extractors::contracts
