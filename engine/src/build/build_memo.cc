// The build memo's key, file frame, load, save and removal.
#include "build/build_memo.h"

#include <unistd.h>
#include <xxhash.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "vesk/core/diag.h"
#include "vesk/engine/build/parse_cache.h"
#include "vesk/store/layout.h"
#include "vesk/store/read_graph.h"
#include "vesk/store/self_ignore.h"

namespace vesk_engine::build::memo {

namespace stdfs = std::filesystem;
using vesk_core::fs::FsError;

namespace {

// Lowest byte first whatever the host's byte order: 258 is written as 02 01 and six zero bytes.
void put_u64(std::string& out, std::uint64_t v) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out.append(bytes, 8);
}

// Does no bounds check: the caller must hold eight bytes from `at`, which decode ensures by taking
// the bytes first.
std::uint64_t get_u64(std::string_view in, std::size_t at) {
  std::uint64_t v = 0;
  // Through unsigned char, since a signed char above 0x7F would extend its sign over the bytes
  // already gathered.
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
  return v;
}

std::optional<stdfs::path> linked(const stdfs::path& repo) {
  return vesk_store::layout::linked_graph_dir(cache::graph_dir(repo));
}

FsError symlink_refusal(const stdfs::path& link) {
  return FsError{FsError::Kind::Symlink, 0, fmt::format("refusing to write through symbolic link {}", link.string())};
}

}  // namespace

// The length goes first so that neighbouring texts cannot run together: "ab" then "c" gives other
// bytes than "a" then "bc".
KeyBuilder& KeyBuilder::text(std::string_view s) {
  put_u64(bytes_, s.size());
  bytes_.append(s);
  return *this;
}

KeyBuilder& KeyBuilder::number(std::uint64_t v) {
  put_u64(bytes_, v);
  return *this;
}

// The leading 1 or 0 keeps an absent text apart from an empty one, which is a 1 followed by a zero
// length.
KeyBuilder& KeyBuilder::opt_text(const std::optional<std::string_view>& s) {
  number(s ? 1 : 0);
  if (s) text(*s);
  return *this;
}

// Hashes the same bytes under two seeds and joins the results into 16 bytes. The builder is left
// as it was, so more parts may be added afterwards.
std::string KeyBuilder::digest() const {
  std::string out;
  put_u64(out, XXH64(bytes_.data(), bytes_.size(), 0));
  put_u64(out, XXH64(bytes_.data(), bytes_.size(), 0x9E3779B97F4A7C15ull));
  return out;
}

// Lays out magic, stamp length, stamp, key, body length, body digest and body, the order decode
// reads. The key has no length before it, so one that is not KEY_BYTES long would shift all that
// follows.
std::string encode(std::string_view key, const vesk_graph::types::MergedGraph& graph,
                   std::span<const std::string> parse_errors) {
  const std::string body = cache::format::encode_graph_body(graph, parse_errors);
  const std::string_view stamp = cache::build_stamp();
  std::string out;
  out.reserve(MEMO_MAGIC.size() + 8 + stamp.size() + key.size() + 16 + body.size());
  out.append(MEMO_MAGIC);
  put_u64(out, stamp.size());
  out.append(stamp);
  out.append(key);
  put_u64(out, body.size());
  put_u64(out, XXH3_64bits(body.data(), body.size()));
  out.append(body);
  return out;
}

