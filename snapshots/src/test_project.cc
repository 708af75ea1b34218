#include "vesk/snapshots/test_project.h"

#include <array>
#include <string>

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

}  // namespace

bool marks_tests(std::string_view text) {
  if (text.empty() || text.size() > kMaxProjectFile) return false;
  // No XML_PARSE_NOENT (substitution), DTDLOAD, DTDATTR, DTDVALID or HUGE.
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  const xml::Reader reader = xml::open_reader(text, nullptr, kOptions, [](void*, xmlErrorPtr) {}, nullptr);
  if (!reader) return false;
  bool in_flag = false;
  std::string flag;
  while (true) {
    const int r = xmlTextReaderRead(reader.get());
    if (r <= 0) return false;  // the end without a marker, or malformed
    const int type = xmlTextReaderNodeType(reader.get());
    // A project file has no document type: one that declares entities is
    // not read (an attribute's value would be given with them expanded).
    if (type == XML_READER_TYPE_DOCUMENT_TYPE || type == XML_READER_TYPE_ENTITY_REFERENCE) return false;
    if (type == XML_READER_TYPE_ELEMENT) {
      const std::string_view name = as_view(xmlTextReaderConstLocalName(reader.get()));
      if (name == "PackageReference") {
        for (const char* attr : {"Include", "Update"}) {
          xmlChar* v = xmlTextReaderGetAttribute(reader.get(), reinterpret_cast<const xmlChar*>(attr));
          const bool hit = v != nullptr && test_package(as_view(v));
          xmlFree(v);
          if (hit) return true;
        }
      }
      in_flag = name == "IsTestProject" && xmlTextReaderIsEmptyElement(reader.get()) != 1;
      flag.clear();
    } else if (in_flag && (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA)) {
      flag += as_view(xmlTextReaderConstValue(reader.get()));
    } else if (type == XML_READER_TYPE_END_ELEMENT && in_flag) {
      if (vesk_code_domain::path_text::equals_ascii_ci(vesk_code_domain::unicode_ws::trim(flag), "true")) return true;
      in_flag = false;
    }
  }
}

}  // namespace vesk_snapshots::test_project
