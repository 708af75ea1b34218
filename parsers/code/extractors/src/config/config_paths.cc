/*
 * Decides from the last path component alone, ignoring letter case, whether a path names an
 * appsettings JSON file, with or without a middle part.
 */
#include "vesk/code_extractors/config/config.h"

#include "vesk/code_domain/path_text.h"

namespace vesk_code_extractors::config {

bool is_dotnet_settings_path(std::string_view path) {
  const std::size_t sep = path.find_last_of("/\\");
  const std::string name = vesk_code_domain::path_text::ascii_lower(sep == std::string_view::npos ? path : path.substr(sep + 1));
  constexpr std::string_view kHead = "appsettings", kTail = ".json";
  // The shortest match, "appsettings.json", has 11 + 5 = 16 characters.
  if (name.size() < 16 || !name.starts_with(kHead) || !name.ends_with(kTail)) return false;
  for (std::size_t i = kHead.size(); i < name.size() - kTail.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
  }
  return true;
}

}  // namespace vesk_code_extractors::config
