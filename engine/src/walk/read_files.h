#pragma once
// Reading the files the walk chose, by class, with the document and JSON caps.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vesk_engine::walk {

// How a chosen file is read and which list its text joins. Values are stored.
enum class FileClass : std::uint8_t {
  Doc = 0,          // Markdown: docs
  DocOrSource = 1,  // Markdown on a routed path: docs, or sources when too big for a document
  Json = 2,         // kept only when recognised: sources
  Source = 3,       // sources, up to SOURCE_CAP
  Text = 4,         // any other text (a walk asked for every text): sources, up to TEXT_CAP
};

// One file the walk chose to read.
struct Pending {
  std::string rel;             // relative to the walk root, "/"-joined, lossy text
  std::string path;            // as the walk reached it (raw bytes): made a path only to be read
  FileClass cls = FileClass::Source;
};

// The result of reading one pending file.
namespace read_result {
struct Doc {
  std::string text;
};
struct Json {
  std::optional<std::string> text;
  bool over_cap = false;
};
struct Source {
  std::string text;
};
struct Skipped {};
// A source file that was read but is not valid UTF-8: skipped, and reported.
struct NotUtf8 {};
// A source file over SOURCE_CAP: not read, and reported with its size.
struct OverCap {
  std::uint64_t size = 0;
};
}  // namespace read_result
using Read = std::variant<read_result::Doc, read_result::Json, read_result::Source, read_result::Skipped,
                          read_result::NotUtf8, read_result::OverCap>;

inline constexpr std::uint64_t DOC_CAP = 500000;
inline constexpr std::uint64_t JSON_CAP = 512000;
// The largest source file read: a parse takes many times a file's size in
// memory, and a larger file is generated or data far more often than code.
inline constexpr std::uint64_t SOURCE_CAP = std::uint64_t{16} << 20;
// The largest other text read: no parser reads it, and a large one is data.
inline constexpr std::uint64_t TEXT_CAP = std::uint64_t{2} << 20;

// Reads one pending file by its class. Never fails: any failure (missing,
// not a regular file, invalid UTF-8, over a cap) gives Skipped or a Json
// result without text, except a file read as a source that is not valid
// UTF-8, which gives NotUtf8, and one over SOURCE_CAP, which gives OverCap
// (checked by its size before anything is read). Never blocks on FIFOs or
// devices.
Read read_one(const Pending& pending);

// Container build file names: "Dockerfile", "x.Dockerfile", "Dockerfile.x"
// (ASCII case ignored; only "/" separates).
bool is_dockerfile_path(std::string_view path);

}  // namespace vesk_engine::walk
