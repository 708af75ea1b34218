#pragma once
// Readers of two channel-node cells that the cross-repository resolvers read
// back: the RPC_PACKAGE payload of gRPC service, client and server nodes, and
// the argv cell of CLI_INVOCATION nodes. Both turn every read failure into an
// empty answer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/core/ids.h"

namespace vesk_code_domain {

// The JSON payload of an RPC_PACKAGE cell. Services carry the four package
// keys; client and server nodes carry only `imports`.
struct RpcPackageCell {
  std::optional<std::string> package;
  std::optional<std::string> go_package;
  std::optional<std::string> java_package;
  std::optional<std::string> csharp_namespace;
  std::vector<std::string> imports;
  bool operator==(const RpcPackageCell&) const = default;

  // One JSON object; each key optional (null reads as absent, a missing
  // "imports" as empty), other keys skipped. None for malformed JSON, a
  // repeated key, a value of the wrong type or trailing text.
  static std::optional<RpcPackageCell> parse(std::string_view payload);
};

// The argument lists of a CODE cell whose Json payload reads as
// {"bin": name, "argv": [[...], ...]} (or the array [name, argv]); an empty
// list for any other cell or a payload that does not read.
std::vector<std::vector<std::string>> parse_argv_cell(const vesk_core::Cell& cell);

}  // namespace vesk_code_domain
