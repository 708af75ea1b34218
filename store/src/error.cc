/*
 * Turns a store failure into text for a person and into the decision whether the graph has to be
 * built again. A StoreError holds one alternative in value_: message() words it in full,
 * rebuild_reason() gives the short cause, and needs_rebuild() gives the bare yes or no. The last
 * two have to agree, so a change to one belongs in the other too. io_errno() is the way in for
 * operating system errors, and the kind it picks decides later whether an I/O failure leads to a
 * rebuild.
 */
#include "vesk/store/error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace vesk_store {
namespace {

// Used only in the two format texts below; UnsupportedVersion prints the supported number it
// carries itself.
constexpr std::uint32_t kReadsVersion = 3;

// fmt prints std::uint8_t as a number, so the bytes 1, 2, 0, 255 come out as "[1, 2, 0, 255]",
// whether printable or not.
std::string bytes4(const std::array<std::uint8_t, 4>& b) {
  return fmt::format("[{}, {}, {}, {}]", b[0], b[1], b[2], b[3]);
}

std::string old_format_text(const store_error::OldFormat& e) {
  // Without a version there is no number to print, so the text names the missing preamble; version
  // 2 would give "old format v2 (this build reads v3)".
  if (!e.version) return "old format (no preamble, written by vesk < 0.5.0)";
  return fmt::format("old format v{} (this build reads v{})", *e.version, kReadsVersion);
}

std::string newer_format_text(const store_error::NewerFormat& e) {
  return fmt::format("newer format v{} (this build reads v{}; written by a newer vesk)", e.version,
                     kReadsVersion);
}

// Joins the lambdas into one callable, so std::visit picks by the alternative's type. There is no
// catch-all lambda below, so an alternative left out of a visitor fails to compile.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};

}  // namespace

StoreError StoreError::io_errno(int err, const std::string& context) {
  IoKind kind = IoKind::Other;
  switch (err) {
    // NotFound matters beyond the wording: it is the one I/O kind for which needs_rebuild()
    // answers true.
    case ENOENT: kind = IoKind::NotFound; break;
    case EACCES:
    case EPERM: kind = IoKind::PermissionDenied; break;
    case EAGAIN: kind = IoKind::WouldBlock; break;
    case EEXIST: kind = IoKind::AlreadyExists; break;
    default: break;
  }
  // An empty context drops the ": " separator as well, leaving the system's text alone.
  std::string text = context.empty() ? std::string(std::strerror(err))
                                     : fmt::format("{}: {}", context, std::strerror(err));
  return io(kind, std::move(text));
}

std::string StoreError::message() const {
  using namespace store_error;
  return std::visit(
      Overload{
          [](const Io& e) { return fmt::format("io: {}", e.text); },
          [](const Archive& e) { return fmt::format("archive: {}", e.text); },
          [](const BadMagic& e) {
            return fmt::format("bad magic bytes \u2014 expected {}, got {}", bytes4(e.expected),
                               bytes4(e.got));
          },
          [](const UnsupportedVersion& e) {
            return fmt::format("unsupported format version {} (this build supports {})", e.found,
                               e.supported);
          },
          [](const OldFormat& e) { return fmt::format("{} - rebuild the graph", old_format_text(e)); },
          [](const NewerFormat& e) { return fmt::format("{} - rebuild the graph", newer_format_text(e)); },
          [](const Corrupt& e) { return fmt::format("corrupt .gmap: {} - rebuild the graph", e.text); },
          [](const ManifestJson& e) { return fmt::format("manifest json: {}", e.text); },
          [](const UnsupportedManifestSchema& e) {
            return fmt::format("unsupported manifest schema version {} (this build supports {})", e.found,
                               e.supported);
          },
          [](const ContentHashMismatch& e) {
            return fmt::format("content hash mismatch on shard {} \u2014 manifest says {}, file is {}",
                               e.shard, e.manifest, e.file);
          },
          [](const MissingShard& e) {
            return fmt::format("manifest references shard {} but the file is missing", e.shard);
          },
          [](const InvalidCellWrite& e) { return fmt::format("invalid cell write: {}", e.text); },
      },
      value_);
}

bool StoreError::needs_rebuild() const {
  // Io is tested first because its answer depends on the kind. Past this line every alternative
  // but InvalidCellWrite means rebuild, so a newly added one does too by default.
  if (const auto* e = as<store_error::Io>()) return e->kind == IoKind::NotFound;
  return !is<store_error::InvalidCellWrite>();
}

std::optional<std::string> StoreError::rebuild_reason() const {
  using namespace store_error;
  // The lambdas spell out their return type because std::visit needs one common type, while some
  // return a string and others nullopt.
  return std::visit(
      Overload{
          [](const Io& e) -> std::optional<std::string> {
            if (e.kind != IoKind::NotFound) return std::nullopt;
            return fmt::format("not found: {}", e.text);
          },
          [](const Archive&) -> std::optional<std::string> { return "archive does not deserialize"; },
          [](const BadMagic& e) -> std::optional<std::string> {
            return fmt::format("bad header magic {}", bytes4(e.got));
          },
          [](const UnsupportedVersion& e) -> std::optional<std::string> {
            return fmt::format("header format v{}, this build reads v{}", e.found, e.supported);
          },
          [](const OldFormat& e) -> std::optional<std::string> { return old_format_text(e); },
          [](const NewerFormat& e) -> std::optional<std::string> { return newer_format_text(e); },
          [](const Corrupt& e) -> std::optional<std::string> { return fmt::format("corrupt: {}", e.text); },
          [](const ManifestJson& e) -> std::optional<std::string> {
            return fmt::format("manifest.json does not parse: {}", e.text);
          },
          [](const UnsupportedManifestSchema& e) -> std::optional<std::string> {
            return fmt::format("manifest schema {}, this build reads {}", e.found, e.supported);
          },
          [](const ContentHashMismatch& e) -> std::optional<std::string> {
            return fmt::format("shard {} does not match its manifest hash", e.shard);
          },
          [](const MissingShard& e) -> std::optional<std::string> {
            return fmt::format("shard {} is missing", e.shard);
          },
          [](const InvalidCellWrite&) -> std::optional<std::string> { return std::nullopt; },
      },
      value_);
}

}  // namespace vesk_store
