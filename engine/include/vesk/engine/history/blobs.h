#pragma once
// The contents of many blobs through one `git cat-file --batch` child: a
// writer thread feeds the object ids, the calling thread reads the answers in
// the same order and hands each blob to a sink.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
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
  // The blob's size as a long listing ("ls-tree -l") gives it, read before
  // any byte of it is; none where the listing gives no size.
  std::optional<std::uint64_t> size;
  bool operator==(const Entry&) const = default;
};

// A size field of git's answers: an unsigned decimal (one leading "+"
// allowed) that fits size_t.
std::optional<std::size_t> parse_size(std::string_view text);

// Blobs of at most this many bytes are handed over whole; a larger one comes
// a piece at a time and is never held whole (gigabytes of zeros take a few
// megabytes in a repository).
inline constexpr std::size_t kWholeBlob = std::size_t{4} << 20;

// Fills up to `size` bytes (more than 0) of `buf`: the count filled, 0 at the
// end; an error text otherwise.
using PieceReader = std::function<std::expected<std::size_t, std::string>(char* buf, std::size_t size)>;

// Reads a byte stream through an 8192-byte buffer.
class FrameReader {
 public:
  explicit FrameReader(PieceReader source) : source_(std::move(source)) {}

  // The bytes up to and including the next line feed, or up to the end.
  std::expected<std::string, std::string> read_line();
  // Exactly `n` more bytes appended to `out`, which grows as they arrive (a
  // size announced by the stream is never allocated up front); "unexpected end
  // of input" when the stream ends first.
  std::expected<void, std::string> read_exact(std::size_t n, std::string& out);
  // Between 1 and `n` (more than 0) bytes into `out`; "unexpected end of
  // input" at the end of the stream.
  std::expected<std::size_t, std::string> read_some(char* out, std::size_t n);

 private:
  std::expected<bool, std::string> fill();
  PieceReader source_;
  std::array<char, 8192> buf_{};
  std::size_t pos_ = 0, end_ = 0;
};

// One answer frame for `oid`: header "<oid> blob <size>\n", the contents, and
// git's line feed. Errors: "git cat-file: {}", "git cat-file: expected blob
// {}, got {}", "git cat-file: bad frame header {}", "git cat-file: blob {}: {}".
std::expected<std::string, std::string> read_frame(FrameReader& reader, std::string_view oid);

// Where the blobs go, in order, on the calling thread; an error text ends the stream.
struct BlobSink {
  // A blob of at most kWholeBlob bytes, whole.
  std::function<std::expected<void, std::string>(const Entry&, std::string contents)> whole;
  // A larger blob, its size and its pieces (their errors are texts of
  // read_frame); what is left unread is skipped.
  std::function<std::expected<void, std::string>(const Entry&, std::size_t size, const PieceReader& pieces)> pieces;
};

// The answer frame for `entry` handed to `sink`. Errors: those of read_frame, or the sink's text.
std::expected<void, std::string> deliver_frame(FrameReader& reader, const Entry& entry, const BlobSink& sink);

// Streams the blobs of `blobs` (File and Symlink entries) into `sink`. Returns
// after the child has exited (or was killed and reaped) and the writer has
// ended. Errors: the runner's failure texts, the texts of deliver_frame, "git
// cat-file: no pipes", "git cat-file: oid writer panicked", "git cat-file:
// writing oids: {}", "git cat-file --batch exited with {}".
std::expected<void, std::string> stream_blobs(std::string_view repo, std::span<const Entry> blobs,
                                              const BlobSink& sink);

}  // namespace vesk_engine::history
