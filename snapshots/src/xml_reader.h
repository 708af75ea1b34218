#pragma once
// libxml2's pull reader over text in memory, freed when it goes out of scope.
#include <libxml/xmlreader.h>

#include <memory>
#include <string_view>

namespace vesk_snapshots::xml {

struct ReaderFree {
  void operator()(xmlTextReaderPtr r) const { xmlFreeTextReader(r); }
};

using Reader = std::unique_ptr<xmlTextReader, ReaderFree>;

// A reader over `text` with the given options and encoding (nullptr: as the
// document says), its errors handed to `on_error`; null when it cannot start.
inline Reader open_reader(std::string_view text, const char* encoding, int options,
                          xmlStructuredErrorFunc on_error, void* context) {
  Reader reader(xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, encoding, options));
  if (reader) xmlTextReaderSetStructuredErrorHandler(reader.get(), on_error, context);
  return reader;
}

inline std::string_view as_view(const xmlChar* s) {
  return s == nullptr ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(s));
}

}  // namespace vesk_snapshots::xml
