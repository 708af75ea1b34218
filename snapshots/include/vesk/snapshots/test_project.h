#pragma once
// Whether a .NET project file says its project is a test project: a
// PackageReference to a test framework or its SDK (Microsoft.NET.Test.Sdk,
// xunit, xunit.v3, NUnit, MSTest.TestFramework, MSTest) or the property
// <IsTestProject>true</IsTestProject>, set in a PropertyGroup of the project
// (a child of its root) where neither the group nor the property carries a
// Condition that is not plainly true: a property set only under some
// condition, or item metadata of that name, marks nothing. Read with
// libxml2's stream reader: no entity substitution, no DTD, no network.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vesk_snapshots::test_project {

inline constexpr std::size_t kMaxProjectFile = 1u << 20;
// Elements nest no deeper than this in any project file written by hand or tool.
inline constexpr int kMaxProjectDepth = 64;

// Whether the file marks a test project; or why it is not read, as the
// reason of a trace line: "doctype" (a document type, which may declare
// entities), "over_cap cap=<bytes>" (a text over kMaxProjectFile bytes),
// "too_deep cap=<depth>" (elements nested past kMaxProjectDepth) or
// "malformed" (not well-formed XML, or the reader failed).
std::expected<bool, std::string> read_test_mark(std::string_view csproj_text);

// read_test_mark, a file not read saying no.
bool marks_tests(std::string_view csproj_text);

// The reason read_test_mark gives for a file past kMaxProjectFile bytes.
std::string over_cap_reason();

}  // namespace vesk_snapshots::test_project
