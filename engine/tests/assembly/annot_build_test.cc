// Documented operations through whole builds: the extractor run turns swagger
// decorators, annotations, attributes, swag comments and rswag specs into
// contract operations, keyed for Java and C# by the routes their parsers found.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "assembly/build_checks.h"
#include "fixtures/temp_dir.h"
#include "vesk/core/vocabulary.h"

namespace {

// Contract operation qualified name -> ORIGIN payload, over every repository.
std::map<std::string, std::string> annot_ops(const vesk_engine::assembly::GenerateResult& r) {
  // Keyed by name, so a name found in two repositories keeps the payload read last, and size()
  // counts distinct names.
  std::map<std::string, std::string> out;
  for (const auto& g : r.graph.repos)
    for (const auto& n : g.nodes) {
      // Names are kept in the repository's nav table by node id, not on the node. A node without
      // an entry there, or whose name does not start with `contract::`, is passed over.
      const auto q = g.nav.qnames.find(n.id);
      if (q == g.nav.qnames.end() || !q->second.starts_with("contract::")) continue;
      const auto* origin = n.cell(vesk_core::cell_type::ORIGIN);
      // An operation without an ORIGIN cell is kept with an empty payload, so it still counts in
      // the size checks.
      out[q->second] = origin ? origin->payload.data : "";
    }
  return out;
}

TEST(AnnotBuild, NestControllerGivesOneOperationAndItsMarker) {
  vesk_test::TempDir d;
  vesk_test::write_file(d.path / "r" / "users.controller.ts",
                        "import { Controller, Get } from '@nestjs/common';\n"
                        "import { ApiResponse } from '@nestjs/swagger';\n\n"
                        "@Controller('users')\nexport class UsersController {\n"
                        "  @Get(':id')\n  @ApiResponse({ status: 200 })\n  findOne() { return {}; }\n}\n");
  // The repository is the folder `r`, and names are relative to it, so the random temporary path
  // does not show up in the expected qname.
  const std::vector<std::string> paths = {(d.path / "r").string()};
  const auto [r, err] = vesk_test::build_captured(paths);
  // The result is dereferenced below, so a failed build has to end the test here, with its error
  // printed.
  ASSERT_TRUE(r) << r.error();
  const auto ops = annot_ops(*r);
  ASSERT_EQ(ops.size(), 1u);
  // The controller's `users` and the method's `:id` join into `/users/:id`. Before it stand the
  // file name without `.ts` and the HTTP method.
  EXPECT_EQ(ops.begin()->first, "contract::users.controller::GET:/users/:id");
  EXPECT_EQ(ops.begin()->second,
            "{\"provenance\":\"contract\",\"source\":\"nestjs\",\"method\":\"GET\",\"path\":\"/users/:id\","
            "\"raw_path\":\"/users/:id\",\"responses\":[\"200\"]}");
  EXPECT_NE(err.find("[openapi-annot] framework=nestjs ops=1 unkeyed=0 in users.controller.ts\n"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("[contract]"), std::string::npos) << err;
}

// Java and C# join a class route with a method route: `/users` and `/{id}`, `api/users` and
// `{id}`. The Go and Ruby cases write the full path in one place, the `@Router` comment and the
// `path` block. Folders become name segments, so `src/UserController.java` gives
// `contract::src::UserController`.
TEST(AnnotBuild, ParsedFamiliesKeyTheirUnits) {
  struct Case {
    const char* file;
    const char* source;
    const char* qname;
    const char* origin_part;
  } cases[] = {
      {"src/UserController.java",
       "package demo;\nimport io.swagger.v3.oas.annotations.Operation;\n"
       "import org.springframework.web.bind.annotation.*;\n\n@RestController\n@RequestMapping(\"/users\")\n"
       "public class UserController {\n  @Operation(summary = \"Get user\")\n  @GetMapping(\"/{id}\")\n"
       "  public String get(@PathVariable String id) { return id; }\n}\n",
       "contract::src::UserController::GET:/users/{id}", "\"source\":\"springdoc\""},
      {"Controllers/UsersController.cs",
       "using Microsoft.AspNetCore.Mvc;\n\n[ApiController]\n[Route(\"api/users\")]\n"
       "public class UsersController : ControllerBase {\n  [HttpGet(\"{id}\")]\n"
       "  [ProducesResponseType(typeof(User), 200)]\n  public IActionResult Get(int id) { return Ok(); }\n}\n",
       "contract::Controllers::UsersController::GET:/api/users/{id}", "\"response_types\":{\"200\":\"User\"}"},
      {"main.go",
       "package main\n\n// GetUser godoc\n// @Summary Get user\n// @Success 200 {object} User\n"
       "// @Router /users/{id} [get]\nfunc GetUser() {}\n",
       "contract::main::GET:/users/{id}", "\"source\":\"swaggo\""},
      {"spec/users_spec.rb",
       "require 'swagger_helper'\n\ndescribe 'Users' do\n  path '/users/{id}' do\n    get 'Fetch user' do\n"
       "      response '200', 'ok' do\n      end\n    end\n  end\nend\n",
       "contract::spec::users_spec::GET:/users/{id}", "\"source\":\"rswag\""},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case keeps the files of one language out of the build of the
    // next.
    vesk_test::TempDir d;
    vesk_test::write_file(d.path / "r" / c.file, c.source);
    const std::vector<std::string> paths = {(d.path / "r").string()};
    const auto [r, err] = vesk_test::build_captured(paths);
    ASSERT_TRUE(r) << r.error();
    const auto ops = annot_ops(*r);
    // at() below would throw on a missing name. This check stops the test first and prints the
    // build's log, which also means that later cases do not run.
    ASSERT_TRUE(ops.contains(c.qname)) << c.file << "\n" << err;
    // Only a part of the payload is compared, the part that tells the family or, for C#, the
    // response type taken from `typeof(User)`.
    EXPECT_NE(ops.at(c.qname).find(c.origin_part), std::string::npos) << ops.at(c.qname);
  }
}

}  // namespace