// Sets `why` only for damage; a memo of another build or key returns none and leaves it untouched,
// which is how load knows to stay quiet.
std::optional<cache::format::GraphBody> decode(std::string_view bytes, std::string_view key, std::string* why) {
  auto damaged = [&](std::string_view reason) -> std::optional<cache::format::GraphBody> {
    if (why) *why = std::string(reason);
    return std::nullopt;
  };
  std::size_t at = 0;
  auto take = [&](std::size_t n) -> std::optional<std::string_view> {
    // Compared with the bytes left, not as `at + n`, which could wrap for a huge length; `at`
    // never passes the end, so the subtraction cannot.
    if (n > bytes.size() - at) return std::nullopt;
    const std::string_view v = bytes.substr(at, n);
    at += n;
    return v;
  };
  const auto magic = take(MEMO_MAGIC.size());
  if (!magic || *magic != MEMO_MAGIC) return damaged("not a build memo");
  const auto stamp_length = take(8);
  if (!stamp_length) return damaged("cut short");
  const std::uint64_t n = get_u64(*stamp_length, 0);
  // Tested at 64 bits before the cast to size_t, and it guarantees that the take below succeeds,
  // so `*stamp` needs no check.
  if (n > bytes.size() - at) return damaged("cut short");
  const auto stamp = take(static_cast<std::size_t>(n));
  // Another build's memo, or another key: a miss without a word.
  if (*stamp != cache::build_stamp()) return std::nullopt;
  const auto stored_key = take(KEY_BYTES);
  if (!stored_key) return damaged("cut short");
  if (key.size() != KEY_BYTES || *stored_key != key) return std::nullopt;
  const auto frame = take(16);
  if (!frame) return damaged("cut short");
  const std::uint64_t body_length = get_u64(*frame, 0);
  // Must match exactly, so bytes added after the body are refused as well as a body cut short.
  if (body_length != bytes.size() - at) return damaged("body length differs from the file");
  const std::string_view body = bytes.substr(at);
  // Checked before decoding, so a damaged body is refused before any graph is built from it.
  if (XXH3_64bits(body.data(), body.size()) != get_u64(*frame, 8)) return damaged("body digest differs");
  auto decoded = cache::format::decode_graph_body(body);
  if (!decoded) return damaged(decoded.error());
  return std::move(*decoded);
}

std::optional<cache::format::GraphBody> load(const stdfs::path& repo, std::string_view key) {
  if (linked(repo)) return std::nullopt;
  // Mapped rather than read: a memo is as large as the graph, and copying it
  // would cost a good part of what serving it saves. A writer replaces the
  // file by renaming over it, so the mapped bytes never change underneath.
  auto file = vesk_store::layout::MappedFile::open(cache::graph_dir(repo) / MEMO_FILE);
  if (!file) return std::nullopt;
  const auto bytes = file->bytes();
  std::string why;
  std::optional<cache::format::GraphBody> out;
  // Decoding a large graph can run out of memory, which decode_graph_body does not catch; here
  // that becomes a reported miss and the caller can build afresh.
  try {
    out = decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), key, &why);
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!out && !why.empty()) vesk_core::diag::diag_line(fmt::format("[incremental] {} unusable ({})", MEMO_FILE, why));
  return out;
}

std::expected<void, FsError> save(const stdfs::path& repo, std::string_view key,
                                  const vesk_graph::types::MergedGraph& graph,
                                  std::span<const std::string> parse_errors) {
  // Asked before anything is created, since making the directories would already write through the
  // link.
  if (auto link = linked(repo)) return std::unexpected(symlink_refusal(*link));
  const stdfs::path dir = cache::graph_dir(repo);
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec)
    return std::unexpected(
        FsError{FsError::Kind::Io, ec.value(), fmt::format("cannot create {}: {}", dir.string(), ec.message())});
  if (auto ignored = vesk_store::persist::write_self_ignore(dir); !ignored) return std::unexpected(ignored.error());
  return vesk_core::fs::write_atomic(dir / MEMO_FILE, encode(key, graph, parse_errors));
}

// Succeeds when there is nothing to remove. Behind a symbolic link it leaves the file alone, as
// load never reads one there.
std::expected<void, FsError> purge(const stdfs::path& repo) {
  if (linked(repo)) return {};
  const stdfs::path target = cache::graph_dir(repo) / MEMO_FILE;
  if (::unlink(target.c_str()) == 0 || errno == ENOENT) return {};
  // Copied at once, because building the message may change errno.
  const int err = errno;
  return std::unexpected(
      FsError{FsError::Kind::Io, err, fmt::format("cannot remove {}: {}", target.string(), std::strerror(err))});
}

}  // namespace vesk_engine::build::memo
