/*
 * Checks how AsyncAPI documents in YAML become publish and subscribe operations. One test runs the
 * whole extraction and inspects the node's id and cells; the other compares the line scanner's
 * result as text through cas_scan. Versions 2 and 3 differ in shape: the former puts the actions
 * under each channel, the latter lists operations that refer to a channel.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vesk/code_extractors/contracts/contracts.h"
#include "vesk/core/vocabulary.h"

namespace {

namespace cas = vesk_code_extractors::contracts;
const vesk_core::RepoId CAS_REPO{15};
const vesk_core::NodeId CAS_MODULE = vesk_core::NodeId::from_parts("code", CAS_REPO, vesk_core::node_kind::MODULE, "m");

// Joins the operations in scan order; a dash stands for a missing operation id, and lines count
// from 0.
std::string cas_scan(std::string_view yaml) {
  std::string out;
  for (const auto& op : cas::scan_asyncapi(yaml))
    out += fmt::format("{}{} {} {} @{}", out.empty() ? "" : "; ", op.action, op.channel, op.operation_id.value_or("-"),
                       op.line);
  return out;
}

TEST(AsyncApiYaml, Version3OperationNodeWithPayload) {
  const char* doc =
      "asyncapi: 3.0.0\nchannels:\n  userSignedUp:\n    address: user/signedup\n    messages:\n      UserSignedUp:\n"
      "        $ref: '#/components/messages/UserSignedUp'\n  gone:\n    address: null\noperations:\n"
      "  onUserSignedUp:\n    action: send\n    channel: {$ref: '#/channels/userSignedUp'}\n    messages:\n"
      "      - $ref: '#/channels/userSignedUp/messages/UserSignedUp'\n  onGone:\n    action: receive\n    channel:\n"
      "      $ref: '#/channels/gone'\ncomponents:\n  messages:\n    UserSignedUp:\n      payload:\n        type: object\n"
      "        properties:\n          id: {type: string}\n";
  // Version 3 send is reported as publish. onGone refers to a channel whose address is null, so it
  // gives no node and one of the two operations remains.
  auto rec = cas::extract_yaml_contracts(doc, "asyncapi.yaml", CAS_MODULE, CAS_REPO);
  ASSERT_EQ(rec.kind, cas::ContractKind::AsyncApi);
  ASSERT_EQ(rec.nodes.size(), 1u);
  const auto& n = rec.nodes[0];
  EXPECT_EQ(n.id, vesk_core::NodeId::from_parts("code", CAS_REPO, vesk_core::node_kind::DOC_SECTION,
                                                "contract::asyncapi::publish:user/signedup"));
  EXPECT_EQ(n.cells.at(2).payload.data,
            R"({"provenance":"contract","source":"asyncapi","action":"publish","channel":"user/signedup","operation_id":"onUserSignedUp"})");
  ASSERT_EQ(n.cells.size(), 4u);
  // The payload is found through three references: from the operation to the channel's message,
  // from there to the component message, and then its payload schema.
  EXPECT_EQ(n.cells[3].payload.data, R"({"format":"asyncapi","payload":[{"name":"id","type":"string"}]})");
}

TEST(AsyncApiYaml, ChannelScanCases) {
  // In the first row the operationId inside message is ignored, and a repeated subscribe or
  // publish does not replace the first. In the second only a survives: deep points past the
  // channel, old has an action other than send or receive, and plain gives its channel as a string
  // instead of a $ref. The third shows that 30.1 is not taken for version 3.
  struct Case {
    const char* yaml;
    const char* ops;
  } cases[] = {
      {"asyncapi: 2.6.0\nchannels:\n  user/signedup:\n    description: d\n    subscribe:\n      message:\n"
       "        operationId: nested\n      operationId: sub1\n    publish:\n      operationId: pub1\n"
       "    subscribe:\n      operationId: again\n    publish: {$ref: x}\n",
       "subscribe user/signedup sub1 @4; publish user/signedup pub1 @8"},
      {"asyncapi: '3.0.0'\noperations:\n  a:\n    action: receive\n    channel:\n      $ref: '#/channels/a~1b'\n"
       "  deep:\n    action: send\n    channel: {$ref: '#/channels/x/messages'}\n  old:\n    action: publish\n"
       "    channel: {$ref: '#/channels/c'}\n  plain:\n    action: send\n    channel: '#/channels/c'\n",
       "subscribe a/b a @2"},
      {"asyncapi: 30.1\nchannels: # all\n  c:\n    publish:\n", "publish c - @3"},
  };
  for (const auto& c : cases) EXPECT_EQ(cas_scan(c.yaml), c.ops) << c.yaml;
}

}  // namespace
