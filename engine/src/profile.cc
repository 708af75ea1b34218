/*
 * Supplies the fixed set of node kinds treated as entry points, as a read-only view.
 */
#include "vesk/engine/profile.h"

#include <array>

#include "vesk/core/vocabulary.h"

namespace vesk_engine::profile {

namespace nk = vesk_core::node_kind;

std::span<const vesk_core::NodeKindId> entry_kinds() {
  // Static storage outlives the call, so the returned span stays valid.
  static constexpr std::array kinds = {nk::ROUTE,         nk::GRPC_SERVICE,     nk::GRPC_SERVER, nk::RPC_PROCEDURE,
                                       nk::QUEUE_CONSUMER, nk::GRAPHQL_RESOLVER, nk::WS_HANDLER,  nk::EVENT_HANDLER,
                                       nk::CLI_COMMAND,   nk::CRON_JOB,         nk::COMPONENT};
  return kinds;
}

}  // namespace vesk_engine::profile
