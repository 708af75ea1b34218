// AsyncAPI channel operations in YAML, found by scanning lines: version 2
// publish and subscribe blocks under channels, version 3 operations that
// point to channels by reference.
#include <fmt/format.h>

#include <set>

#include "vesk/code_domain/local_module_index.h"
#include "vesk/code_extractors/contracts/contract_fields.h"
#include "vesk/code_extractors/contracts/contracts.h"
#include "vesk/core/json.h"

namespace vesk_code_extractors::contracts {

namespace {

// The offset comes from subtracting pointers, so it relies on trim_space returning a view into the
// same line. A tab counts as one column. A blank line yields its full length, which is not a real
// indentation, so the callers here test skip_line first.
std::size_t ind(std::string_view line) {
  std::string_view t = trim_space(line);
  return t.empty() ? line.size() : static_cast<std::size_t>(t.data() - line.data());
}

bool skip_line(std::string_view line) {
  std::string_view t = trim_space(line);
  return t.empty() || t[0] == '#';
}

// The indentation of the first significant line after `at`, when indented.
std::optional<std::size_t> block_level(const std::vector<std::string_view>& lines, std::size_t at) {
  for (std::size_t i = at + 1; i < lines.size(); ++i)
    if (!skip_line(lines[i])) {
      std::size_t n = ind(lines[i]);
      // An unindented line means the key at `at` has no block under it, as when "channels:" is
      // followed directly by "info:". The scanners then return no operations.
      return n == 0 ? std::nullopt : std::optional(n);
    }
  return std::nullopt;
}

// Compares the whole major part, so "3.0.0" and a bare "3" match while "30.1" does not.
bool is_v3(std::string_view version) {
  return version.substr(0, version.find('.')) == "3";
}

// Walks the channels block with three states. Looking waits for a publish or subscribe key, After
// has just seen one and takes the next deeper line as the indentation of its fields, and In reads
// the fields at that indentation. The state falls back to Looking once a line is no deeper than
// the operation key.
std::vector<ChannelOp> scan_v2(const std::vector<std::string_view>& lines) {
  std::vector<ChannelOp> ops;
  auto key_line = top_level_block(lines, "channels");
  if (!key_line) return ops;
  auto level = block_level(lines, *key_line);
  if (!level) return ops;
  const std::size_t c = *level;
  std::optional<std::string> channel;
  std::size_t op_key = 0;  // 0: none yet (lines inside the block are indented)
  std::optional<std::size_t> last_op;
  enum { Looking, After, In } state = Looking;
  std::size_t field = 0;
  for (std::size_t n = *key_line + 1; n < lines.size(); ++n) {
    if (skip_line(lines[n])) continue;
    const std::size_t i = ind(lines[n]);
    if (i == 0) break;
    // This must come before the checks below. A sibling operation, a new channel or a shallower
    // line closes the current operation, and in Looking the same line can then open the next one.
    if (last_op && i <= *last_op) state = Looking;
    if (i < c) continue;
    auto kv = split_key(lines[n]);
    if (i == c) {
      // A line at channel level without a usable key clears the channel, so the lines nested under
      // it are passed over instead of being credited to the previous channel.
      channel = kv && !kv->first.empty() ? std::optional(std::string(kv->first)) : std::nullopt;
      op_key = 0;
      continue;
    }
    if (state == Looking) {
      if (!channel) continue;
      // The first line under a channel fixes the indentation of its operation keys. With the
      // channel at 2 and "parameters:" at 4, a parameter named "publish" at 6 is ignored because
      // it is not at 4.
      if (op_key != 0 && i != op_key) continue;
      op_key = i;
      // An operation counts only when nothing follows its key on the line, so its fields are
      // expected on the deeper lines below.
      if (kv && (kv->first == "publish" || kv->first == "subscribe") && kv->second.empty()) {
        if (ops.size() >= MAX_CONTRACT_OPS) break;
        // The action is a string literal rather than a view of the key, so it stays valid after
        // the text is gone. The line is the zero-based index into `lines`.
        ops.push_back(ChannelOp{*channel, std::nullopt, kv->first == "publish" ? "publish" : "subscribe",
                                static_cast<std::uint32_t>(n)});
        last_op = i;
        state = After;
      }
      continue;
    }
    if (state == After) {
      field = i;
      state = In;
    }
    // Deeper lines belong to nested objects such as the message, and an operationId found there
    // must not be taken for the operation's own.
    if (i != field) continue;
    // The first non-empty operationId wins, and a later duplicate at the same level does not
    // replace it.
    if (kv && kv->first == "operationId" && !ops.back().operation_id)
      if (std::string_view v = value_of(lines[n]); !v.empty()) ops.back().operation_id = std::string(v);
  }
  return ops;
}

// Reads the channels block into a table first and then walks the operations, so the two blocks can
// appear in the text in either order.
std::vector<ChannelOp> scan_v3(const std::vector<std::string_view>& lines) {
  std::vector<ChannelOp> ops;
  auto key_line = top_level_block(lines, "operations");
  if (!key_line) return ops;
  auto level = block_level(lines, *key_line);
  if (!level) return ops;
  const std::size_t o = *level;
  // Channel table: key and address (absent when written empty, ~ or null).
  std::vector<std::pair<std::string, std::optional<std::string>>> table;
  if (auto ch = top_level_block(lines, "channels"))
    if (auto cl = block_level(lines, *ch)) {
      std::optional<std::string> current;
      std::size_t field = 0;  // 0: none yet
      for (std::size_t n = *ch + 1; n < lines.size(); ++n) {
        if (skip_line(lines[n])) continue;
        const std::size_t i = ind(lines[n]);
        if (i == 0) break;
        if (i < *cl) continue;
        auto kv = split_key(lines[n]);
        if (i == *cl) {
          current = kv ? std::optional(std::string(kv->first)) : std::nullopt;
          field = 0;
          continue;
        }
        if (!current) continue;
        // The first line under a channel sets the level of its direct fields. An "address" nested
        // deeper, for example as a property name in a message schema, is therefore not mistaken
        // for the channel's address.
        if (field == 0) field = i;
        if (i != field) continue;
        if (kv && kv->first == "address") {
          std::string_view v = value_of(lines[n]);
          // A channel that has no address line gets no entry here, which differs from an entry
          // holding no address: flush falls back to the channel's key in the first case and drops
          // the operation in the second.
          table.emplace_back(*current,
                             v.empty() || v == "~" || v == "null" ? std::nullopt : std::optional(std::string(v)));
        }
      }
    }
  // The operation being read, held back because its channel and action may come in either order.
  // `field` is the indentation of its direct fields, unset until the first keyed line under it.
  struct Pending {
    std::string key;
    std::uint32_t line;
    std::optional<std::string> ref;
    std::optional<std::string_view> action;
    std::optional<std::size_t> field;
  };
  std::optional<Pending> cur;
  std::size_t channel_block = 0;  // 0: not inside a channel block
  // Finishes the pending operation, and drops it when the action or channel reference is missing.
  // A reference to "userSignedUp" whose table address is "user/signedup" gives the channel
  // "user/signedup"; without a table entry the channel is "userSignedUp". The first matching entry
  // decides.
  auto flush = [&] {
    if (!cur || !cur->action || !cur->ref) return;
    std::optional<std::string> channel = *cur->ref;
    for (const auto& [key, address] : table)
      if (key == *cur->ref) {
        channel = address;
        break;
      }
    if (!channel || ops.size() >= MAX_CONTRACT_OPS) return;
    ops.push_back(ChannelOp{*channel, cur->key, *cur->action, cur->line});
  };
  for (std::size_t n = *key_line + 1; n < lines.size(); ++n) {
    if (skip_line(lines[n])) continue;
    const std::size_t i = ind(lines[n]);
    if (i == 0) break;
    // A line no deeper than the "channel:" key closes its block. This has to happen before the
    // line is read, since that same line may be the operation's "action:".
    if (channel_block != 0 && i <= channel_block) channel_block = 0;
    if (i < o) continue;
    auto kv = split_key(lines[n]);
    if (i == o) {
      // The previous operation must be written out before `cur` is replaced; otherwise only the
      // last one would survive.
      flush();
      cur = kv ? std::optional(Pending{std::string(kv->first), static_cast<std::uint32_t>(n), {}, {}, {}})
               : std::nullopt;
      channel_block = 0;
      continue;
    }
    if (!cur || !kv) continue;
    if (channel_block != 0) {
      // Inside the channel block a $ref is accepted at whatever depth it stands, and the first one
      // that names a channel is kept.
      if (kv->first == "$ref" && !cur->ref) cur->ref = v3_channel_ref(kv->second);
      continue;
    }
    if (cur->field && i != *cur->field) continue;
    cur->field = i;
    if (kv->first == "channel") {
      if (!kv->second.empty()) {
        auto inner = flow_ref(kv->second);
        // The inline form, such as {$ref: '#/channels/userSignedUp'}. A value that is not such a
        // map, or does not point to a channel, leaves the operation without a reference, and flush
        // drops it.
        cur->ref = inner ? v3_channel_ref(*inner) : std::nullopt;
      } else {
        channel_block = i;
      }
    } else if (kv->first == "action") {
      std::string_view v = value_of(lines[n]);
      // Version 3 speaks from the application's side; send and receive are mapped to the version 2
      // words so both versions yield the same actions. Another value clears the action, and the
      // operation is dropped.
      cur->action = v == "send" ? std::optional<std::string_view>("publish")
                    : v == "receive" ? std::optional<std::string_view>("subscribe")
                                     : std::nullopt;
    }
  }
  // No further operation key follows the last operation, so it is written out here.
  flush();
  return ops;
}

// The message payload sections of one channel operation.
Sections asyncapi_sections(FieldCx& cx, const YNode& root, const ChannelOp& op) {
  Sections out;
  std::vector<std::pair<std::string, Deref>> messages;
  const YNode* version = root.get("asyncapi");
  // Follows references from a node and gives null when the result is not a node. The visited list
  // starts empty for each call, so one lookup does not affect the next.
  auto resolved = [&](const YNode& n) -> const YNode* {
    std::vector<std::string> visited;
    Deref d = cx.deref(n, visited);
    auto* p = std::get_if<const YNode*>(&d);
    return p ? *p : nullptr;
  };
  if (version && version->is_scalar() && is_v3(version->text)) {
    // For version 3 the scanners store the operation's key under operations as its id, so the id
    // is what finds the entry again. The channel cannot serve here because it may hold the address
    // instead of a key.
    if (!op.operation_id) return out;
    const YNode* operations = root.get("operations");
    const YNode* entry = operations ? cx.lookup(*operations, *op.operation_id) : nullptr;
    const YNode* operation = entry ? resolved(*entry) : nullptr;
    if (!operation) return out;
    // A messages list on the operation takes precedence over the channel's messages, even when it
    // is empty.
    const YNode* list = operation->is_map() && !operation->map.empty() ? operation->get("messages") : nullptr;
    if (list && list->is_list()) {
      for (const YNode& item : list->list) {
        const YNode* ref = item.get("$ref");
        std::vector<std::string> visited;
        // The label is the last segment of the reference: "#/channels/user/messages/SignedUp"
        // gives "SignedUp". An item without a scalar $ref is labelled "message".
        messages.emplace_back(ref && ref->is_scalar()
                                  ? std::string(ref->text.substr(ref->text.rfind('/') == std::string::npos
                                                                     ? 0
                                                                     : ref->text.rfind('/') + 1))
                                  : std::string("message"),
                              cx.deref(item, visited));
      }
    } else if (const YNode* ch = operation->get("channel")) {
      const YNode* channel = resolved(*ch);
      const YNode* msgs = channel ? channel->get("messages") : nullptr;
      if (msgs && msgs->is_map())
        for (const auto& [label, value] : msgs->map) {
          std::vector<std::string> visited;
          messages.emplace_back(label, cx.deref(value, visited));
        }
    }
  } else {
    // In version 2 the operation's channel is the key under channels and its action is the field
    // name inside that channel, so the two lead straight to the operation.
    const YNode* channels = root.get("channels");
    const YNode* entry = channels ? cx.lookup(*channels, op.channel) : nullptr;
    const YNode* item = entry ? resolved(*entry) : nullptr;
    const YNode* act = item ? item->get(op.action) : nullptr;
    const YNode* operation = act ? resolved(*act) : nullptr;
    const YNode* message = operation ? operation->get("message") : nullptr;
    if (!message) return out;
    std::vector<std::string> visited;
    Deref m = cx.deref(*message, visited);
    const YNode* const* node = std::get_if<const YNode*>(&m);
    const YNode* one_of = node ? (*node)->get("oneOf") : nullptr;
    if (one_of && one_of->is_list()) {
      for (std::size_t k = 0; k < one_of->list.size(); ++k) {
        const YNode& alt = one_of->list[k];
        std::vector<std::string> seen;
        Deref d = cx.deref(alt, seen);
        // The label starts as the position in oneOf. The last segment of a $ref replaces it, or,
        // without a $ref, the scalar name of the message. An unnamed inline second alternative is
        // thus labelled "1".
        std::string label = std::to_string(k);
        const YNode* ref = alt.get("$ref");
        if (ref && ref->is_scalar()) {
          std::size_t s = ref->text.rfind('/');
          label = ref->text.substr(s == std::string::npos ? 0 : s + 1);
        } else if (auto* r = std::get_if<const YNode*>(&d)) {
          const YNode* name = (*r)->get("name");
          if (name && name->is_scalar()) label = name->text;
        }
        messages.emplace_back(std::move(label), std::move(d));
      }
    } else {
      // The empty label is never shown, because a single message gets the section name "payload".
      messages.emplace_back("", std::move(m));
    }
  }
  for (const auto& [label, message] : messages) {
    // Labels matter only when there are several messages: "A" and "B" give "payload:A" and
    // "payload:B".
    std::string name = messages.size() == 1 ? std::string("payload") : "payload:" + label;
    // When dereferencing gave a string instead of a node, that string is handed to the section in
    // place of a payload, so the message still leaves a trace.
    if (auto* s = std::get_if<std::string>(&message)) {
      cx.section(out, std::move(name), *s);
    } else {
      const YNode* m = std::get<const YNode*>(message);
      const YNode* payload = m->is_map() ? m->get("payload") : nullptr;
      if (payload) cx.section(out, std::move(name), payload);
    }
  }
  return out;
}

}  // namespace

// Turns a pointer such as "#/channels/user~1signedup" into the channel key "user/signedup". The
// prefix is 11 characters long and something must follow it. A further plain slash means the
// pointer goes below the channel, and is refused.
std::optional<std::string> v3_channel_ref(std::string_view text) {
  std::string_view t = unquote(text);
  if (!t.starts_with("#/channels/") || t.size() <= 11) return std::nullopt;
  std::string_view rest = t.substr(11);
  if (rest.find('/') != std::string_view::npos) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (rest.substr(i, 2) == "~1") {
      out.push_back('/');
      ++i;
    } else {
      out.push_back(rest[i]);
    }
  std::string final;
  // "~0" has to be decoded after "~1". For "~01" the first pass changes nothing and this one gives
  // "~1"; in the opposite order the result would wrongly be "/".
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out.compare(i, 2, "~0") == 0) {
      final.push_back('~');
      ++i;
    } else {
      final.push_back(out[i]);
    }
  return final;
}

