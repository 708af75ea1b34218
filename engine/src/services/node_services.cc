// The node -> service cache of the analyses.
#include "vesk/engine/services/node_services.h"

#include <utility>
#include <variant>

#include "vesk/code_domain/endpoint.h"

namespace vesk_engine::services {

using vesk_core::NodeId;
using vesk_core::RepoId;

// Only the addresses of the graph and the locator are kept, so both must outlive this object.
NodeServices::NodeServices(const vesk_graph::types::MergedGraph& graph, const answers::Locator& locator,
                           LabelMap labels)
    : graph_(&graph), locator_(&locator), labels_(std::move(labels)), keying_(default_keying(graph)) {}

const std::string* NodeServices::of(NodeId id) {
  Slot& slot = memo_[id];
  // The flag, not the pointer, tells whether the slot is filled, so a null answer is remembered
  // too.
  if (slot.known & BY_FILE) return slot.file;
  return file_service(slot, locator_->file_of(id), listed_repo(id).value_or(RepoId{0}));
}

// The first lookup by file settles the slot: a later call with another file or repository still
// gets the remembered service.
const std::string* NodeServices::of(NodeId id, const std::optional<std::string>& file, RepoId repo) {
  Slot& slot = memo_[id];
  if (slot.known & BY_FILE) return slot.file;
  return file_service(slot, file, repo);
}

const std::string* NodeServices::of_or_owner(NodeId id) {
  if (const std::string* s = of(id)) return s;
  Slot& slot = memo_[id];
  if (!(slot.known & BY_OWNER)) {
    // Set before the lookup, so a node without an owner is not looked up again.
    slot.known |= BY_OWNER;
    if (const auto o = owner(id)) {
      slot.owner = intern(service_of(*o, listed_repo(id).value_or(RepoId{0}), keying_, labels_));
    }
  }
  return slot.owner;
}

const std::string* NodeServices::of_or_owner_dir(NodeId id) {
  // The nested of(id) call below uses this same key, which now exists, so it inserts nothing and
  // the reference holds.
  Slot& slot = memo_[id];
  if (slot.known & BY_DIR) return slot.dir;
  slot.known |= BY_DIR;
  const auto repo = listed_repo(id);
  if (!repo) return nullptr;
  if (std::holds_alternative<keying::PerRepo>(keying_)) {
    // The repository alone names the service: no place needed.
    slot.dir = intern(service_of("", *repo, keying_, labels_));
  } else if (const std::string* s = of(id)) {
    slot.dir = s;
  } else if (const auto o = owner(id)) {
    // The slash marks the owner as a directory: with top-level keying, "web/" gives "web", while
    // bare "web" would give "(root)".
    slot.dir = intern(service_of(std::string(*o) + "/", *repo, keying_, labels_));
  }
  return slot.dir;
}

const std::string* NodeServices::file_service(Slot& slot, const std::optional<std::string>& file, RepoId repo) {
  slot.known |= BY_FILE;
  if (file) slot.file = intern(service_of(*file, repo, keying_, labels_));
  return slot.file;
}

std::optional<RepoId> NodeServices::listed_repo(NodeId id) {
  // The index is built on first use; a node found in several repositories keeps the first.
  if (!repos_) {
    repos_.emplace();
    for (const auto& repo : graph_->repos) {
      for (const auto& node : repo.nodes) repos_->try_emplace(node.id, repo.repo);
    }
  }
  const auto it = repos_->find(id);
  if (it == repos_->end()) return std::nullopt;
  return it->second;
}

std::optional<std::string_view> NodeServices::owner(NodeId id) const {
  const auto qname = graph_->qname_of(id);
  if (!qname) return std::nullopt;
  return vesk_code_domain::endpoint::split_owner(*qname).owner;
}

// Slots and by_name_ keep pointers to the stored names, so names_ must not move its elements as it
// grows.
const std::string* NodeServices::intern(std::string name) {
  if (const auto it = by_name_.find(name); it != by_name_.end()) return it->second;
  const std::string* stored = &names_.emplace_back(std::move(name));
  by_name_.emplace(*stored, stored);
  return stored;
}

}  // namespace vesk_engine::services
