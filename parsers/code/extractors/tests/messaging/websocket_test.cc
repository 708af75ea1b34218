/*
 * Runs short source texts in several languages through the WebSocket handler and client extractors
 * and compares the node names that come back. The first tests are tables of source, path and
 * wanted names, read out through qnames, and share one repo and module id. Later tests look behind
 * the names at payload cells, anchors and the lines logged to stderr. The last calls the argument
 * readers directly, since the names rest on how call arguments are cut and read.
 */
#include "vesk/code_extractors/messaging/websocket.h"

#include <gtest/gtest.h>

#include <string>

#include "vesk/core/vocabulary.h"

namespace {

namespace wsx = vesk_code_extractors::websocket;
using vesk_core::NodeId;
using vesk_core::RepoId;

constexpr RepoId WS_REPO{11};
const NodeId WS_MODULE = NodeId::from_parts("code", WS_REPO, vesk_core::node_kind::MODULE, "m");

using Names = std::vector<std::string>;

// Keeps the order of out.nodes, so the comparisons check order as well as content. The at() throws
// when a node has no entry in nav.qnames, which fails the test instead of hiding the gap.
Names qnames(const wsx::WsNodes& out) {
  Names v;
  for (const auto& n : out.nodes) v.push_back(out.nav.qnames.at(n.id));
  return v;
}

struct Case {
  std::string src;
  const char* path;
  Names want;
};

TEST(WebSocket, HandlerNamesTable) {
  // A server without a literal path falls back to "ws:ws", and a repeated path gives one node:
  // both '/live' servers end as a single "ws:/live". A channel name with interpolation, "x#{y}",
  // is dropped with no fallback, while MapHub with a variable route still yields "ws:ws".
  const Case cases[] = {
      {"myws.on('connection', f)", "a.js", {}},
      {"new WebSocketServer({ port: 8080 })", "a.js", {"ws:ws"}},
      {"new WebSocketServer({ port: 8080, path: '/live' })\nnew WebSocketServer({ path: '/live' })", "a.js",
       {"ws:/live"}},
      {"@WebSocketGateway()\nexport class G {}", "a.ts", {"ws:default"}},
      {"ws.handleUpgrade(req, sock, head, cb)", "a.js", {"ws:ws"}},
      {"class ChatChannel < ApplicationCable::Channel\nend", "a.rb", {"ws:ChatChannel"}},
      {"class ApplicationCable::Channel < ActionCable::Channel::Base\nend", "a.rb", {}},
      {"defmodule E do\n  use Phoenix.Endpoint\n  socket \"/socket\", S\nend", "e.ex", {"ws:/socket"}},
      {"use Phoenix.Socket\nchannel \"room:*\", R\nchannel \"x#{y}\", R\n", "s.ex", {"ws:room:*"}},
      {"// SignalR\napp.MapHub<ChatHub>('/hubs/chat')", "a.cs", {"ws:/hubs/chat"}},
      {"// SignalR\napp.MapHub<ChatHub>(route)", "a.cs", {"ws:ws"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qnames(wsx::extract_ws_handler_nodes(c.src, c.path, WS_MODULE, WS_REPO)), c.want) << c.src;
}

TEST(WebSocket, ClientNamesTable) {
  const Case cases[] = {
      {"new WebSocket('wss://backend/live?v=1')", "a.js", {"ws_client:/live"}},
      {"new WebSocket('ws://backend')", "a.js", {"ws_client:ws"}},
      {"new WebSocket(url)", "a.js", {"ws_client:ws"}},
      {"new WebSocket(base + '/live')", "a.js", {"ws_client:/live"}},
      {"new WebSocket(`${base}/live`)", "a.js", {"ws_client:/live"}},
      {"new WebSocket('ws://' + host + ':9000/live')", "a.js", {"ws_client:ws"}},
      {"socket.io('/chat')", "a.js", {"ws_client:/chat"}},
      {"consumer.subscriptions.create({ channel: 'ChatChannel', room: 1 })", "a.js", {"ws_client:ChatChannel"}},
      {"consumer.subscriptions.create('ChatChannel')", "a.js", {"ws_client:ChatChannel"}},
      {"subscriptions.create({ channel: 'chat' })", "a.js", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qnames(wsx::extract_ws_client_nodes(c.src, c.path, WS_MODULE, WS_REPO)), c.want) << c.src;
}

// A gated row reads its needle only in a text that holds one of its gates,
// whichever of them: the first or a later one.
TEST(WebSocket, GatedRowsOpenOnlyWithAGate) {
  // The Upgrade and Accept calls appear once without the import and once with it, and only the
  // second gives a node. The socket row lacks the "use Phoenix.Endpoint" line that the handler
  // table has.
  const Case handlers[] = {
      {"func h(w, r) { c, _ := up.Upgrade(w, r, nil) }", "a.go", {}},
      {"import \"github.com/gorilla/websocket\"\nfunc h(w, r) { c, _ := up.Upgrade(w, r, nil) }", "a.go", {"ws:ws"}},
      {"func h(w, r) { c, _ := websocket.Accept(w, r, nil) }", "a.go", {}},
      {"import \"github.com/coder/websocket\"\nfunc h(w, r) { c, _ := websocket.Accept(w, r, nil) }", "a.go",
       {"ws:ws"}},
      {"defmodule E do\n  socket \"/socket\", S\nend", "e.ex", {}},
  };
  for (const auto& c : handlers)
    EXPECT_EQ(qnames(wsx::extract_ws_handler_nodes(c.src, c.path, WS_MODULE, WS_REPO)), c.want) << c.src;
  const Case clients[] = {
      {"new HubConnectionBuilder().withUrl('/hubs/chat')", "a.js", {}},
      {"import * as signalR from '@microsoft/signalr'\nnew HubConnectionBuilder().withUrl('/hubs/chat')", "a.js",
       {"ws_client:/hubs/chat"}},
      {"c, _, err := websocket.Dial(ctx, \"ws://h/feed\", nil)", "a.go", {}},
      {"import \"github.com/coder/websocket\"\nc, _, err := websocket.Dial(ctx, \"ws://h/feed\", nil)", "a.go",
       {"ws_client:/feed"}},
  };
  for (const auto& c : clients)
    EXPECT_EQ(qnames(wsx::extract_ws_client_nodes(c.src, c.path, WS_MODULE, WS_REPO)), c.want) << c.src;
}

TEST(WebSocket, ClientHitCellsCarryTheHost) {
  // Four calls make three nodes, because url and url2 are both unreadable and share
  // "ws_client:ws".
  const std::string src =
      "new WebSocket('wss://backend/live?v=1')\nnew WebSocket(url)\nnew WebSocket(url2)\n"
      "new WebSocket('ws://' + host + '/x')\n";
  // Capture must start before the extractor runs, because its log lines are checked below.
  testing::internal::CaptureStderr();
  auto out = wsx::extract_ws_client_nodes(src, "c.js", WS_MODULE, WS_REPO);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(qnames(out), (Names{"ws_client:/live", "ws_client:ws", "ws_client:/x"}));
  ASSERT_EQ(out.nodes[0].cells.size(), 1u);
  EXPECT_EQ(out.nodes[0].cells[0].payload.data, R"({"via":"ws","host":"backend"})");
  ASSERT_EQ(out.nodes[1].cells.size(), 2u);  // one cell per site
  EXPECT_EQ(out.nodes[1].cells[0].payload.data, R"({"via":"ws"})");
  EXPECT_EQ(out.nodes[2].cells[0].payload.data, R"({"via":"ws"})");  // the host is not complete
  // n=3 matches the distinct nodes, not the four calls. The host line says sites=1 because only
  // the first call spells out its whole host.
  EXPECT_NE(err.find("[ws] clients framework=browser n=3 in c.js"), std::string::npos) << err;
  EXPECT_NE(err.find("[ws] client hosts sites=1 in c.js"), std::string::npos) << err;
}

TEST(WebSocket, SitesAreCappedGuardedAndLinedAfterDecorators) {
  std::string many;
  // All 33 calls share one name, so the cap shows in the anchors: the 33rd gets none.
  for (int i = 0; i < 33; ++i) many += "new WebSocket(u)\n";
  auto out = wsx::extract_ws_client_nodes(many, "m.js", WS_MODULE, WS_REPO);
  EXPECT_EQ(out.anchors.size(), 32u);
  const std::string py =
      "import fastapi\n# app.websocket('/no')\n@app.websocket('/ws')\n\nasync def ep(ws):\n  pass\n";
  testing::internal::CaptureStderr();
  auto h = wsx::extract_ws_handler_nodes(py, "app.py", WS_MODULE, WS_REPO);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(qnames(h), Names{"ws:/ws"});
  ASSERT_EQ(h.anchors.size(), 1u);
  EXPECT_EQ(h.anchors[0].line, 4u);
  EXPECT_NE(err.find("[ws] handlers framework=fastapi n=1 in app.py"), std::string::npos) << err;
  EXPECT_NE(err.find("[code-guard] ws_handler lang=python dropped=1 path=app.py"), std::string::npos) << err;
}

TEST(WebSocket, ArgumentReaders) {
  EXPECT_EQ(wsx::server_literal(" path: '/ws' "), "/ws");
  EXPECT_FALSE(wsx::server_literal("'/a' + b"));
  EXPECT_FALSE(wsx::server_literal("'/a/${x}'"));
  // Commas inside brackets or quotes do not split, which leaves a, f(b, c) and 'x,y'.
  EXPECT_EQ(wsx::split_top("a, f(b, c), 'x,y'", ',').size(), 3u);
  // The byte \x01 stands in for the part whose text is unknown, here the variable base.
  EXPECT_EQ(wsx::client_text("base + '/live'"), "\x01/live");
  // No bracket ever closes, so the region must stop at its limit instead of running through all
  // 10000 bytes.
  const std::string deep = std::string(10000, '(');
  EXPECT_LE(wsx::call_region(deep, 0)->size(), 2048u);
}

}  // namespace
