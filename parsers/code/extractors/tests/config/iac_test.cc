/*
 * Checks how infrastructure text becomes a small graph of resources and the images they refer to.
 * Kubernetes and Compose text both go through extract_yaml, while Dockerfiles go through
 * extract_dockerfile, which also needs the path to name the image being built. The iac_rows helper
 * reduces either result to resource names and reference arrows, checking on the way that the
 * module defines each resource. Both lists are compared in order.
 */
#include "vesk/code_extractors/config/iac.h"

#include <gtest/gtest.h>

#include "vesk/core/vocabulary.h"

namespace iac_test {

namespace iac = vesk_code_extractors::iac;

constexpr vesk_core::RepoId IAC_REPO{8};
const vesk_core::NodeId IAC_MODULE{77};

// Resource qnames in order, then "from -> to" for every INFRA_REFERENCES edge.
std::pair<std::vector<std::string>, std::vector<std::string>> iac_rows(const iac::IacNodes& out) {
  std::pair<std::vector<std::string>, std::vector<std::string>> rows;
  for (const auto& n : out.nodes) rows.first.push_back(out.nav.qnames.at(n.id));
  std::size_t defines = 0;
  for (const auto& e : out.edges) {
    // Definition edges are checked here and left out of the rows, so the tables list just the
    // references between resources.
    if (e.category == vesk_core::edge_category::DEFINES) {
      EXPECT_EQ(e.from, IAC_MODULE);
      ++defines;
    } else {
      rows.second.push_back(out.nav.qnames.at(e.from) + " -> " + out.nav.qnames.at(e.to));
    }
  }
  // Equal counts mean that a resource met twice must not gain a second definition edge.
  EXPECT_EQ(defines, out.nodes.size());
  return rows;
}

using IacRows = std::pair<std::vector<std::string>, std::vector<std::string>>;

TEST(Iac, ImageBasename) {
  // A colon before the last slash belongs to the registry port and not to the tag:
  // registry:5000/team/api:1.2 is cut to api:1.2 and then to api. With nothing left between slash
  // and tag, the result is empty.
  const std::pair<const char*, const char*> cases[] = {
      {"registry:5000/team/api:1.2", "api"}, {"nginx:1.25", "nginx"}, {"library/nginx", "nginx"},
      {"nginx", "nginx"},                    {"team/", ""},           {":tag", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(iac::image_basename(in), want) << in;
}

TEST(Iac, KubernetesDocuments) {
  struct Case {
    std::string text;
    IacRows want;
  };
  // Quotes around an image or a kind are removed, and an image written as an inline mapping is
  // ignored. A Pod gives no resource, nor does a Service without a name. Each document between ---
  // lines stands alone, and the items of a List are read as resources themselves.
  const Case cases[] = {
      {"apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  labels:\n    name: lbl\n  name: api\nspec:\n  template:\n"
       "    spec:\n      containers:\n        - name: api\n          image: registry:5000/team/api:1.2\n"
       "        - image: \"nginx:1.25\"\n        - image: {name: x}\n",
       {{"infra:deployment:lbl", "infra:image:api", "infra:image:nginx"},
        {"infra:deployment:lbl -> infra:image:api", "infra:deployment:lbl -> infra:image:nginx"}}},
      {"kind: Pod\nmetadata:\n  name: p\n", {}},
      {"kind: Service\nspec: {}\n", {}},
      {"---\nkind: Service\nmetadata:\n  name: web\n---\nkind: 'Secret'\nmetadata:\n  name: creds\n",
       {{"infra:service:web", "infra:secret:creds"}, {}}},
      {"kind: List\nitems:\n  - apiVersion: v1\n    kind: Deployment\n    metadata:\n      name: inner\n",
       {{"infra:deployment:inner"}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(iac_rows(iac::extract_yaml(c.text, IAC_MODULE, IAC_REPO)), c.want) << c.text;
}

TEST(Iac, ComposeServices) {
  struct Case {
    std::string text;
    IacRows want;
  };
  // The nginx node appears once, where web first uses it, and cache points to the same node. Nodes
  // are merged but references are not, so the repeated image line under cache gives two equal
  // arrows. An image that is a variable adds no node, though its service db stays. The volumes key
  // ends the services block, so data is not a service.
  const Case cases[] = {
      {"version: '3'\nservices:\n  web:\n    image: library/nginx:latest\n    ports:\n      - 80\n"
       "    environment:\n      A: 1\n  db:\n    image: ${DB_IMAGE}\n  cache:\n    image: nginx\n    image: nginx\n"
       "volumes:\n  data:\n",
       {{"infra:service:web", "infra:image:nginx", "infra:service:db", "infra:service:cache"},
        {"infra:service:web -> infra:image:nginx", "infra:service:cache -> infra:image:nginx",
         "infra:service:cache -> infra:image:nginx"}}},
      {"services: # comment\n  web:\n    image: nginx\n", {}},
      {"services:\n  my.svc:\n    image: nginx\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(iac_rows(iac::extract_yaml(c.text, IAC_MODULE, IAC_REPO)), c.want) << c.text;
}

TEST(Iac, Dockerfiles) {
  struct Case {
    const char* path;
    const char* text;
    IacRows want;
  };
  // The built image is named after the last directory, or after the part of the file name before
  // or after Dockerfile; with neither, it is called image. Only the first FROM gives the base, so
  // the two-stage file refers to node and not to alpine. When the base has the same name as the
  // built image, as in the nginx row, no arrow from the node to itself is made.
  const Case cases[] = {
      {"services/api/Dockerfile", "# base\nFROM node:18-alpine AS build\nFROM alpine\n",
       {{"infra:image:api", "infra:image:node"}, {"infra:image:api -> infra:image:node"}}},
      {"Dockerfile", "from alpine:3\n", {{"infra:image:image", "infra:image:alpine"}, {"infra:image:image -> infra:image:alpine"}}},
      {"web.Dockerfile", "FROM\talpine\n", {{"infra:image:web"}, {}}},
      {"Dockerfile.prod", "# FROM alpine\n", {{"infra:image:prod"}, {}}},
      {"App\\Dockerfile", "", {{"infra:image:App"}, {}}},
      {"nginx/Dockerfile", "FROM nginx:1.25\n", {{"infra:image:nginx"}, {}}},
      {".dockerfile", "FROM alpine\n", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(iac_rows(iac::extract_dockerfile(c.text, c.path, IAC_MODULE, IAC_REPO)), c.want) << c.path;
}

}  // namespace iac_test
