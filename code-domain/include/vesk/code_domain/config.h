#pragma once
// The project configuration `.vesk/overlay.toml`: its typed document, loading
// with whole-file warnings, and per-entry validation.
//
// The file is outside input from the analysed repository: nothing here ever
// fails towards the caller. A problem with the file as a whole (unreadable,
// not UTF-8, rejected by the TOML reader, wrong `version`) gives the empty
// configuration and one warning; a bad stanza or entry is dropped alone with
// one warning naming the file and line. Warnings are returned, never printed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/code_domain/gitignore.h"
#include "vesk/core/ids.h"

namespace vesk_code_domain::vesk_config {

// The repository-relative name every warning starts with.
inline constexpr std::string_view OVERLAY_FILE = ".vesk/overlay.toml";

// Byte range of a value in the text that was read (after a byte-order mark is
// removed): `start` inclusive, `end` exclusive.
struct TextSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const TextSpan&) const = default;
};

// A record kept with the span of its value in the text.
template <class T>
struct Spanned {
  T value;
  TextSpan span;
  bool operator==(const Spanned&) const = default;
};

enum class Origin : std::uint8_t { llm = 0, human = 1 };
std::string_view origin_name(Origin o);

// ---- [walk], [[project]], [entrypoints]

// The compiled `[walk] tests` patterns.
class TestPaths {
 public:
  explicit TestPaths(gitignore::Matcher m) : matcher_(std::move(m)) {}
  // Whether the repository-relative `path` is a declared test path.
  bool matches(std::string_view path) const;
  // The patterns compiled, plain and negated together.
  std::size_t pattern_count() const { return matcher_.len(); }

 private:
  gitignore::Matcher matcher_;
};

struct WalkConfig {
  std::vector<std::string> skip;
  std::vector<std::string> tests;
  bool operator==(const WalkConfig&) const = default;

  std::optional<TestPaths> tests_matcher() const;
};

struct ProjectDecl {
  std::string path;
  std::optional<std::string> label;
  bool operator==(const ProjectDecl&) const = default;

  // The normalised relative directory: a view into `path`.
  std::string_view rel_path() const;
};

struct EntrypointsConfig {
  std::vector<Spanned<std::string>> qnames;
  bool operator==(const EntrypointsConfig&) const = default;
};

// ---- declarations

struct RoutePrefixDecl {
  std::string scope;
  std::string prefix;
  Origin origin = Origin::llm;
  bool operator==(const RoutePrefixDecl&) const = default;
};

struct WrapperDecl {
  std::string call;
  bool receiver = false;
  std::string kind;
  std::optional<std::string> method;
  std::optional<std::uint64_t> method_arg;
  std::optional<std::uint64_t> path_arg;
  std::optional<std::uint64_t> topic_arg;
  std::optional<std::string> broker;
  std::optional<std::string> flavor;
  std::optional<std::uint64_t> name_arg;
  std::vector<std::string> languages;
  Origin origin = Origin::llm;
  bool operator==(const WrapperDecl&) const = default;

  // "sql", "nosql" or "graph" (static text) for the written flavor, an absent
  // one counting as "nosql"; none for any other text.
  std::optional<std::string_view> entity_flavor() const;
};

struct EdgeDecl {
  std::string from;
  std::string to;
  std::string category;
  std::optional<std::string> note;
  Origin origin = Origin::llm;
  bool operator==(const EdgeDecl&) const = default;

  // The id of the edge category named exactly by `category`, or none.
  std::optional<vesk_core::EdgeCategoryId> category_id() const;
};

struct ConstraintDecl {
  std::string id;
  std::string kind;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::vector<std::string> categories;
  std::optional<std::string> scope;
  std::optional<std::string> anchor;
  std::optional<std::string> text;
  Origin origin = Origin::llm;
  bool operator==(const ConstraintDecl&) const = default;
};

struct DecisionDecl {
  std::string id;
  std::optional<std::string> anchor;
  std::optional<std::string> scope;
  std::optional<std::string> title;
  std::optional<std::string> status;
  std::optional<std::string> text;
  bool operator==(const DecisionDecl&) const = default;
};

struct NoteDecl {
  std::optional<std::string> id;
  std::string anchor;
  std::string text;
  std::optional<std::string> by;
  bool operator==(const NoteDecl&) const = default;
};

