#pragma once
// The contents of many blobs through one `git cat-file --batch` child: a
// writer thread feeds the object ids, the calling thread reads the answers in
// the same order and hands each blob to a callback.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vesk_engine::history {

enum class EntryKind : std::uint8_t {
  File = 0,     // a blob of any mode but 120000
  Symlink = 1,  // a blob of mode 120000: its contents are the link's target
  Gitlink = 2,  // a submodule commit: counted, never fetched
};

// One listed object of a revision's tree.
struct Entry {
  std::string oid;   // as ls-tree prints it
  std::string path;  // raw bytes, "/"-separated, never decoded
  EntryKind kind = EntryKind::File;
  bool operator==(const Entry&) const = default;
};

// Reads a byte stream through an 8192-byte buffer.
class FrameReader {
 public:
  // Fills up to `size` bytes; 0 at the end; an error text otherwise.
  using Source = std::function<std::expected<std::size_t, std::string>(char*, std::size_t)>;
  explicit FrameReader(Source source) : source_(std::move(source)) {}

  // The bytes up to and including the next line feed, or up to the end.
  std::expected<std::string, std::string> read_line();
  // Exactly `n` more bytes appended to `out`, which grows as they arrive (a
  // size announced by the stream is never allocated up front); "unexpected end
  // of input" when the stream ends first.
  std::expected<void, std::string> read_exact(std::size_t n, std::string& out);

 private:
  std::expected<bool, std::string> fill();
  Source source_;
  std::array<char, 8192> buf_{};
  std::size_t pos_ = 0, end_ = 0;
};

// One answer frame for `oid`: header "<oid> blob <size>\n", the contents, and
// git's line feed. Errors: "git cat-file: {}", "git cat-file: expected blob
// {}, got {}", "git cat-file: bad frame header {}", "git cat-file: blob {}: {}".
std::expected<std::string, std::string> read_frame(FrameReader& reader, std::string_view oid);

// Called once per entry, in order, on the calling thread; an error text ends the stream.
using BlobCallback = std::function<std::expected<void, std::string>(const Entry&, std::string contents)>;

// Streams the blobs of `blobs` (File and Symlink entries). Returns after the
// child has exited (or was killed and reaped) and the writer has ended. Errors:
// the runner's failure texts, the texts of read_frame, "git cat-file: no
// pipes", "git cat-file: oid writer panicked", "git cat-file: writing oids:
// {}", "git cat-file --batch exited with {}", or the callback's text.
std::expected<void, std::string> stream_blobs(std::string_view repo, std::span<const Entry> blobs,
                                              const BlobCallback& callback);

}  // namespace vesk_engine::history
