// Pact files: each recorded HTTP interaction of a consumer with a provider
// becomes a contract operation, with fields inferred from its example bodies.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "vesk/code_domain/local_module_index.h"
#include "vesk/code_domain/snapshots/redact.h"
#include "vesk/code_extractors/contracts/contract_fields.h"
#include "vesk/code_extractors/contracts/contracts.h"

namespace vesk_code_extractors::contracts {

namespace {

// An accepted interaction, held between the collecting and the emitting pass. The index points
// back into the interactions list, where the bodies are read later; line stays 0 when the path was
// not located in the text.
struct PactOp {
  std::string method, path, raw_path;
  std::optional<std::string> description;
  std::size_t index = 0;
  std::uint32_t line = 0;
};

// Every string token of the text, as written between its quotes, with the
// offsets of its opening quotes: one pass, so that looking up thousands of
// request paths never rescans the text.
struct StringTokens {
  // The keys are views into the scanned text, so the text must outlive this index.
  std::unordered_map<std::string_view, std::vector<std::size_t>> at;
  explicit StringTokens(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      if (text[i] != '"') {
        ++i;
        continue;
      }
      // A backslash skips the character after it, so an escaped quote does not end the token.
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      // An unterminated string ends the scan. The comparison is >= because a backslash as the last
      // character moves j one past the end.
      if (j >= text.size()) break;
      // The scan moves forward only, so each list of offsets is already sorted, as the binary
      // search in find requires.
      at[text.substr(i + 1, j - i - 1)].push_back(i);
      i = j + 1;
    }
  }
  std::optional<std::size_t> find(std::string_view body, std::size_t from) const {
    auto it = at.find(body);
    if (it == at.end()) return std::nullopt;
    auto p = std::lower_bound(it->second.begin(), it->second.end(), from);
    if (p == it->second.end()) return std::nullopt;
    return *p;
  }
};

// Checks the scalar's kind as well as its presence, so a number or boolean in place of a method,
// path or name is not accepted.
bool is_string(const YNode* n) { return n && n->is_scalar() && n->kind == "string"; }

std::string participant(const YNode& root, std::string_view who) {
  const YNode* p = root.get(who);
  const YNode* name = p ? p->get("name") : nullptr;
  return is_string(name) ? fmt::format(",\"{}\":{}", who, json_str(name->text)) : std::string();
}

}  // namespace

// Unwraps a body stored as content plus metadata, and returns null when the content is encoded and
// no fields can be inferred from it. A map counts as a wrapper only if all its keys are among the
// four names below: content with contentType is unwrapped, but one more key such as id makes the
// whole map the body.
const YNode* pact_body(const YNode& body) {
  if (!body.is_map()) return &body;
  const YNode* content = body.get("content");
  if (!content) return &body;
  for (const auto& [k, _] : body.map)
    if (k != "content" && k != "contentType" && k != "contentTypeHint" && k != "encoded") return &body;
  if (const YNode* enc = body.get("encoded")) {
    if (!enc->is_scalar() || !(enc->text.empty() || enc->text == "false")) return nullptr;
  }
  return content;
}

