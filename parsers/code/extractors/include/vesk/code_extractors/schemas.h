#pragma once
// Schema files: JSON Schema, Protocol Buffers, Avro.
#include <string_view>

namespace vesk_code_extractors::schemas {

// Whether the first 8 KiB of a JSON text look like a JSON Schema: a "$schema"
// naming json-schema.org, or "type": "object" together with a "properties" key.
bool sniff_json_schema(std::string_view text);

}  // namespace vesk_code_extractors::schemas
