#include "vesk/snapshots/test_project.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vesk_snapshots::test_project::kMaxProjectFile;
using vesk_snapshots::test_project::marks_tests;

std::string project(std::string_view body) {
  return "<Project Sdk=\"Microsoft.NET.Sdk\">\n" + std::string(body) + "\n</Project>\n";
}

TEST(TestProject, FrameworkReferencesAndTheFlagMarkTests) {
  struct Row {
    std::string text;
    bool tests;
  };
  const Row rows[] = {
      {project("<ItemGroup><PackageReference Include=\"xunit\" Version=\"2.9.0\" /></ItemGroup>"), true},
      {project("<ItemGroup><PackageReference Include=\"Microsoft.NET.Test.Sdk\" Version=\"17\" /></ItemGroup>"), true},
      {project("<ItemGroup><PackageReference Include=\"nunit\" /></ItemGroup>"), true},
      {project("<ItemGroup><PackageReference Include=\" MSTest.TestFramework \" /></ItemGroup>"), true},
      {project("<ItemGroup><PackageReference Update=\"xunit.v3\" /></ItemGroup>"), true},
      {project("<PropertyGroup><IsTestProject> True </IsTestProject></PropertyGroup>"), true},
      // Look-alikes and the flag said false.
      {project("<ItemGroup><PackageReference Include=\"xunit.abstractions\" /></ItemGroup>"), false},
      {project("<ItemGroup><PackageReference Include=\"Newtonsoft.Json\" /><Content Include=\"xunit\" />"
               "</ItemGroup>"),
       false},
      {project("<PropertyGroup><IsTestProject>false</IsTestProject></PropertyGroup>"), false},
      {project("<PropertyGroup><IsTestProject/></PropertyGroup>"), false},
      {project("<!-- <PackageReference Include=\"xunit\" /> -->"), false},
      // Malformed, or an entity the reader is not to expand.
      {"<Project><ItemGroup><PackageReference Include=\"xunit\"", false},
      {"<!DOCTYPE p [<!ENTITY x \"xunit\">]><Project><ItemGroup><PackageReference Include=\"&x;\" />"
       "</ItemGroup></Project>",
       false},
      {"", false},
  };
  for (const Row& r : rows) EXPECT_EQ(r.tests, marks_tests(r.text)) << r.text;
}

TEST(TestProject, AFileOverTheCapSaysNo) {
  std::string text = project("<ItemGroup><PackageReference Include=\"xunit\" /></ItemGroup>");
  text.insert(text.size() - 11, std::string(kMaxProjectFile, ' '));
  EXPECT_FALSE(marks_tests(text));
}

}  // namespace
