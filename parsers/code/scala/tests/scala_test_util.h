#pragma once
// Helpers shared by the Scala parser tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/code_domain/file_parse.h"
#include "vesk/core/vocabulary.h"
#include "vesk/parser_scala/parse.h"

namespace scala_util {

inline constexpr vesk_core::RepoId SC_REPO{12};

struct ScResult {
  vesk_code_domain::FileParse fp;
  std::string err;

  std::string qname(vesk_core::NodeId id) const {
    auto q = fp.nav.qnames.find(id);
    return q == fp.nav.qnames.end() ? "<unknown>" : q->second;
  }
};

// Parses with the module `app::Svc` from "app/Svc.scala", capturing stderr.
inline ScResult sc_parse(const std::string& source) {
  testing::internal::CaptureStderr();
  auto r = vesk_parser_scala::parse_file(source, "app/Svc.scala", "app::Svc", SC_REPO);
  ScResult out;
  out.err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.has_value());
  if (r) out.fp = std::move(*r);
  return out;
}

}  // namespace scala_util
