#pragma once
// The one error value of the graph store, with its display text and the
// rebuild decision its users act on.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vesk_store {

// The broad class of an input/output failure; only NotFound changes behaviour
// (a missing file is cured by a rebuild).
enum class IoKind : std::uint8_t { NotFound, PermissionDenied, WouldBlock, AlreadyExists, Other };

namespace store_error {
struct Io {
  IoKind kind = IoKind::Other;
  std::string text;  // the operating system's message or a text given by the raiser
};
// The archive format failed to write a record or to restore an owned one.
struct Archive {
  std::string text;
};
struct BadMagic {
  std::array<std::uint8_t, 4> expected{};
  std::array<std::uint8_t, 4> got{};
};
struct UnsupportedVersion {
  std::uint32_t found = 0;
  std::uint32_t supported = 0;
};
struct OldFormat {
  std::optional<std::uint32_t> version;  // none: the file has no preamble at all
};
struct NewerFormat {
  std::uint32_t version = 0;
};
struct Corrupt {
  std::string text;
};
struct ManifestJson {
  std::string text;  // the JSON reader's error
};
struct UnsupportedManifestSchema {
  std::uint32_t found = 0;
  std::uint32_t supported = 0;
};
struct ContentHashMismatch {
  std::string shard;
  std::string manifest;
  std::string file;
};
struct MissingShard {
  std::string shard;
};
struct InvalidCellWrite {
  std::string text;
};
}  // namespace store_error

class StoreError {
 public:
  using Value = std::variant<store_error::Io, store_error::Archive, store_error::BadMagic,
                             store_error::UnsupportedVersion, store_error::OldFormat,
                             store_error::NewerFormat, store_error::Corrupt, store_error::ManifestJson,
                             store_error::UnsupportedManifestSchema, store_error::ContentHashMismatch,
                             store_error::MissingShard, store_error::InvalidCellWrite>;

  // Any variant record converts to the error implicitly.
  template <class T>
    requires std::is_constructible_v<Value, T&&>
  StoreError(T&& v) : value_(std::forward<T>(v)) {}  // NOLINT

  static StoreError io(IoKind kind, std::string text) { return store_error::Io{kind, std::move(text)}; }
  // From an errno value; `context` (may be empty) goes before the system's message.
  static StoreError io_errno(int err, const std::string& context);
  static StoreError archive(std::string text) { return store_error::Archive{std::move(text)}; }
  static StoreError corrupt(std::string text) { return store_error::Corrupt{std::move(text)}; }
  static StoreError invalid_cell_write(std::string text) {
    return store_error::InvalidCellWrite{std::move(text)};
  }

  const Value& value() const { return value_; }
  template <class T>
  const T* as() const { return std::get_if<T>(&value_); }
  template <class T>
  bool is() const { return std::holds_alternative<T>(value_); }

  // The text shown wherever the error is displayed.
  std::string message() const;
  // Whether the stored graph should be rebuilt rather than the failure reported.
  bool needs_rebuild() const;
  // A one-line reason, given exactly when needs_rebuild() is true.
  std::optional<std::string> rebuild_reason() const;

 private:
  Value value_;
};

}  // namespace vesk_store