// Takes the value of a one-line map whose first key is $ref, quoted or not. The returned view
// points into `text` and may still carry its quotes, which v3_channel_ref removes. The length
// check keeps a lone brace from passing as both ends.
std::optional<std::string_view> flow_ref(std::string_view text) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::string_view inner = text.substr(1, text.size() - 2);
  std::size_t c = inner.find(':');
  if (c == std::string_view::npos || unquote(inner.substr(0, c)) != "$ref") return std::nullopt;
  return trim_space(inner.substr(c + 1));
}

void dedup_channel_ops(std::vector<ChannelOp>& ops) {
  // The channel is copied into the set because its operation is moved away right after. The action
  // can stay a view since the scanners set it to string literals.
  std::set<std::pair<std::string_view, std::string>> seen;
  std::vector<ChannelOp> kept;
  // The first operation for an action and channel is kept with its id and line; later ones are
  // dropped even when their ids differ.
  for (ChannelOp& op : ops)
    if (seen.emplace(op.action, op.channel).second) kept.push_back(std::move(op));
  if (kept.size() > MAX_CONTRACT_OPS) kept.resize(MAX_CONTRACT_OPS);
  ops = std::move(kept);
}

std::vector<ChannelOp> scan_asyncapi(std::string_view text) {
  const auto lines = contract_lines(text);
  // The version 2 scan is the default when no top-level asyncapi line carries an accepted version.
  // The first accepted line decides.
  bool v3 = false;
  for (std::string_view line : lines) {
    if (skip_line(line) || ind(line) != 0) continue;
    auto kv = split_key(line);
    if (kv && kv->first == "asyncapi" && version_value(kv->second)) {
      v3 = is_v3(value_of(line));
      break;
    }
  }
  auto ops = v3 ? scan_v3(lines) : scan_v2(lines);
  dedup_channel_ops(ops);
  return ops;
}

