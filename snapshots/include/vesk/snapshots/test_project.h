#pragma once
// Whether a .NET project file says its project is a test project: a
// PackageReference to a test framework or its SDK (Microsoft.NET.Test.Sdk,
// xunit, xunit.v3, NUnit, MSTest.TestFramework, MSTest) or
// <IsTestProject>true</IsTestProject>. Read with libxml2's stream reader:
// no entity substitution, no DTD, no network; a text over kMaxProjectFile
// bytes, a document type, malformed XML or a reader failure says no.
#include <cstddef>
#include <string_view>

namespace vesk_snapshots::test_project {

inline constexpr std::size_t kMaxProjectFile = 1u << 20;

bool marks_tests(std::string_view csproj_text);

}  // namespace vesk_snapshots::test_project
