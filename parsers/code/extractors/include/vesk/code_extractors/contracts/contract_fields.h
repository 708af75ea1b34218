#pragma once
// The fields of request, response and message bodies of contract operations,
// walked from their schemas within fixed limits, and their SCHEMA_FIELDS cell.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vesk/code_extractors/contracts/contract_tree.h"
#include "vesk/code_extractors/contracts/contracts.h"

namespace vesk_code_extractors::contracts {

struct Field {
  std::string name;
  std::string type;
  bool required = false;
  bool operator==(const Field&) const = default;
};
using Sections = std::vector<std::pair<std::string, std::vector<Field>>>;

// A resolved node, or the text of a reference that did not resolve.
using Deref = std::variant<const YNode*, std::string>;
// As `Deref`, or nothing.
using BodySchema = std::variant<std::monostate, const YNode*, std::string>;

inline constexpr std::uint64_t FIELD_BUDGET = 20000;
inline constexpr std::size_t MAX_SECTION_FIELDS = 500;

struct FieldCx {
  explicit FieldCx(const YNode& root) : root(&root) {}
  std::vector<std::string> stack;
  const YNode* root;
  std::uint64_t refs_resolved = 0, refs_external = 0;
  std::uint64_t budget = FIELD_BUDGET;
  bool truncated = false;

  void reset() {
    stack.clear();
    budget = FIELD_BUDGET;
    truncated = false;
  }
  // The first value under `key`, through an index for large mappings.
  const YNode* lookup(const YNode& map, std::string_view key);
  Deref deref(const YNode& node, std::vector<std::string>& visited);
  BodySchema body_schema(const YNode& node);
  void section(Sections& out, std::string name, const BodySchema& schema);
  void member(const YNode& node, std::string path, bool required, unsigned depth, std::vector<Field>& out);
  void gather(const YNode& node, std::vector<std::pair<std::string_view, const YNode*>>& props,
              std::vector<std::string>& required, std::vector<std::string>& unresolved, unsigned depth);
  void push(std::vector<Field>& out, std::string name, std::string type, bool required);
  // Fields inferred from one example value (a recorded body).
  std::vector<Field> example(const YNode& value);
  void example_member(const std::vector<const YNode*>& samples, std::string path, unsigned depth,
                      std::vector<Field>& out);

 private:
  std::unordered_map<const YNode*, std::unordered_map<std::string_view, const YNode*>> index_;
};

// The node whose fields a recorded body gives: the body, or the content of
// a plain envelope; nothing for an encoded envelope.
const YNode* pact_body(const YNode& body);
// The interactions of a Pact file, added to `rec`.
void pact_interactions(ContractNodes& rec, std::string_view text, const YNode& root, std::string_view path,
                       vesk_core::NodeId module, vesk_core::RepoId repo);

std::string type_name(const YNode& node, unsigned depth);
bool is_object(const YNode& node);
void attach_fields(ContractNodes& rec, std::string_view format, const Sections& sections, bool truncated);

}  // namespace vesk_code_extractors::contracts
