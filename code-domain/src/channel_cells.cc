/*
 * Reads stored JSON payloads into typed values: the package fields of an RPC file, and the
 * argument lists of a command. A payload of the wrong shape is refused as a whole, the first
 * reader returning nullopt and the second an empty list.
 */
#include "vesk/code_domain/channel_cells.h"

#include "json_read.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_domain {

namespace {

// A string or null; false for any other type.
bool read_opt_string(const nlohmann::json& v, std::optional<std::string>& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// On failure `out` may already hold the strings before the bad item, so callers must discard it.
bool read_strings(const nlohmann::json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  for (const auto& s : v) {
    if (!s.is_string()) return false;
    out.push_back(s.get<std::string>());
  }
  return true;
}

}  // namespace

std::optional<RpcPackageCell> RpcPackageCell::parse(std::string_view payload) {
  auto j = json_read::parse_strict(payload);
  if (!j || !j->is_object()) return std::nullopt;
  RpcPackageCell out;
  for (auto it = j->begin(); it != j->end(); ++it) {
    // Unknown keys are skipped, and a missing or null package field stays unset; a known key of
    // the wrong type fails the whole parse.
    const std::string& k = it.key();
    bool ok = true;
    if (k == "package") ok = read_opt_string(*it, out.package);
    else if (k == "go_package") ok = read_opt_string(*it, out.go_package);
    else if (k == "java_package") ok = read_opt_string(*it, out.java_package);
    else if (k == "csharp_namespace") ok = read_opt_string(*it, out.csharp_namespace);
    else if (k == "imports") ok = read_strings(*it, out.imports);
    if (!ok) return std::nullopt;
  }
  return out;
}

// Both {"bin":"x","argv":[["a","b"]]} and ["x",[["a","b"]]] give one list of "a" and "b". `bin`
// must be a string but is not returned.
std::vector<std::vector<std::string>> parse_argv_cell(const vesk_core::Cell& cell) {
  std::vector<std::vector<std::string>> out;
  if (cell.kind != vesk_core::cell_type::CODE || cell.payload.kind != vesk_core::PayloadKind::Json) return out;
  auto j = json_read::parse_lenient(cell.payload.data);
  if (!j) return out;
  const nlohmann::json* bin = nullptr;
  const nlohmann::json* argv = nullptr;
  if (j->is_object()) {
    auto b = j->find("bin");
    auto a = j->find("argv");
    if (b == j->end() || a == j->end()) return out;
    bin = &*b;
    argv = &*a;
  } else if (j->is_array() && j->size() == 2) {
    bin = &(*j)[0];
    argv = &(*j)[1];
  } else {
    return out;
  }
  if (!bin->is_string() || !argv->is_array()) return out;
  // Kept apart from `out`, so a bad list late in the array still returns nothing.
  std::vector<std::vector<std::string>> lists;
  for (const auto& l : *argv) {
    std::vector<std::string> one;
    if (!read_strings(l, one)) return out;
    lists.push_back(std::move(one));
  }
  return lists;
}

}  // namespace vesk_code_domain
