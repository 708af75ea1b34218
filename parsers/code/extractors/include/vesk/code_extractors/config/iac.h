#pragma once
// Infrastructure resources: Kubernetes workloads and services, compose
// services and container images from YAML files, and the image a Dockerfile
// builds with the base image it starts from.
#include <string>
#include <string_view>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::iac {

struct IacNodes {
  std::vector<vesk_core::Node> nodes;  // INFRA_RESOURCE, first emission order
  std::vector<vesk_core::Edge> edges;  // DEFINES from the module; INFRA_REFERENCES to images
  vesk_code_domain::CodeNav nav;
};

// Adds the resource "infra:{kind}:{name}" with its DEFINES edge, once.
void emit_resource(IacNodes& out, std::string_view kind, std::string_view name, vesk_core::NodeId module,
                   vesk_core::RepoId repo);

// The image's name: after the last '/', before the first ':' there (so a
// registry port never stands for the name). May be empty.
std::string image_basename(std::string_view image);

// Kubernetes documents, then compose services.
IacNodes extract_yaml(std::string_view text, vesk_core::NodeId module, vesk_core::RepoId repo);
// The image the Dockerfile builds (named by its directory or file name) and its first base image.
IacNodes extract_dockerfile(std::string_view text, std::string_view path, vesk_core::NodeId module,
                            vesk_core::RepoId repo);

}  // namespace vesk_code_extractors::iac
