// The blob stream: one batch reader per revision, fed by a writer thread.
#include "vesk/engine/history/blobs.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vesk/code_domain/path_text.h"
#include "vesk/core/process.h"
#include "vesk/core/split.h"
#include "vesk/engine/history/git.h"
#include "vesk/engine/walk/walk.h"

namespace vesk_engine::history {

// Reads the contents of many git blobs through one cat-file --batch child and hands them to a sink
// in the order of the request. stream_blobs starts the child, lets a second thread write the ids
// to its standard input and parses the answers on the calling thread. An answer is a header line,
// the contents and one line feed; FrameReader buffers the raw bytes, and deliver_frame passes
// small blobs whole and larger ones in pieces. A frame must be consumed to its last byte before
// the next header is read, because only the sizes tell where a frame ends.
std::optional<std::size_t> parse_size(std::string_view s) {
  // One leading plus is accepted, so "+12" reads as 12; a lone "+" is empty after this and gives
  // no value.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::size_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t d = static_cast<std::size_t>(c - '0');
    // Tested before multiplying, so v * 10 + d cannot wrap: for d = 5, v may be at most (SIZE_MAX
    // - 5) / 10.
    if (v > (SIZE_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

namespace {

namespace vp = vesk_core::process;
using vesk_engine::walk::debug_quoted;

constexpr std::size_t kBuffer = 8192;
// Contents grow by at most this much before more bytes have actually arrived.
constexpr std::size_t kGrowth = std::size_t{1} << 20;

// A frame's header "<oid> blob <size>\n": the size, checked to be a count.
std::expected<std::size_t, std::string> read_header(FrameReader& reader, std::string_view oid) {
  // At end of input read_line returns an empty line rather than an error; the field check below
  // then rejects it.
  auto raw = reader.read_line();
  if (!raw) return std::unexpected(fmt::format("git cat-file: {}", raw.error()));
  const std::string header = vesk_code_domain::path_text::lossy_utf8(*raw);
  std::string_view trimmed = header;
  while (!trimmed.empty() && std::strchr(" \t\n\r\v\f", trimmed.back()) != nullptr) trimmed.remove_suffix(1);
  const std::vector<std::string_view> parts = vesk_core::split_fields(trimmed, ' ');
  // An answer such as "<oid> missing" has two fields and fails here. Comparing the id also catches
  // a stream that is out of step with the requests.
  if (parts.size() != 3 || parts[1] != "blob" || parts[0] != oid)
    return std::unexpected(fmt::format("git cat-file: expected blob {}, got {}", oid, debug_quoted(trimmed)));
  auto size = parse_size(parts[2]);
  if (!size) return std::unexpected(fmt::format("git cat-file: bad frame header {}", debug_quoted(header)));
  return *size;
}

// Exactly `n` bytes of the contents of `oid` appended to `out`.
std::expected<void, std::string> read_bytes(FrameReader& reader, std::string_view oid, std::size_t n,
                                            std::string& out) {
  if (auto ok = reader.read_exact(n, out); !ok)
    return std::unexpected(fmt::format("git cat-file: blob {}: {}", oid, ok.error()));
  return {};
}

// The contents (`size` bytes) and git's line feed after them.
std::expected<std::string, std::string> read_contents(FrameReader& reader, std::string_view oid, std::size_t size) {
  std::string contents;
  if (auto ok = read_bytes(reader, oid, size, contents); !ok) return std::unexpected(std::move(ok.error()));
  std::string newline;
  // Taking the line feed leaves the reader exactly at the next header.
  if (auto ok = read_bytes(reader, oid, 1, newline); !ok) return std::unexpected(std::move(ok.error()));
  return contents;
}

// Filled in by the writer thread and read by stream_blobs only after the join, so it needs no
// lock.
struct WriterResult {
  bool panicked = false;
  std::optional<std::string> error;
};

// The writer thread's body: the ids through an 8192-byte buffer, SIGPIPE
// blocked on this thread for its whole life (the host's disposition is not
// touched), standard input closed when it returns.
void write_oids(vesk_core::fs::UniqueFd in, const std::vector<std::string>& oids, WriterResult& result) {
  // An exception that left a thread's function would terminate the process, so it is turned into a
  // flag for stream_blobs to report.
  try {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // With the signal blocked, writing to a pipe whose reader is gone fails with EPIPE, which
    // flush records like another write error.
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    std::string buf;
    buf.reserve(kBuffer);
    auto flush = [&]() -> bool {
      auto ok = vp::write_all(in.get(), buf);
      buf.clear();
      if (!ok) result.error = std::strerror(ok.error());
      return ok.has_value();
    };
    for (const std::string& oid : oids) {
      // The flush comes before the append that would pass the limit. With 40-digit ids, 41 bytes
      // each, 199 ids make 8159 bytes; the next would reach 8200, so the buffer is written first.
      if (buf.size() + oid.size() + 1 > kBuffer && !flush()) return;
      buf += oid;
      buf += '\n';
    }
    // Sends the last, partly filled buffer; without it the child would never see the final ids.
    flush();
  } catch (...) {
    result.panicked = true;
  }
}

}  // namespace

// Overwrites the buffer from its start, so it may be called only once pos_ has reached end_. False
// means end of input.
std::expected<bool, std::string> FrameReader::fill() {
  auto got = source_(buf_.data(), buf_.size());
  if (!got) return std::unexpected(std::move(got.error()));
  pos_ = 0;
  end_ = *got;
  return end_ > 0;
}

// Returns the line with its line feed, pieced together over as many refills as it takes. At end of
// input it returns what was gathered so far, possibly nothing, without an error.
std::expected<std::string, std::string> FrameReader::read_line() {
  std::string line;
  for (;;) {
    if (pos_ == end_) {
      auto more = fill();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return line;
    }
    const char* start = buf_.data() + pos_;
    const void* nl = std::memchr(start, '\n', end_ - pos_);
    // The + 1 includes the line feed: with "ab\ncd" unread, 3 bytes are taken and "cd" stays for
    // the next call.
    const std::size_t take = nl != nullptr ? static_cast<const char*>(nl) - start + 1 : end_ - pos_;
    line.append(start, take);
    pos_ += take;
    if (nl != nullptr) return line;
  }
}

// May return fewer than n bytes, so callers loop. End of input is an error here because callers
// ask only while bytes are still owed.
std::expected<std::size_t, std::string> FrameReader::read_some(char* out, std::size_t n) {
  // The source is read only when the buffer is empty; otherwise newer bytes would overtake the
  // buffered ones.
  if (pos_ == end_) {
    if (n >= kBuffer) {  // a large read bypasses the buffer
      auto got = source_(out, n);
      if (got && *got == 0) return std::unexpected(std::string("unexpected end of input"));
      return got;
    }
    auto more = fill();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::unexpected(std::string("unexpected end of input"));
  }
  const std::size_t take = std::min(end_ - pos_, n);
  std::memcpy(out, buf_.data() + pos_, take);
  pos_ += take;
  return take;
}

std::expected<void, std::string> FrameReader::read_exact(std::size_t n, std::string& out) {
  const std::size_t target = out.size() + n;
  out.reserve(out.size() + std::min(n, kGrowth));
  while (out.size() < target) {
    // Room for what is buffered or, with nothing buffered, up to kGrowth bytes.
    const std::size_t at = out.size();
    // For a 3 MiB blob with 500 bytes buffered, the first round takes those 500 and later rounds
    // ask for at most 1 MiB. A large size in a header thus does not allocate its full amount up
    // front.
    const std::size_t room = std::min(target - at, pos_ < end_ ? end_ - pos_ : kGrowth);
    out.resize(at + room);
    auto got = read_some(out.data() + at, room);
    // Cuts the string back to what arrived, so the filler from the resize never counts as
    // contents, even on failure.
    out.resize(at + (got ? *got : 0));
    if (!got) return std::unexpected(std::move(got.error()));
  }
  return {};
}

// Holds the whole blob in memory whatever its size, unlike deliver_frame, which switches to pieces
// above kWholeBlob.
std::expected<std::string, std::string> read_frame(FrameReader& reader, std::string_view oid) {
  auto size = read_header(reader, oid);
  if (!size) return std::unexpected(std::move(size.error()));
  return read_contents(reader, oid, *size);
}

std::expected<void, std::string> deliver_frame(FrameReader& reader, const Entry& entry, const BlobSink& sink) {
  auto size = read_header(reader, entry.oid);
  if (!size) return std::unexpected(std::move(size.error()));
  if (*size <= kWholeBlob) {
    auto contents = read_contents(reader, entry.oid, *size);
    if (!contents) return std::unexpected(std::move(contents.error()));
    return sink.whole(entry, std::move(*contents));
  }
  std::size_t left = *size;
  // The count in `left` is shared with the draining loop below. Capping each read by it keeps the
  // sink from running into the line feed and the next header; 0 tells the sink that the contents
  // are finished.
  const PieceReader pieces = [&](char* buf, std::size_t n) -> std::expected<std::size_t, std::string> {
    if (left == 0) return 0;
    auto got = reader.read_some(buf, std::min(n, left));
    if (!got) return std::unexpected(fmt::format("git cat-file: blob {}: {}", entry.oid, got.error()));
    left -= *got;
    return *got;
  };
  // On a sink error the rest of the frame stays unread, so the reader cannot be used for another
  // frame; stream_blobs stops at that point.
  if (auto ok = sink.pieces(entry, *size, pieces); !ok) return ok;
  std::array<char, kBuffer> skipped;
  // A sink may stop early without an error; what it left is read and dropped so that the next
  // header is found.
  while (left > 0)
    if (auto got = pieces(skipped.data(), skipped.size()); !got) return std::unexpected(std::move(got.error()));
  std::string newline;
  return read_bytes(reader, entry.oid, 1, newline);
}

std::expected<void, std::string> stream_blobs(std::string_view repo, std::span<const Entry> blobs,
                                              const BlobSink& sink) {
  // 1. The child, its two pipes.
  static const std::string kOperation[] = {"cat-file", "--batch"};
  vp::Command cmd = git(repo, kOperation);
  cmd.stdin_mode = vp::Stdio::Pipe;
  auto spawned = vp::Child::spawn(cmd);
  if (!spawned) return std::unexpected(failure_text(spawned.error(), "cat-file", repo));
  vp::Child& child = *spawned;
  vesk_core::fs::UniqueFd in = child.take_stdin();
  if (!in) return std::unexpected(std::string("git cat-file: no pipes"));  // the child is killed and reaped on return

  // 2. The writer, with its own copy of the ids.
  std::vector<std::string> oids;
  oids.reserve(blobs.size());
  for (const Entry& e : blobs) oids.push_back(e.oid);
  WriterResult written;
  // The pipe end moves into the thread and closes when it finishes, which tells the child that no
  // more ids follow. The ids and the result are passed by reference and must outlive the join.
  // Writing from this thread instead could deadlock once both pipes were full.
  std::thread writer(write_oids, std::move(in), std::cref(oids), std::ref(written));

  // 3. The answers, in order, on this thread.
  std::optional<std::string> failure;
  FrameReader reader([&child, &repo](char* buf, std::size_t size) -> std::expected<std::size_t, std::string> {
    auto got = child.read(buf, size);
    if (got) return *got;
    // Only a stopped child gets the full text; other messages go back bare, since read_header and
    // read_bytes put "git cat-file:" in front.
    if (stopped(got.error())) return std::unexpected(failure_text(got.error(), "cat-file", repo));
    return std::unexpected(got.error().message);
  });
  for (const Entry& e : blobs) {
    if (auto ok = deliver_frame(reader, e, sink); !ok) {
      failure = std::move(ok.error());
      break;
    }
  }

  // 4. Stop the child on a failure, let the writer end, reap the child.
  if (failure) child.kill();
  // After a failure the kill has to precede the join: a writer blocked on a full pipe gets an
  // error once the child's end is gone, and can then finish.
  child.close_stdout();
  writer.join();
  std::optional<std::expected<vp::ExitStatus, vp::ProcessError>> status;
  if (!child.reaped()) status = child.wait();  // a child that timed out was reaped already

  // The order of these checks picks the cause over its effects. After a kill, the writer's broken
  // pipe and the child's exit status are mere consequences, so `failure` is returned ahead of
  // both.
  if (status && !*status) {
    const vp::ProcessError& e = status->error();
    if (stopped(e)) return std::unexpected(failure_text(e, "cat-file", repo));
    return std::unexpected(fmt::format("git cat-file: {}", e.message));
  }
  if (failure) return std::unexpected(std::move(*failure));
  if (written.panicked) return std::unexpected(std::string("git cat-file: oid writer panicked"));
  if (written.error) return std::unexpected(fmt::format("git cat-file: writing oids: {}", *written.error));
  if (status && !(*status)->success())
    return std::unexpected(fmt::format("git cat-file --batch exited with {}", (*status)->describe()));
  return {};
}

}  // namespace vesk_engine::history
