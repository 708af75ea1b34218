/*
 * Pins which project file texts count as test projects, and which are refused before an answer can
 * be given. Small XML snippets are wrapped in a project element and run through two entry points:
 * one gives a plain yes or no, the other keeps a refusal's reason apart from an honest no. The
 * same texts probe the limits on size and nesting depth.
 */
#include "vesk/snapshots/test_project.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

namespace {

using vesk_snapshots::test_project::kMaxProjectFile;
using vesk_snapshots::test_project::marks_tests;
using vesk_snapshots::test_project::read_test_mark;

std::string project(std::string_view body) {
  return "<Project Sdk=\"Microsoft.NET.Sdk\">\n" + std::string(body) + "\n</Project>\n";
}

TEST(TestProject, FrameworkReferencesAndTheFlagMarkTests) {
  struct Row {
    std::string text;
    bool tests;
  };
  // Package names are trimmed but matched in full: " MSTest.TestFramework " marks, while
  // xunit.abstractions does not, although it begins with xunit. The flag ignores case and
  // surrounding spaces. A flag inside Choose or Target never counts, even under a When that is
  // plainly true.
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
      // A Condition plainly true marks; any other, on the group or the flag, and item metadata do not.
      {project("<PropertyGroup Condition=\" 'TRUE' \"><IsTestProject Condition=\"\">true</IsTestProject>"
               "</PropertyGroup>"),
       true},
      {project("<PropertyGroup Condition=\"'$(Configuration)' == 'Debug'\"><IsTestProject>true</IsTestProject>"
               "</PropertyGroup>"),
       false},
      {project("<PropertyGroup><IsTestProject Condition=\"'$(CI)' != ''\">true</IsTestProject></PropertyGroup>"),
       false},
      {project("<ItemGroup><ProjectReference Include=\"../A/A.csproj\"><IsTestProject>true</IsTestProject>"
               "</ProjectReference></ItemGroup>"),
       false},
      {project("<Choose><When Condition=\"true\"><PropertyGroup><IsTestProject>true</IsTestProject></PropertyGroup>"
               "</When></Choose>"),
       false},
      {project("<Target Name=\"T\"><PropertyGroup><IsTestProject>true</IsTestProject></PropertyGroup></Target>"),
       false},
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
  // The last 11 characters are the closing tag and its newline, so the padding lands inside the
  // root element. The XML stays well formed and still names xunit, which leaves size as the only
  // reason for a no.
  text.insert(text.size() - 11, std::string(kMaxProjectFile, ' '));
  EXPECT_FALSE(marks_tests(text));
}

// Why a file is not read, for the trace line that names it.
TEST(TestProject, AFileNotReadSaysWhy) {
  const std::string marked = project("<PropertyGroup><IsTestProject>true</IsTestProject></PropertyGroup>");
  // An element `levels` below the project's children.
  const auto nested = [](int levels) {
    // For levels = 2 this builds Project, a, a, b, so the innermost element sits three below the
    // root.
    std::string text = "<Project>";
    for (int i = 0; i < levels; ++i) text += "<a>";
    text += "<b/>";
    for (int i = 0; i < levels; ++i) text += "</a>";
    return text + "</Project>";
  };
  // Taken from the reader's own constant, so the two depth rows stay on either side of the limit
  // if it changes: bound - 1 wrappers are read, bound wrappers are refused.
  const int bound = vesk_snapshots::test_project::kMaxProjectDepth;
  // A value never equals an error here, so a plain false, meaning read and not marked, cannot pass
  // for a refusal.
  const struct {
    std::string text;
    std::expected<bool, std::string> mark;
  } rows[] = {
      {marked, true},
      {nested(bound - 1), false},
      {"<!DOCTYPE Project>" + marked, std::unexpected("doctype")},
      {marked + std::string(kMaxProjectFile, ' '), std::unexpected(fmt::format("over_cap cap={}", kMaxProjectFile))},
      {nested(bound), std::unexpected(fmt::format("too_deep cap={}", bound))},
      {"<Project><PropertyGroup>", std::unexpected("malformed")},
  };
  // The message is cut to 40 characters because the over-cap row is longer than the cap itself.
  for (const auto& r : rows) EXPECT_EQ(read_test_mark(r.text), r.mark) << r.text.substr(0, 40);
}

}  // namespace
