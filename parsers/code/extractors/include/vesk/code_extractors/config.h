#pragma once
// Configuration definitions in files.
#include <string_view>

namespace vesk_code_extractors::config {

// True when the path's last component (after the last "/" or "\"), ASCII case
// ignored, is at least 16 bytes, begins with "appsettings", ends with ".json"
// and has only letters, digits, "-", "." and "_" in between.
bool is_dotnet_settings_path(std::string_view path);

}  // namespace vesk_code_extractors::config
