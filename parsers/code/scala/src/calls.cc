// Calls of Scala function and method bodies, recorded by how they name their
// callee; binding them to definitions is left to the repository build.
#include <string>
#include <vector>

#include "state.h"
#include "vesk/grammars/syntax.h"

namespace vesk_parser_scala {

namespace {

namespace cq = vesk_code_domain::call_qualifier;
using vesk_grammars::field;
using vesk_grammars::text;

// A receiver written out longer than this is kept as the empty text: a long
// method chain would otherwise copy each inner call's whole text once per
// call, quadratic in the chain's length.
constexpr std::uint32_t MAX_RECEIVER_BYTES = 4096;

std::string receiver_text(TSNode n, std::string_view source) {
  if (ts_node_is_null(n) || ts_node_end_byte(n) - ts_node_start_byte(n) > MAX_RECEIVER_BYTES) return {};
  return std::string(text(n, source));
}

bool entered(std::string_view kind) {
  return kind != "class_definition" && kind != "object_definition" && kind != "lambda_expression" &&
         kind != "function_definition";
}

vesk_code_domain::CallQualifier qualifier_of(TSNode fn, std::string_view source, bool in_type) {
  const std::string_view kind = ts_node_type(fn);
  if (kind == "identifier") {
    std::string name(text(fn, source));
    if (in_type) return cq::SelfMethod{std::move(name)};
    return cq::Bare{std::move(name)};
  }
  if (kind == "field_expression") {
    const TSNode value = field(fn, "value");
    std::string base = receiver_text(value, source);
    std::string name(text(field(fn, "field"), source));
    if (base == "this") return cq::SelfMethod{std::move(name)};
    if (!ts_node_is_null(value) && std::string_view(ts_node_type(value)) == "identifier")
      return cq::Attribute{std::move(base), std::move(name)};
    return cq::ComplexReceiver{std::move(base), std::move(name)};
  }
  return cq::ComplexReceiver{receiver_text(fn, source), ""};
}

}  // namespace

void collect_calls_in(TSNode start, std::string_view source, vesk_core::NodeId caller, bool in_type,
                      ScalaParseState& st) {
  std::vector<TSNode> stack{start};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (std::string_view(ts_node_type(n)) == "call_expression") {
      const TSNode fn = field(n, "function");
      if (!ts_node_is_null(fn))
        st.calls.push_back({caller, qualifier_of(fn, source, in_type),
                            vesk_code_domain::clamp_line(ts_node_start_point(n).row)});
    }
    for (TSNode c : vesk_grammars::named_children(n))
      if (entered(ts_node_type(c))) stack.push_back(c);
  }
}

}  // namespace vesk_parser_scala
