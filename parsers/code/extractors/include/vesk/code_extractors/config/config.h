#pragma once
// Configuration keys: the record every configuration, secret-store and
// feature-flag extractor describes a key with, the four key flavors with
// their qualified names and name rules, value cleaning and the payload rule
// that withholds or masks anything that may be a secret, and build_sided,
// the one place where those records become CONFIG_KEY nodes and
// READS_CONFIG / DEFINES_CONFIG edges.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/code_nav.h"
#include "vesk/core/ids.h"

namespace vesk_code_extractors::config {

// True when the path's last component (after the last "/" or "\"), ASCII case
// ignored, is at least 16 bytes, begins with "appsettings", ends with ".json"
// and has only letters, digits, "-", "." and "_" in between.
bool is_dotnet_settings_path(std::string_view path);

struct ConfigDef;

// What kind of key: an environment variable, a secret-store entry, a feature
// flag, or a ':'-joined application setting.
class Flavor {
 public:
  enum Value : std::uint8_t { Env = 0, Secret = 1, Flag = 2, Setting = 3 };
  constexpr Flavor(Value v = Env) : v_(v) {}  // NOLINT: a Flavor is its value
  constexpr operator Value() const { return v_; }

  // "env", "secret", "flag", "setting".
  std::string_view text() const;
  // "config:{flavor}:{key}"; a secret's key is "{source}/{name}".
  std::string qname(const ConfigDef& def) const;
  // Whether the key is well formed for this flavor.
  bool accepts(const ConfigDef& def) const;

 private:
  Value v_;
};

// One occurrence of a configuration key.
struct ConfigDef {
  std::string name;
  std::optional<std::string> value;  // a definition's cleaned literal value
  std::string_view source;           // static label ("dotenv", "k8s", ...); a secret's store
  Flavor flavor;
  bool operator==(const ConfigDef& o) const {
    return name == o.name && value == o.value && source == o.source && flavor == o.flavor;
  }
};

enum class Side : std::uint8_t { Read = 0, Define = 1 };

// What the extractors of one file hand back to be appended to its parse.
struct ConfigNodes {
  std::vector<vesk_core::Node> nodes;  // CONFIG_KEY, first appearance order
  std::vector<vesk_core::Edge> edges;  // from the module, at most one per (node, side)
  std::vector<std::pair<vesk_core::NodeId, std::size_t>> read_sites;  // reads in code: (node, byte offset)
  vesk_code_domain::CodeNav nav;
};

// The trimmed value without enclosing quotes or an inline " #" comment; none when empty.
std::optional<std::string> clean_value(std::string_view raw);

// Safe inside a JSON string: '"' and '\' escaped, characters below U+0020 become a space.
std::string escape_json(std::string_view text);

// The ENV payload of one accepted pair and whether anything was withheld or masked.
struct ConfigPayload {
  std::string text;
  bool redacted = false;
  bool operator==(const ConfigPayload&) const = default;
};
// None for reads of env and setting keys and for definitions without a value.
std::optional<ConfigPayload> config_payload(const ConfigDef& def, Side side);

// Nodes, edges and navigation records of one file's pairs; prints the
// "[config]" lines. `read_sites` stays empty.
ConfigNodes build_sided(std::vector<std::pair<ConfigDef, Side>> pairs, vesk_core::NodeId module,
                        vesk_core::RepoId repo);
// build_sided with every definition paired with `side`.
ConfigNodes build_nodes(std::vector<ConfigDef> defs, Side side, vesk_core::NodeId module, vesk_core::RepoId repo);

// ---- reads in code

// The string literal (as written, quotes excluded) right after each
// non-overlapping occurrence of `needle`, spaces and tabs allowed between, at
// the needle's offset.
std::vector<std::pair<std::string, std::size_t>> capture_first_string_arg(std::string_view text,
                                                                          std::string_view needle);

// Whether the expression ending just before `end` is a .NET configuration
// object (by its name, or a GetSection chain on one), with the section prefix
// the chain adds and where the expression starts.
struct DotnetReceiver {
  std::optional<std::string> prefix;  // "Jwt", "Outer:Inner"; none without a section
  std::size_t start = 0;
  bool operator==(const DotnetReceiver&) const = default;
};
// Strict: no white space before `end` and only configuration-like names.
// Depth counts the section calls already unwound (at most 8 in a chain).
std::optional<DotnetReceiver> dotnet_receiver(std::string_view text, std::size_t end, bool strict, unsigned depth);

// Environment-variable reads of any language and .NET setting reads of .cs
// files, hits in Python and Rust comments and literals dropped; one read site
// per accepted hit.
ConfigNodes extract_config_reads(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                 vesk_core::RepoId repo);

// ---- definitions in files

// Each "KEY=value" line ("export " allowed) of a dotenv file; a quoted value
// left open on its line runs to the line that closes it and defines nothing.
ConfigNodes extract_dotenv_defs(std::string_view text, vesk_core::NodeId module, vesk_core::RepoId repo);
// The ENV instructions of a Dockerfile, key=value and legacy forms.
ConfigNodes extract_dockerfile_defs(std::string_view text, vesk_core::NodeId module, vesk_core::RepoId repo);
// The flattened keys of a .NET settings file (comments and trailing commas
// allowed); prints its "[config] settings" line.
ConfigNodes extract_settings_json_defs(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                       vesk_core::RepoId repo);

// Container environments and secret references of Kubernetes manifests,
// compose environments, Secret objects and flag-definition lists of one YAML
// file, read line by line; prints the "[secrets]" line when it found any.
ConfigNodes extract_yaml_env_defs(std::string_view text, vesk_core::NodeId module, vesk_core::RepoId repo);

// The key alone, or "{prefix}:{key}".
std::string join_setting(const std::optional<std::string>& prefix, std::string_view key);

}  // namespace vesk_code_extractors::config

namespace vesk_core::json_dom {
struct Value;
}

namespace vesk_code_extractors::config {

// (setting path, leaf text) of every leaf below `value`, members in byte
// order of their names, array elements by index; empty containers add nothing.
void flatten_settings(const vesk_core::json_dom::Value& value, const std::optional<std::string>& prefix,
                      std::vector<std::pair<std::string, std::optional<std::string>>>& out);

}  // namespace vesk_code_extractors::config
