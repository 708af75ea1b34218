#pragma once
// WebSocket servers and clients found in the text of one source file: one
// WS_HANDLER ("ws:" + endpoint) or WS_CLIENT ("ws_client:" + endpoint) node per
// distinct endpoint name, with one ENDPOINT_HIT cell per client site.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::websocket {

struct WsNodes {
  std::vector<vesk_core::Node> nodes;
  std::vector<anchor::Anchor> anchors;
  vesk_code_domain::CodeNav nav;
};

WsNodes extract_ws_handler_nodes(std::string_view source, std::string_view path, vesk_core::NodeId module,
                                 vesk_core::RepoId repo);
WsNodes extract_ws_client_nodes(std::string_view source, std::string_view path, vesk_core::NodeId module,
                                vesk_core::RepoId repo);

// Internal scanners, public for tests.
std::optional<std::string_view> call_region(std::string_view source, std::size_t offset);
std::vector<std::string_view> split_top(std::string_view text, char separator);
std::optional<std::string> server_literal(std::string_view argument);
// Dynamic parts of the URL become one 0x01 byte each.
std::optional<std::string> client_text(std::string_view argument);

}  // namespace vesk_code_extractors::websocket
