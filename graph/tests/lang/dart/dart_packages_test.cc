// Dart import URIs: a `package:` URI names the lib folder of the repository's
// package of that pubspec name; relative paths read as before.
#include <gtest/gtest.h>

#include "vesk/graph/lang/dart/dart_packages.h"

namespace vesk_graph::dart {
namespace {

TEST(DartPackages, PackageUrisNameTheLibFolderOfTheirPackage) {
  const std::vector<DartPackage> packages = {{"my_app", ""}, {"core", "packages/core"}, {"twice", "a"},
                                             {"twice", "b"}};
  struct Row {
    const char* importer;
    const char* spec;
    std::optional<std::string> module;
  };
  const std::vector<Row> rows = {
      {"lib::screens::home", "package:my_app/utils/haptics.dart", "lib::utils::haptics"},
      {"lib::screens::home", "'package:core/src/api.dart'", "packages::core::lib::src::api"},
      {"packages::core::lib::src::client", "package:core/api.dart", "packages::core::lib::api"},
      {"lib::screens::home", "../utils/haptics.dart", "lib::utils::haptics"},
      // Outside packages, the SDK, a name two pubspecs give, a climb out of lib.
      {"lib::screens::home", "package:flutter/material.dart", std::nullopt},
      {"lib::screens::home", "dart:async", std::nullopt},
      {"lib::screens::home", "package:twice/x.dart", std::nullopt},
      {"lib::screens::home", "package:my_app/../pubspec.dart", std::nullopt},
      {"lib::screens::home", "package:my_app", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(resolve_dart_source(r.importer, r.spec, packages), r.module) << r.spec;
  // The same name in one folder twice (a root listed again) is one package.
  EXPECT_EQ(resolve_dart_source("x", "package:core/api.dart", std::vector<DartPackage>{{"core", "c"}, {"core", "c"}}),
            "c::lib::api");
}

}  // namespace
}  // namespace vesk_graph::dart
