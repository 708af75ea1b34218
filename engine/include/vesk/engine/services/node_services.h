#pragma once
// Which service holds a node: the service key of services/labels.h applied to the
// node's file, computed once per node for the analyses that ask it of many
// nodes (structure, flows).
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vesk/core/ids.h"
#include "vesk/core/node_map.h"
#include "vesk/engine/answers/locate.h"
#include "vesk/engine/services/labels.h"
#include "vesk/graph/types.h"

namespace vesk_engine::services {

// The services of the nodes asked about, under the graph's keying. A node's
// file is the Locator's; its repository is the first whose node list holds it.
// A node without a file (a route or endpoint placed by its name, "GET /x
// @owner") is in no service, unless asked through one of the two fallbacks,
// which place it by the owner its qualified name carries.
//
// Each service name is stored once: the pointers handed out stay valid while
// the cache lives and are equal exactly when the names are. Null is "none".
class NodeServices {
 public:
  NodeServices(const vesk_graph::types::MergedGraph& graph, const answers::Locator& locator, LabelMap labels = {});

  const ServiceKeying& keying() const { return keying_; }
  const LabelMap& labels() const { return labels_; }

  // The service of the node's file (repository 0 when no repository lists
  // the node); null for a node without a file.
  const std::string* of(vesk_core::NodeId id);
  // The same, for a caller that holds every node's file (as the Locator gives
  // it) and repository already: neither is looked up again.
  const std::string* of(vesk_core::NodeId id, const std::optional<std::string>& file, vesk_core::RepoId repo);

  // of(id); for a node without a file, the service of its owner read as a
  // file path.
  const std::string* of_or_owner(vesk_core::NodeId id);
  // The service a flow's entry point is counted in: null for a node no
  // repository lists; under per-repository keying its repository's service;
  // else of(id), or for a node without a file the service of its owner read
  // as a directory.
  const std::string* of_or_owner_dir(vesk_core::NodeId id);

 private:
  struct Slot {
    std::uint8_t known = 0;  // BY_FILE, BY_OWNER, BY_DIR bits: which answers below are computed
    const std::string* file = nullptr;
    const std::string* owner = nullptr;
    const std::string* dir = nullptr;
  };
  static constexpr std::uint8_t BY_FILE = 1, BY_OWNER = 2, BY_DIR = 4;

  const std::string* file_service(Slot& slot, const std::optional<std::string>& file, vesk_core::RepoId repo);
  std::optional<vesk_core::RepoId> listed_repo(vesk_core::NodeId id);
  // The owner of the node's qualified name, if it carries one.
  std::optional<std::string_view> owner(vesk_core::NodeId id) const;
  const std::string* intern(std::string name);

  const vesk_graph::types::MergedGraph* graph_;
  const answers::Locator* locator_;
  LabelMap labels_;
  ServiceKeying keying_;
  vesk_core::NodeMap<Slot> memo_;
  std::optional<vesk_core::NodeMap<vesk_core::RepoId>> repos_;  // filled at the first need
  std::deque<std::string> names_;                                 // stable addresses
  std::unordered_map<std::string_view, const std::string*> by_name_;
};

}  // namespace vesk_engine::services