struct ComponentDecl {
  std::string name;
  std::vector<std::string> paths;
  std::optional<std::string> anchor;
  std::optional<std::string> text;
  Origin origin = Origin::llm;
  bool operator==(const ComponentDecl&) const = default;

  // rel_path_of of each path, "." where that is empty.
  std::vector<std::string> rel_paths() const;
};

struct LayerDecl {
  std::string name;
  std::vector<std::string> components;
  bool strict = false;
  bool operator==(const LayerDecl&) const = default;
};

// The root record. `constants` is ordered by byte-wise name order.
struct VeskConfig {
  std::uint32_t version = 0;
  WalkConfig walk;
  std::vector<Spanned<ProjectDecl>> project;
  EntrypointsConfig entrypoints;
  std::map<std::string, Spanned<std::string>, std::less<>> constants;
  std::vector<Spanned<RoutePrefixDecl>> route_prefix;
  std::vector<Spanned<WrapperDecl>> wrapper;
  std::vector<Spanned<EdgeDecl>> edge;
  std::vector<Spanned<ConstraintDecl>> constraint;
  std::vector<Spanned<DecisionDecl>> decision;
  std::vector<Spanned<NoteDecl>> note;
  std::vector<Spanned<ComponentDecl>> component;
  std::vector<Spanned<LayerDecl>> layer;
  bool operator==(const VeskConfig&) const = default;
};

// A stanza the validation dropped, kept for the answers that must say why a
// declared rule is not applied: its section ("constraint", ...), the id or
// name it declared (empty when it has none or the section names none), its
// 1-based line and the reason of its warning.
struct DroppedStanza {
  std::string_view section;
  std::string name;
  std::uint32_t line = 0;
  std::string reason;
  bool operator==(const DroppedStanza&) const = default;
};

struct LoadedConfig {
  VeskConfig config;
  std::vector<std::string> warnings;
  std::vector<std::uint64_t> line_starts{0};
  // The stanzas the validation dropped, in the order of their warnings.
  std::vector<DroppedStanza> dropped;
  // The whole file was set aside (unreadable, not TOML, wrong version): its
  // one warning says why, and nothing of it is applied.
  bool ignored = false;

  // Version gate, then per-entry validation; replaces `config` by what
  // survives and appends the warnings. `text` is the text `config` was read
  // from (without byte-order mark).
  void validate(std::string_view text);
  // 1-based line of the byte at `offset`.
  std::uint32_t line_of(std::uint64_t offset) const;
  // ".vesk/overlay.toml:{line}".
  std::string decl_of(std::uint64_t offset) const;
  // The 1-based lines of the [[section]] stanzas the validation dropped, in
  // ascending order.
  std::vector<std::uint32_t> dropped_lines(std::string_view section) const;
  // The twelve (section, count) pairs, in fixed order, counted on `config`.
  std::array<std::pair<std::string_view, std::size_t>, 12> section_counts() const;
};

// Reads `<repo_root>/.vesk/overlay.toml`. None when the file does not exist;
// otherwise always a configuration (possibly empty, with its warning). The
// file is read only when it is a regular file reached without any symlink
// (neither `.vesk` nor the file itself may be one), opened without blocking.
std::optional<LoadedConfig> load(const std::filesystem::path& repo_root);

// Reads overlay text held in memory. Never fails.
LoadedConfig parse_str(std::string_view text);

// The value, as TOML, the reader gives key `key` of a [[section]] stanza that
// leaves it out (origin = "llm", receiver = false, languages = [] ...); none
// for a key that has no such value.
std::optional<std::string_view> default_value_toml(std::string_view section, std::string_view key);

// The configuration of an ignored file: empty config, `message` as the one
// warning, line_starts {0}.
LoadedConfig failed(std::string message);

// ---- check functions of validation

// Trim (Unicode white space), drop one leading "./", every leading "/", every
// trailing "/". A view into `path`.
std::string_view rel_path_of(std::string_view path);
std::optional<std::string> check_id(std::string_view id);
std::optional<std::string> check_model_name(std::string_view name);
std::optional<std::string> check_skip_pattern(std::string_view pattern);
bool is_constant_key(std::string_view key);

// The text in double quotes, escaping \\ \" \t \r \n \0 and showing other
// non-printable characters as \u{hex}.
std::string quoted_form(std::string_view text);

}  // namespace vesk_code_domain::vesk_config
