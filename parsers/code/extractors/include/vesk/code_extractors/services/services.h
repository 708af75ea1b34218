#pragma once
// Service classes: class-like declarations that play a service role (web
// controller, injected service, hosted worker, hub, long-running process)
// get a SERVICE node beside the parser's class node, with CONTAINS edges to
// its methods. Read from the text and the file's navigation index.
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::services {

struct ServicesOut {
  std::vector<vesk_core::Node> nodes;  // SERVICE, Medium, no cells
  std::vector<vesk_core::Edge> edges;  // CONTAINS service -> method, Medium
  vesk_code_domain::CodeNav nav;
};

// A class or module found by a role rule, with the rule's label.
struct ServiceHit {
  std::string name;
  std::string role;
  bool operator==(const ServiceHit&) const = default;
};

// Prints the "[services]" line when a role rule classified something.
ServicesOut extract_service_nodes(std::string_view source, std::string_view lang,
                                  const vesk_code_domain::CodeNav& nav, vesk_core::NodeId module,
                                  vesk_core::RepoId repo);

// The SERVICE nodes of the given names (sorted, distinct) and the summary
// line the hits give ("" when none); what extract_service_nodes does after
// its language's rules have run.
struct Classified {
  ServicesOut out;
  std::string marker;
};
Classified classify(const std::vector<std::string>& names, const std::vector<ServiceHit>& hits,
                    std::string_view lang, const vesk_code_domain::CodeNav& nav, vesk_core::NodeId module,
                    vesk_core::RepoId repo);

// Name scans: sorted, distinct class or type names.
std::vector<std::string> injectable_names(std::string_view text);       // TypeScript family
std::vector<std::string> annotated_class_names(std::string_view text);  // Java, Kotlin
std::vector<std::string> impl_service_names(std::string_view text);     // Rust
std::vector<std::string> python_service_names(std::string_view text);
std::vector<std::string> go_service_names(std::string_view text);

}  // namespace vesk_code_extractors::services
