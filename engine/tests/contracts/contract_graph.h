/*
 * Puts contract nodes into a test Repo, each with the cells a contract reader would look at. A
 * node's qname is passed to the Repo twice, and the Repo call's result is returned so that calls
 * can be chained. The JSON is built by joining strings without escaping, so arguments must hold no
 * quotes or backslashes. The origin helpers return bare members without braces, which operation
 * wraps into one object.
 */
#pragma once
// Hand-made contract declarations for the contract tests: message types and
// contract operations with their ORIGIN, SCHEMA_FIELDS and POSITION cells.
#include <string>

#include "answers/fixture.h"
#include "vesk/core/vocabulary.h"

namespace contract_graph {

using answers_fixture::json_cell;
using answers_fixture::position;
using answers_fixture::Repo;

// Each payload becomes a SCHEMA_FIELDS cell of its own, so passing two different ones gives a node
// whose declarations conflict.
inline Repo& message(Repo& r, std::uint64_t id, const std::string& qname, const std::string& file,
                     std::vector<std::string> payloads) {
  std::vector<vesk_core::Cell> cells{position(file, 0, 1)};
  for (std::string& p : payloads) cells.push_back(json_cell(vesk_core::cell_type::SCHEMA_FIELDS, std::move(p)));
  return r.node(id, qname, qname, vesk_core::node_kind::MESSAGE_TYPE, std::move(cells));
}

// A contract operation: `contract` holds the members after "provenance".
inline Repo& operation(Repo& r, std::uint64_t id, const std::string& qname, const std::string& file,
                       const std::string& contract, std::optional<std::string> payload) {
  std::vector<vesk_core::Cell> cells{
      position(file, 0, 1), json_cell(vesk_core::cell_type::ORIGIN, R"({"provenance":"contract",)" + contract + "}")};
  // With nullopt the node has no SCHEMA_FIELDS cell at all, which is not the same as an empty
  // payload.
  if (payload) cells.push_back(json_cell(vesk_core::cell_type::SCHEMA_FIELDS, std::move(*payload)));
  return r.node(id, qname, qname, vesk_core::node_kind::DOC_SECTION, std::move(cells));
}

inline std::string openapi(const std::string& method, const std::string& path) {
  return R"("source":"openapi","method":")" + method + R"(","path":")" + path + R"(","raw_path":")" + path + "\"";
}
inline std::string pact(const std::string& method, const std::string& path) {
  return R"("source":"pact","method":")" + method + R"(","path":")" + path + "\"";
}
inline std::string asyncapi(const std::string& action, const std::string& channel) {
  return R"("source":"asyncapi","action":")" + action + R"(","channel":")" + channel + "\"";
}

}  // namespace contract_graph
