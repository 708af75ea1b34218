#include "vesk/snapshots/test_project.h"

#include <array>
#include <string>

#include <fmt/format.h>

#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "xml_reader.h"

namespace vesk_snapshots::test_project {

namespace {

using xml::as_view;

// NuGet package ids compare without case.
constexpr std::array<std::string_view, 6> TEST_PACKAGES = {"Microsoft.NET.Test.Sdk", "xunit", "xunit.v3",
                                                           "NUnit",                  "MSTest", "MSTest.TestFramework"};

bool test_package(std::string_view id) {
  id = vesk_code_domain::unicode_ws::trim(id);
  for (std::string_view p : TEST_PACKAGES)
    if (vesk_code_domain::path_text::equals_ascii_ci(id, p)) return true;
  return false;
}

// Whether an MSBuild Condition on the element the reader stands on holds
// whatever the build: none, a blank one, or the literal true ('true' too).
bool plainly_true(xmlTextReaderPtr reader) {
  xmlChar* v = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>("Condition"));
  if (v == nullptr) return true;
  namespace ws = vesk_code_domain::unicode_ws;
  std::string_view t = ws::trim(as_view(v));
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') t = ws::trim(t.substr(1, t.size() - 2));
  const bool yes = t.empty() || vesk_code_domain::path_text::equals_ascii_ci(t, "true");
  xmlFree(v);
  return yes;
}

}  // namespace

std::string over_cap_reason() { return fmt::format("over_cap cap={}", kMaxProjectFile); }

std::expected<bool, std::string> read_test_mark(std::string_view text) {
  if (text.size() > kMaxProjectFile) return std::unexpected(over_cap_reason());
  if (text.empty()) return false;
  // No XML_PARSE_NOENT (substitution), DTDLOAD, DTDATTR, DTDVALID or HUGE.
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  const xml::Reader reader = xml::open_reader(text, nullptr, kOptions, [](void*, xmlErrorPtr) {}, nullptr);
  if (!reader) return std::unexpected("malformed");
  // Whether the project's child element open now is a PropertyGroup that
  // holds whatever the build; whether the text read belongs to a flag that
  // counts.
  bool plain_group = false;
  bool in_flag = false;
  std::string flag;
  while (true) {
    const int r = xmlTextReaderRead(reader.get());
    if (r == 0) return false;  // the end without a marker
    if (r < 0) return std::unexpected("malformed");
    const int type = xmlTextReaderNodeType(reader.get());
    // A project file has no document type: one that declares entities is
    // not read (an attribute's value would be given with them expanded).
    if (type == XML_READER_TYPE_DOCUMENT_TYPE || type == XML_READER_TYPE_ENTITY_REFERENCE)
      return std::unexpected("doctype");
    if (type == XML_READER_TYPE_ELEMENT) {
      const int depth = xmlTextReaderDepth(reader.get());
      if (depth > kMaxProjectDepth) return std::unexpected(fmt::format("too_deep cap={}", kMaxProjectDepth));
      const std::string_view name = as_view(xmlTextReaderConstLocalName(reader.get()));
      if (name == "PackageReference") {
        for (const char* attr : {"Include", "Update"}) {
          xmlChar* v = xmlTextReaderGetAttribute(reader.get(), reinterpret_cast<const xmlChar*>(attr));
          const bool hit = v != nullptr && test_package(as_view(v));
          xmlFree(v);
          if (hit) return true;
        }
      }
      if (depth == 1) plain_group = name == "PropertyGroup" && plainly_true(reader.get());
      in_flag = depth == 2 && plain_group && name == "IsTestProject" && plainly_true(reader.get()) &&
                xmlTextReaderIsEmptyElement(reader.get()) != 1;
      flag.clear();
    } else if (in_flag && (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA)) {
      flag += as_view(xmlTextReaderConstValue(reader.get()));
    } else if (type == XML_READER_TYPE_END_ELEMENT && in_flag) {
      if (vesk_code_domain::path_text::equals_ascii_ci(vesk_code_domain::unicode_ws::trim(flag), "true")) return true;
      in_flag = false;
    }
  }
}

bool marks_tests(std::string_view text) {
  const auto mark = read_test_mark(text);
  return mark && *mark;
}

}  // namespace vesk_snapshots::test_project
