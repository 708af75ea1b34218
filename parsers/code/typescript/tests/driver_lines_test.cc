// The import prescan and the diagnostic lines the driver prints after the walk.
#include <gtest/gtest.h>

#include "internal.h"
#include "ts_test_util.h"

namespace {

using namespace vesk_parser_typescript;
using ts_test::Tree;

// The module path must be "typeorm" or start with "typeorm/" to set both flags; "@nestjs/typeorm"
// sets `orm_import` alone and has to match in full. A dynamic import and a re-export set neither.
TEST(ImportPrescan, TypeOrmFlags) {
  struct Case {
    const char* src;
    bool typeorm, orm;
  } cases[] = {
      {"import { Entity } from 'typeorm';", true, true},
      {"import { X } from \"typeorm/find-options\";", true, true},
      {"import { InjectRepository } from '@nestjs/typeorm';", false, true},
      {"import { X } from 'typeormx';", false, false},
      {"import { X } from '@nestjs/typeorm/x';", false, false},
      {"function f() { import('typeorm'); }", false, false},
      {"export { Entity } from 'typeorm';", false, false},
  };
  // A new accumulator per case, so a flag set by one source cannot carry over to the next.
  for (const auto& c : cases) {
    Tree t(c.src);
    Acc acc;
    prescan_imports(t.root(), t.source, acc);
    EXPECT_EQ(acc.typeorm.typeorm_import, c.typeorm) << c.src;
    EXPECT_EQ(acc.typeorm.orm_import, c.orm) << c.src;
  }
}

// Takes the printer as a function pointer, so both diagnostic functions can share the capture.
std::string captured(void (*print)(const Acc&), const Acc& acc) {
  testing::internal::CaptureStderr();
  print(acc);
  return testing::internal::GetCapturedStderr();
}

TEST(PostWalkLines, PrintedOnlyWithSomethingToSay) {
  Acc acc;
  acc.file = "f.ts";
  EXPECT_EQ(captured(print_post_walk_lines, acc), "");
  acc.typeorm.table_cells = 3;  // alone: silent
  acc.counters.function_field_calls = 4;
  acc.counters.state_field_calls = 2;
  // Call and table counts do not open a line by themselves; they are printed once a field, entity
  // or repository count makes the line due.
  EXPECT_EQ(captured(print_post_walk_lines, acc), "");
  acc.typeorm.repo_calls = 2;
  acc.counters.arrow_fields = 1;
  acc.counters.function_fields = 2;
  acc.counters.call_fields = 1;
  acc.counters.signal_fields = 3;
  acc.counters.abstract_methods = 1;
  // `repo_calls=2` is enough for the first line although no entity was seen. Function fields are
  // the sum 1 + 2 = 3. One call field less three signal fields would be negative, so `other` is
  // held at 0.
  EXPECT_EQ(captured(print_post_walk_lines, acc),
            "[orm-typeorm] entities=0 table_cells=3 repo_calls=2 file=f.ts\n"
            "[ts-fields] function fields=3 (arrow=1 function=2) calls=4 shadowed=0 file=f.ts\n"
            "[ts-state] call fields=1 (signal=3 other=0) calls=2 file=f.ts\n"
            "[ts-abstract] classes=0 abstract_methods=1 file=f.ts\n");
}

TEST(EndpointArgTally, CountsByOrigin) {
  Acc acc;
  acc.file = "f.ts";
  // Makes `axios` an imported name, which the local candidates need in order to count.
  acc.imports.push_back({"f", vesk_code_domain::import_target::Symbol{"axios", "default", "axios", 0}, 0});
  // An identifier receiver is optional, so candidates of other origins leave it empty.
  auto cand = [](std::string path, PathOrigin origin, std::optional<std::string> ident = std::nullopt) {
    EndpointCandidate c;
    c.path = std::move(path);
    c.origin = origin;
    c.ident_receiver = std::move(ident);
    return c;
  };
  // The path text takes precedence over the origin: this candidate is Local but is counted as
  // unresolved.
  acc.endpoints.push_back(cand("<unresolved>", PathOrigin::Local));
  EXPECT_EQ(captured(print_endpoint_arg_tally, acc), "");  // unresolved alone never prints
  acc.endpoints.push_back(cand("/a", PathOrigin::Wrapper));
  acc.endpoints.push_back(cand("/b", PathOrigin::Local, "axios"));
  acc.endpoints.push_back(cand("/c", PathOrigin::Local, "client"));  // receiver not imported
  acc.endpoints.push_back(cand("/d", PathOrigin::Field));
  acc.endpoints.push_back(cand("/e", PathOrigin::Method));
  acc.endpoints.push_back(cand("/f", PathOrigin::None));
  // Seven candidates go in and five are counted. `/c` is left out because `client` is not
  // imported, and `/f` because its origin is None.
  EXPECT_EQ(captured(print_endpoint_arg_tally, acc),
            "[ts-endpoint-args] wrapper=1 local=1 field=1 method=1 unresolved=1 file=f.ts\n");
}

}  // namespace
