// The Terraform parser: resource names by infrastructure kind, the other
// block kinds, references between resources, module imports and positions.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixtures/cpu_clock.h"
#include "fixtures/parse_checks.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_terraform/parse.h"

namespace terraform_test {
namespace {

using vesk_core::NodeId;
using vesk_core::NodeKindId;
namespace nk = vesk_core::node_kind;
namespace ec = vesk_core::edge_category;
namespace ck = vesk_core::cell_type;
namespace it = vesk_code_domain::import_target;

constexpr vesk_core::RepoId TF_REPO{31};

// Has to build ids from the same parts as the parser's code_id, including the "code" prefix, since
// the tests look up nodes and edges by id.
NodeId tf_id(NodeKindId kind, std::string_view qname) { return NodeId::from_parts("code", TF_REPO, kind, qname); }

// The module name is fixed to m, which is why expected names outside the infra scheme start with
// m::.
vesk_test::ParseResult tf_parse(const std::string& src, std::string_view path = "main.tf") {
  return vesk_test::parse_captured([&] { return vesk_parser_terraform::parse_file(src, path, "m", TF_REPO); });
}

// Mixes blocks that make nodes with ones that don't. The two aws_s3_bucket blocks with an empty or
// absent name are there to show that they yield no resource.
TEST(TerraformBlocks, EachBlockKindAndItsName) {
  const auto r = tf_parse(
      "terraform {\n  required_version = \">= 1.0\"\n}\n"
      "provider \"aws\" {\n  region = var.region\n}\n"
      "locals {\n  x = 1\n}\n"
      "resource \"aws_ecs_service\" \"api\" {}\n"
      "resource \"aws_s3_bucket\" \"logs\" {}\n"
      "resource \"AWS_ECS_SERVICE\" \"upper\" {}\n"
      "resource aws_lb bare {}\n"
      "resource \"aws_s3_bucket\" \"\" {}\n"
      "resource \"aws_s3_bucket\" {}\n"
      "variable \"region\" {}\n"
      "output \"url\" {\n  value = aws_lb.bare.dns_name\n}\n"
      "data \"aws_ami\" \"base\" {}\n"
      "module \"net\" {\n  source = \"./modules/net\"\n}\n"
      "module \"nosrc\" {}\n");
  const NodeId file = tf_id(nk::MODULE, "m");
  // Known types are renamed whatever their case, so aws_ecs_service and AWS_ECS_SERVICE both
  // become service and aws_lb becomes ingress. A type without a canonical kind, here
  // aws_s3_bucket, keeps its own name.
  EXPECT_EQ(r.qnames(nk::INFRA_RESOURCE), (std::vector<std::string>{"infra:service:api", "infra:aws_s3_bucket:logs",
                                                                    "infra:service:upper", "infra:ingress:bare"}));
  // Navigation shows the address as written in the file, not the canonical qualified name.
  EXPECT_EQ(r.fp.nav.names.at(tf_id(nk::INFRA_RESOURCE, "infra:service:api")), "aws_ecs_service.api");
  EXPECT_EQ(r.qnames(nk::FUNCTION), (std::vector<std::string>{"m::var.region", "m::output.url"}));
  EXPECT_EQ(r.qnames(nk::STRUCT), (std::vector<std::string>{"m::data.aws_ami.base"}));
  EXPECT_EQ(r.qnames(nk::PACKAGE), (std::vector<std::string>{"m::net", "m::nosrc"}));
  EXPECT_EQ(r.edges(file, tf_id(nk::PACKAGE, "m::net"), ec::CONTAINS).size(), 1u);
  EXPECT_EQ(r.edges(file, tf_id(nk::STRUCT, "m::data.aws_ami.base"), ec::DEFINES).size(), 1u);
  // Only net has a source, so nosrc adds a PACKAGE node but no import.
  ASSERT_EQ(r.fp.imports.size(), 1u);
  EXPECT_EQ(std::get<it::Module>(r.fp.imports[0].target).path, "./modules/net");
  // Import rows count from 0: the blocks before module net fill rows 0 to 19.
  EXPECT_EQ(r.fp.imports[0].line, 20u);
  EXPECT_EQ(r.fp.imports[0].from_module, "m");
  EXPECT_EQ(r.err, "");
}

TEST(TerraformBlocks, ResourcesKeepOneIdAcrossFilesAndPositionsAreOneBasedText) {
  const std::string src = "\n\nresource \"aws_ecs_service\" \"api\" {\n" + std::string(8, '\n') + "}\n";
  const auto a = tf_parse(src, "main.tf");
  const auto b = tf_parse("resource \"aws_ecs_service\" \"api\" {}\n", "other.tf");
  const NodeId api = tf_id(nk::INFRA_RESOURCE, "infra:service:api");
  EXPECT_EQ(vesk_test::cell_text(a.node(api), ck::POSITION), "main.tf:3-12");
  EXPECT_EQ(vesk_test::cell_text(b.node(api), ck::POSITION), "other.tf:1-1");
  // Also pins the cell order: POSITION is the second cell, after CODE.
  const auto& pos = a.node(api)->cells[1].payload;
  EXPECT_EQ(pos, vesk_core::CellPayload::text("main.tf:3-12"));
}

// Bucket b is referenced twice by attributes and once by depends_on, which must collapse to one
// edge per category. The other attributes each try a reference that must make no edge: a variable,
// a local, a data source, a module output, an undeclared resource and the block itself. Bucket c
// is declared in this file, so only its place inside the nested lifecycle block keeps it from
// getting an edge.
TEST(TerraformReferences, SameFileResourcesOnlyOneEdgePerTargetAndCategory) {
  const auto r = tf_parse(
      "resource \"aws_s3_bucket\" \"b\" {}\n"
      "resource \"aws_s3_bucket_policy\" \"p\" {\n"
      "  bucket = aws_s3_bucket.b.id\n"
      "  policy = jsonencode({ arn = \"${aws_s3_bucket.b.arn}/*\" })\n"
      "  region = var.region\n"
      "  l = local.y\n"
      "  d = data.aws_ami.base.id\n"
      "  mo = module.net.out\n"
      "  other = aws_lb.elsewhere.arn\n"
      "  self = aws_s3_bucket_policy.p.id\n"
      "  depends_on = [aws_s3_bucket.b]\n"
      "  lifecycle {\n    ignore_changes = [aws_s3_bucket.c.id]\n  }\n"
      "}\n"
      "resource \"aws_s3_bucket\" \"c\" {}\n");
  const NodeId p = tf_id(nk::INFRA_RESOURCE, "infra:aws_s3_bucket_policy:p");
  const NodeId b = tf_id(nk::INFRA_RESOURCE, "infra:aws_s3_bucket:b");
  EXPECT_EQ(r.edges(p, b, ec::INFRA_REFERENCES).size(), 1u);
  EXPECT_EQ(r.edges(p, b, ec::DEPENDS_ON).size(), 1u);
  // The totals over the whole file prove that none of the other references slipped through to some
  // other target.
  EXPECT_EQ(r.count(ec::INFRA_REFERENCES), 1u);
  EXPECT_EQ(r.count(ec::DEPENDS_ON), 1u);
}

TEST(TerraformHostile, DeepExpressionsDoNotOverflow) {
  const auto started = vesk_testing::thread_cpu_clock::now();
  std::string deep = "resource \"a\" \"x\" {}\nresource \"b\" \"y\" {\n  v = ";
  // Ten thousand nested lists would take about as many stack frames or more in a recursive walk,
  // while collect_ref_addresses keeps its pending nodes in a vector.
  for (int i = 0; i < 10000; ++i) deep += "[";
  deep += "a.x.id";
  for (int i = 0; i < 10000; ++i) deep += "]";
  deep += "\n}\n";
  const auto r = tf_parse(deep);
  // The one edge from b.y to a.x shows that the walk reached the innermost expression rather than
  // giving up at some depth.
  EXPECT_EQ(r.count(ec::INFRA_REFERENCES), 1u);
  // The generous bound is meant to catch cost that grows out of proportion with depth, not to
  // measure speed.
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
}  // namespace terraform_test