// Works in two passes: the first filters, locates and deduplicates the interactions, the second
// emits a node for each one kept and infers its fields. An interaction lacking a string method or
// path is skipped without affecting the others.
void pact_interactions(ContractNodes& rec, std::string_view text, const YNode& root, std::string_view path,
                       vesk_core::NodeId module, vesk_core::RepoId repo) {
  const YNode* interactions = root.get("interactions");
  if (!interactions || !interactions->is_list() || interactions->list.empty()) return;
  // Starting the search at the interactions key prevents a match with an equal string earlier in
  // the file.
  std::size_t cursor = key_pos(text, "\"interactions\"").value_or(0);
  const StringTokens strings(text);
  std::vector<PactOp> kept;
  std::size_t counted_to = 0;
  std::uint32_t counted_lines = 0;
  for (std::size_t i = 0; i < interactions->list.size(); ++i) {
    const YNode& element = interactions->list[i];
    const YNode* request = element.get("request");
    const YNode* method = request ? request->get("method") : nullptr;
    const YNode* raw = request ? request->get("path") : nullptr;
    if (!is_string(method) || !is_string(raw)) continue;
    std::string m = method->text;
    for (char& c : m)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The query is cut from the path that identifies the operation: /users?page=2 becomes /users.
    // Without a question mark, find gives npos and the whole text is kept.
    std::string p = raw->text.substr(0, raw->text.find('?'));
    static constexpr std::string_view METHODS[] = {"GET", "PUT", "POST", "HEAD", "PATCH", "TRACE", "DELETE", "OPTIONS"};
    if (p.empty() || p[0] != '/' || std::find(std::begin(METHODS), std::end(METHODS), m) == std::end(METHODS)) continue;
    std::optional<std::size_t> position;
    const std::string needle = json_str(raw->text);
    if (auto q = strings.find(std::string_view(needle).substr(1, needle.size() - 2), cursor)) {
      position = *q;
      // Moves past the closing quote, as q is the offset of the opening one and needle includes
      // both. This happens before the duplicate test, so a repeated path uses up its own
      // occurrence and the next lookup starts behind it.
      cursor = *q + needle.size();
    }
    if (kept.size() >= MAX_CONTRACT_OPS) break;
    bool duplicate = false;
    // Interactions that differ only in query or body fold into one operation, and the first
    // supplies its line, description and bodies.
    for (const PactOp& k : kept) duplicate = duplicate || (k.method == m && k.path == p);
    if (duplicate) continue;
    const YNode* description = element.get("description");
    std::uint32_t line = 0;
    if (position) {
      // Positions only grow, so lines are counted on from the previous one.
      counted_lines += static_cast<std::uint32_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted_to),
                                                             text.begin() + static_cast<std::ptrdiff_t>(*position), '\n'));
      counted_to = *position;
      line = counted_lines;
    }
    kept.push_back(PactOp{std::move(m), std::move(p), raw->text,
                          is_string(description) ? std::optional(description->text) : std::nullopt, i, line});
  }
  if (kept.empty()) return;
  FieldCx cx(root);
  const std::string participants = participant(root, "consumer") + participant(root, "provider");
  const std::string feature = rec.feature ? ",\"feature\":" + json_str(*rec.feature) : std::string();
  const std::string stem = vesk_code_domain::dir_stem_qname(path);
  for (const PactOp& op : kept) {
    // The recorded query may carry credentials; stored URL texts are redacted.
    const std::string raw_path = vesk_code_domain::snapshots::redact_untrusted(op.raw_path).text;
    std::string payload = "{\"provenance\":\"contract\",\"source\":\"pact\"" + feature + ",\"method\":" +
                          json_str(op.method) + ",\"path\":" + json_str(op.path) + ",\"raw_path\":" + json_str(raw_path);
    if (op.description) payload += ",\"description\":" + json_str(*op.description);
    payload += participants + "}";
    push_op(rec, fmt::format("contract::{}::{}:{}", stem, op.method, op.path), fmt::format("{} {}", op.method, op.path),
            op.description, path, op.line, std::move(payload), module, repo);
    // The context is shared by all operations, so it is reset before each one; the truncated flag
    // passed below then concerns this operation alone.
    cx.reset();
    Sections sections;
    const YNode& element = interactions->list[op.index];
    if (element.is_map()) {
      const YNode* request = element.get("request");
      const YNode* body = request && request->is_map() ? request->get("body") : nullptr;
      if (const YNode* b = body ? pact_body(*body) : nullptr) {
        auto fields = cx.example(*b);
        if (!fields.empty()) sections.emplace_back("request", std::move(fields));
      }
      const YNode* response = element.get("response");
      body = response && response->is_map() ? response->get("body") : nullptr;
      if (const YNode* b = body ? pact_body(*body) : nullptr) {
        auto fields = cx.example(*b);
        const YNode* status = response->get("status");
        // Dereferencing response needs no test here, since body could only come from a non-null
        // response. A missing or empty status leaves the plain name "response" in place of one
        // like "response:200".
        std::string name = status && status->is_scalar() && !status->text.empty() ? "response:" + status->text
                                                                                  : std::string("response");
        if (!fields.empty()) sections.emplace_back(std::move(name), std::move(fields));
      }
    }
    attach_fields(rec, "pact", sections, cx.truncated);
  }
}

}  // namespace vesk_code_extractors::contracts
