/*
 * Checks how blobs are read from the output of git cat-file, first on byte strings made by hand
 * and then against a real repository. The in-memory reader hands out small pieces, so frames are
 * split at awkward places. read_frame returns one blob whole, deliver_frame chooses between the
 * whole and the piecewise callback of a sink, and stream_blobs runs a list of entries through git.
 * Frames share one stream, so each read must end exactly where the next header begins.
 */
#include <gtest/gtest.h>

#include "fixtures/proc_table.h"
#include "history/git_fixture.h"
#include "vesk/engine/history/blobs.h"

namespace {

namespace gr = vesk_engine::history;
using history_fixture::Repo;

// A reader over fixed bytes, handed out in pieces of at most `step`.
gr::FrameReader bytes_reader(std::string bytes, std::size_t step = 3) {
  // The position and the data sit behind shared pointers because the lambda captures by value and
  // cannot change its own copies; copies of the reader therefore share one position.
  auto at = std::make_shared<std::size_t>(0);
  auto data = std::make_shared<std::string>(std::move(bytes));
  return gr::FrameReader([=](char* buf, std::size_t size) -> std::expected<std::size_t, std::string> {
    // Once the data is used up this is 0, which signals end of input.
    const std::size_t n = std::min({size, step, data->size() - *at});
    std::memcpy(buf, data->data() + *at, n);
    *at += n;
    return n;
  });
}

// Threads of this process.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}
TEST(BlobFrames, ReadFrame) {
  const std::string oid(40, 'a');
  struct Case {
    const char* name;
    std::string bytes;
    std::expected<std::string, std::string> result;
  };
  // Two kinds of header error are told apart: a line that is not a blob with the requested id is
  // quoted as the wrong answer, while a blob line with an unusable size is a bad frame header and
  // is quoted with its newline escaped. Contents that stop early, or lack the newline after them,
  // are an unexpected end of input.
  const Case cases[] = {
      {"blob", oid + " blob 5\nhello\n", "hello"},
      {"empty blob", oid + " blob 0\n\n", ""},
      {"contents without a final newline", oid + " blob 2\nab\n", "ab"},
      {"plus sign", oid + " blob +1\nx\n", "x"},
      {"missing object", oid + " missing\n",
       std::unexpected("git cat-file: expected blob " + oid + ", got \"" + oid + " missing\"")},
      {"a tree", oid + " tree 3\nabc\n", std::unexpected("git cat-file: expected blob " + oid + ", got \"" + oid + " tree 3\"")},
      {"another object", std::string(40, 'b') + " blob 1\nx\n",
       std::unexpected("git cat-file: expected blob " + oid + ", got \"" + std::string(40, 'b') + " blob 1\"")},
      {"no header", "", std::unexpected("git cat-file: expected blob " + oid + ", got \"\"")},
      {"bad size", oid + " blob 1x\n", std::unexpected("git cat-file: bad frame header \"" + oid + " blob 1x\\n\"")},
      {"negative size", oid + " blob -1\n", std::unexpected("git cat-file: bad frame header \"" + oid + " blob -1\\n\"")},
      {"overflowing size", oid + " blob 99999999999999999999999\n",
       std::unexpected("git cat-file: bad frame header \"" + oid + " blob 99999999999999999999999\\n\"")},
      {"contents cut short", oid + " blob 9\nab", std::unexpected("git cat-file: blob " + oid + ": unexpected end of input")},
      {"no final newline", oid + " blob 2\nab", std::unexpected("git cat-file: blob " + oid + ": unexpected end of input")},
      // A size that the stream never delivers is not allocated up front.
      {"huge announced size", oid + " blob 1000000000000000\nab",
       std::unexpected("git cat-file: blob " + oid + ": unexpected end of input")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = bytes_reader(c.bytes);
    EXPECT_EQ(gr::read_frame(reader, oid), c.result);
  }
  // Frames follow one another in one stream, large ones past the buffer.
  const std::string big(20000, 'z');
  // Both frames go through the same reader. If the first read left its closing newline behind, or
  // lost bytes it had already buffered, the second header would not parse.
  auto reader = bytes_reader(oid + " blob 20000\n" + big + "\n" + oid + " blob 1\nq\n", 5000);
  EXPECT_EQ(gr::read_frame(reader, oid), big);
  EXPECT_EQ(gr::read_frame(reader, oid), "q");
}

// A blob over the bound comes in pieces, never whole; what the sink leaves
// unread is skipped, so the next frame reads as usual.
TEST(BlobFrames, LargeBlobsComeInPieces) {
  const std::string oid(40, 'a');
  const gr::Entry entry{oid, "f", gr::EntryKind::File};
  // One byte over the bound. A blob of exactly kWholeBlob bytes still arrives whole, as the first
  // frame in the loop below shows.
  const std::string large(gr::kWholeBlob + 1, 'z');
  auto frame = [&](const std::string& contents) {
    return oid + " blob " + std::to_string(contents.size()) + "\n" + contents + "\n";
  };
  struct Got {
    std::vector<std::string> whole;
    std::string pieces;
    std::size_t size = 0;
  };
  // A sink that reads at most `keep` bytes of a large blob, 40000 at a time.
  auto sink_for = [](Got& got, std::size_t keep) {
    // The callbacks hold got by reference, so it has to outlive the sink.
    return gr::BlobSink{[&got](const gr::Entry&, std::string contents) -> std::expected<void, std::string> {
                          got.whole.push_back(std::move(contents));
                          return {};
                        },
                        [&got, keep](const gr::Entry&, std::size_t size,
                                     const gr::PieceReader& pieces) -> std::expected<void, std::string> {
                          got.size = size;
                          std::string buf(40000, '\0');
                          // The total is checked before each read, so the last piece can carry it
                          // past keep. That is why the test asks for at least keep bytes and not
                          // for an exact number.
                          while (got.pieces.size() < keep) {
                            auto n = pieces(buf.data(), buf.size());
                            if (!n) return std::unexpected(std::move(n.error()));
                            if (*n == 0) break;
                            got.pieces.append(buf.data(), *n);
                          }
                          return {};
                        }};
  };
  // Reads nothing, a part, and everything. With 0 the whole blob has to be skipped for the "q"
  // after it to arrive.
  for (const std::size_t keep : {std::size_t{0}, std::size_t{100000}, SIZE_MAX}) {
    SCOPED_TRACE(keep);
    Got got;
    const auto sink = sink_for(got, keep);
    auto reader = bytes_reader(frame(std::string(gr::kWholeBlob, 'w')) + frame(large) + frame("q"), 70000);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(gr::deliver_frame(reader, entry, sink));
    EXPECT_EQ(got.whole, (std::vector<std::string>{std::string(gr::kWholeBlob, 'w'), "q"}));
    EXPECT_EQ(got.size, large.size());
    EXPECT_EQ(got.pieces, large.substr(0, got.pieces.size()));
    // The min covers SIZE_MAX, since no more than the blob itself can arrive.
    EXPECT_GE(got.pieces.size(), std::min(keep, large.size()));
  }
  // A large blob cut short, read or skipped.
  Got got;
  // The header announces the full size but the first 1000 bytes are left out, so the stream ends
  // early.
  auto cut = bytes_reader(oid + " blob " + std::to_string(large.size()) + "\n" + large.substr(1000), 70000);
  EXPECT_EQ(gr::deliver_frame(cut, entry, sink_for(got, SIZE_MAX)).error(),
            "git cat-file: blob " + oid + ": unexpected end of input");
  // The sink asks for nothing here, so the error has to come from skipping the rest.
  auto skipped = bytes_reader(oid + " blob " + std::to_string(large.size()) + "\n" + large.substr(1000), 70000);
  EXPECT_EQ(gr::deliver_frame(skipped, entry, sink_for(got, 0)).error(),
            "git cat-file: blob " + oid + ": unexpected end of input");
}

TEST(BlobStream, StreamsInOrderAndStopsCleanly) {
  Repo r;
  std::vector<gr::Entry> entries;
  std::vector<std::string> texts;
  for (int i = 0; i < 10; ++i) {
    // Sizes run from 0 to 9000 bytes in steps of 1000, each blob with its own letter, so an empty
    // blob is covered and a swapped order would show.
    texts.push_back(i == 0 ? "" : std::string(static_cast<std::size_t>(i) * 1000, static_cast<char>('a' + i)));
    entries.push_back({history_fixture::blob(r, texts.back()), "f" + std::to_string(i), gr::EntryKind::File});
  }
  // Taken before the first stream, so that a thread left by any of the three runs shows in the
  // last check.
  const std::size_t threads = thread_count();
  std::vector<std::string> got;
  const gr::BlobSink sink{
      [&](const gr::Entry& e, std::string contents) -> std::expected<void, std::string> {
        // Stored before the failure check, so the blob that stops the stream is counted too:
        // three, not two.
        got.push_back(std::move(contents));
        if (got.size() == 3 && e.path == "stop") return std::unexpected(std::string("stop here"));
        return {};
      },
      [](const gr::Entry&, std::size_t, const gr::PieceReader&) -> std::expected<void, std::string> {
        // Fails the stream if one of these small blobs is handed over as a large one.
        return std::unexpected(std::string("no blob here is large"));
      }};
  ASSERT_TRUE(gr::stream_blobs(r.repo(), entries, sink));
  EXPECT_EQ(got, texts);

  // The callback fails on the third of ten: nothing more is read.
  got.clear();
  entries[2].path = "stop";
  EXPECT_EQ(gr::stream_blobs(r.repo(), entries, sink).error(), "stop here");
  EXPECT_EQ(got.size(), 3u);

  // A missing object ends the stream with git's answer; no child, no writer left.
  got.clear();
  // The entry in third place is missing, so exactly two blobs arrive before the error.
  entries[2] = {std::string(40, '0'), "gone", gr::EntryKind::File};
  EXPECT_EQ(gr::stream_blobs(r.repo(), entries, sink).error(),
            "git cat-file: expected blob " + std::string(40, '0') + ", got \"" + std::string(40, '0') + " missing\"");
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(vesk_test::own_children(), 0u);
  EXPECT_EQ(thread_count(), threads);
}

}  // namespace
