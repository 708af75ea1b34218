#pragma once
// In-process event emitters and handlers found in the text of one source
// file: one EVENT_EMITTER or EVENT_HANDLER node per event name. Gated needles
// (`.emit(`, `.on(`, `publish(` ...) count only where the receiver, the
// file's imports or its emitter bindings show an event bus.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/code_extractors/shared/anchor.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::eventbus {

using vesk_core::NodeId;
using vesk_core::RepoId;

struct EventNodes {
  std::vector<vesk_core::Node> nodes;
  std::vector<anchor::Anchor> anchors;
  vesk_code_domain::CodeNav nav;
};

struct EventFold {
  EventNodes emitters;
  EventNodes handlers;
  std::string path;
  std::uint64_t folded = 0;
  std::uint64_t missed = 0;
};

using Resolver = std::function<std::optional<std::string>(std::string_view)>;

EventNodes extract_event_emitter_nodes(std::string_view source, std::string_view path, NodeId module, RepoId repo);
EventNodes extract_event_handler_nodes(std::string_view source, std::string_view path, NodeId module, RepoId repo);
EventFold extract_event_nodes_with_consts(std::string_view source, std::string_view path, NodeId module, RepoId repo,
                                          const Resolver& resolver);

// Whether a node of this kind and qualified name is an event site.
bool is_event_site(vesk_core::NodeKindId kind, std::string_view qname);
bool is_event_name(std::string_view text);
bool event_debug();

// ---- receiver gates (public for tests) ----
enum class Label : std::uint8_t { None, Receiver, Import, Bound, Subclass, Microservices };
// "-", "receiver", "import", "bound", "subclass", "microservices".
std::string_view label_text(Label label);
enum class Counter : std::uint8_t { Decl, NoBus, TypeSite };

struct GateVerdict {
  bool accepted = false;
  Label label = Label::None;
  Counter counter = Counter::NoBus;
};

struct EmitterBinding {
  std::string name;
  bool event_target = false;
  bool operator==(const EmitterBinding&) const = default;
};

// Facts about one file, each computed at most once per scan.
struct VerbCtx {
  std::optional<std::string> lower;
  std::optional<std::vector<EmitterBinding>> bindings;
  std::optional<bool> import_gate, broker, emitter_lib, subclass, microservices;

  std::string_view lowered(std::string_view source);
  bool has_import_gate(std::string_view source);
  bool has_broker(std::string_view source);
  bool has_emitter_lib(std::string_view source);
  bool is_subclass(std::string_view source);
  bool is_microservices(std::string_view source);
  const std::vector<EmitterBinding>& emitter_bindings(std::string_view source);
};

GateVerdict gate_bus_or_import(VerbCtx& ctx, std::string_view source, std::size_t start, std::string_view needle);
GateVerdict gate_emitter_context(VerbCtx& ctx, std::string_view source, std::size_t start, std::string_view needle);
bool is_declaration(std::string_view source, std::size_t start, std::string_view needle);
bool is_bus_receiver(std::string_view name, bool is_call);

}  // namespace vesk_code_extractors::eventbus