void emit_asyncapi(ContractNodes& rec, std::vector<ChannelOp> ops, const YNode* tree, std::string_view file,
                   vesk_core::NodeId module, vesk_core::RepoId repo) {
  std::optional<FieldCx> cx;
  // Without a tree the operations are still emitted, just without payload fields.
  if (tree) cx.emplace(*tree);
  const std::string stem = vesk_code_domain::dir_stem_qname(file);
  for (const ChannelOp& op : ops) {
    std::string payload = "{\"provenance\":\"contract\",\"source\":\"asyncapi\"";
    if (rec.feature) payload += ",\"feature\":" + json_str(*rec.feature);
    // The action goes in unescaped because it is one of two fixed words, while the channel comes
    // from the document and must be escaped. The closing brace comes last, after the optional
    // operation id.
    payload += fmt::format(",\"action\":\"{}\",\"channel\":\"{}\"", op.action, vesk_core::json::escape(op.channel)) +
               operation_id_field(op.operation_id) + "}";
    // The name is built from the file's stem, the action and the channel, so `ops` should have
    // gone through dedup_channel_ops first; two equal pairs would yield the same name.
    push_op(rec, fmt::format("contract::{}::{}:{}", stem, op.action, op.channel),
            fmt::format("{} {}", op.action, op.channel), op.operation_id, file, op.line, std::move(payload), module,
            repo);
    if (cx) {
      cx->reset();
      attach_fields(rec, "asyncapi", asyncapi_sections(*cx, *tree, op), cx->truncated);
    }
  }
  if (cx) {
    rec.refs_resolved += cx->refs_resolved;
    rec.refs_external += cx->refs_external;
  }
}

}  // namespace vesk_code_extractors::contracts
