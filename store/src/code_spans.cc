/*
 * Swaps the text of CODE cells for records that point into source files, and turns such records
 * back into text. On the way in, span_code_cells takes the node's position, has SourceFile look
 * for the cell's exact text from that line, and stores a span only if it is found; otherwise the
 * text stays in the cell. On the way out, expand_file_code_spans decodes the spans of all nodes
 * before it reads a file, then cuts each text out of its file. Both get file contents through a
 * CodeSource, and FsCodeSource serves them from one root directory per repo.
 */
#include "vesk/code_domain/position_text.h"
#include "vesk/store/code_spans.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "vesk/code_domain/code_span.h"
#include "vesk/core/fs.h"
#include "vesk/core/json.h"
#include "vesk/core/vocabulary.h"

namespace vesk_store::code_section {
namespace {

using vesk_code_domain::CodeSpan;
using vesk_core::Cell;
using vesk_core::PayloadKind;
namespace ct = vesk_core::cell_type;

// Source files larger than this are not read back.
constexpr std::size_t kMaxSourceBytes = std::size_t{256} << 20;

struct Position {
  std::string file;
  // Counts from 0, because find_on_line uses it directly as an index into the line starts.
  std::uint64_t start_line = 0;
};

// The node's first POSITION cell (text or JSON) with a non-empty "file" and a
// non-negative integer "start_line".
std::optional<Position> node_position(const vesk_core::Node& n) {
  for (const Cell& c : n.cells) {
    if (c.kind != ct::POSITION || c.payload.kind == PayloadKind::Bytes) continue;
    if (c.payload.kind == PayloadKind::Text)
      if (auto pos = vesk_code_domain::read_text_position(c.payload.data))
        return Position{std::string(pos->file), pos->start_line};
    // A Text payload that is not a text position falls through to here and gets a second try as
    // JSON. The last argument turns off exceptions, so bad input comes back as a discarded value.
    auto j = nlohmann::json::parse(c.payload.data, nullptr, false);
    if (j.is_discarded() || !j.is_object()) continue;
    auto f = j.find("file");
    auto l = j.find("start_line");
    if (f == j.end() || l == j.end() || !f->is_string()) continue;
    const auto& file = f->get_ref<const std::string&>();
    if (file.empty()) continue;
    std::uint64_t line = 0;
    // The parser stores 12 as unsigned and -3 as signed, so -3 fails both tests and the search
    // moves on to the next cell. A value such as 12.0 is a float and is passed over too.
    if (l->is_number_unsigned()) {
      line = l->get<std::uint64_t>();
    } else if (l->is_number_integer() && l->get<std::int64_t>() >= 0) {
      line = static_cast<std::uint64_t>(l->get<std::int64_t>());
    } else {
      continue;
    }
    return Position{file, line};
  }
  return std::nullopt;
}

// Compares whole path components, so /a/bc is not under /a/b, though a plain string prefix test
// would accept it. A path counts as under itself. Both paths must be canonical, since ".." would
// be compared here as an ordinary name.
bool under(const std::filesystem::path& root, const std::filesystem::path& p) {
  auto r = root.begin(), re = root.end();
  auto q = p.begin(), qe = p.end();
  for (; r != re; ++r, ++q) {
    if (q == qe || *q != *r) return false;
  }
  return true;
}

}  // namespace

bool is_span_cell(const Cell& c) {
  return c.kind == ct::CODE && c.payload.kind == PayloadKind::Bytes && !c.payload.data.empty() &&
         static_cast<std::uint8_t>(c.payload.data[0]) == kSpanTag;
}

FsCodeSource::FsCodeSource(const std::vector<std::pair<vesk_core::RepoId, std::filesystem::path>>& pairs) {
  for (const auto& [repo, root] : pairs) {
    std::error_code ec;
    auto canon = std::filesystem::canonical(root, ec);
    // A root that cannot be resolved gets no entry, and later reads for that repo simply fail.
    if (ec) continue;
    // If a repo is listed twice, the last root that resolves wins. The erase is needed because
    // emplace keeps an existing entry, and because a failed open would otherwise leave the old
    // directory handle beside the new root.
    root_dirs_.erase(repo);
    if (auto dir = vesk_core::fs::open_directory_nofollow(canon)) root_dirs_.emplace(repo, std::move(*dir));
    roots_[repo] = std::move(canon);
  }
}

// Built on read, and leaves `out` empty on failure. FsCodeSource does the reverse, with read
// calling its own read_into, so that override must not fall back to this one or the two would call
// each other without end.
bool CodeSource::read_into(vesk_core::RepoId repo, std::string_view path, std::string& out) const {
  auto bytes = read(repo, path);
  out = bytes ? std::move(*bytes) : std::string();
  return bytes.has_value();
}

std::optional<std::string> FsCodeSource::read(vesk_core::RepoId repo, std::string_view path) const {
  std::string out;
  if (!read_into(repo, path, out)) return std::nullopt;
  return out;
}

bool FsCodeSource::read_into(vesk_core::RepoId repo, std::string_view path, std::string& out) const {
  out.clear();
  auto it = roots_.find(repo);
  if (it == roots_.end()) return false;
  if (!vesk_core::fs::plain_beneath(path)) return false;
  auto dir = root_dirs_.find(repo);
  // The root was resolved but its directory could not be opened, so there is no handle to walk
  // down from.
  if (dir == root_dirs_.end()) return read_resolved(it->second, path, out);
  // The common case: plain directories down to a regular file, no link anywhere.
  auto read = vesk_core::fs::read_regular_beneath_into(dir->second.get(), path, kMaxSourceBytes, out);
  if (read) return true;
  // Only a symbolic link earns the slower second try; other errors are final.
  if (read.error().kind == vesk_core::fs::FsError::Kind::Symlink) return read_resolved(it->second, path, out);
  return false;
}

// A path through symbolic links: followed only while it stays under the root.
bool FsCodeSource::read_resolved(const std::filesystem::path& root, std::string_view path, std::string& out) const {
  // canonical follows the links, so a link that leads out of the root shows its real target and
  // fails the test below. It also fails if the file does not exist.
  std::error_code ec;
  auto canon = std::filesystem::canonical(root / std::filesystem::path(path), ec);
  if (ec || !under(root, canon)) return false;
  // Confined again at open time, and a final symlink is never followed.
  auto bytes = vesk_core::fs::read_file_under(root, canon, kMaxSourceBytes);
  if (!bytes) return false;
  out = std::move(*bytes);
  return true;
}

bool SourceFile::matches_at(std::uint64_t at, std::string_view text) {
  ++probes_;
  const std::uint64_t len = bytes_.size();
  // The order matters: `at < len` keeps the unsigned subtraction from wrapping. An offset equal to
  // the file size does not match, even for an empty text.
  return at < len && len - at >= text.size() && std::memcmp(bytes_.data() + at, text.data(), text.size()) == 0;
}

// The match must begin on the given line but may run on over the lines after it. The table of line
// starts is built on the first call and kept, so bytes_ must not change afterwards.
std::optional<std::uint64_t> SourceFile::find_on_line(std::uint64_t line, std::string_view text) {
  if (!line_starts_) {
    std::vector<std::uint64_t> starts{0};
    for (std::size_t i = 0; i < bytes_.size(); ++i)
      if (bytes_[i] == '\n') starts.push_back(i + 1);
    line_starts_ = std::move(starts);
  }
  const auto& starts = *line_starts_;
  if (line >= starts.size()) return std::nullopt;
  std::uint64_t first = starts[line];
  std::uint64_t last = line + 1 < starts.size() ? starts[line + 1] - 1 : bytes_.size();
  if (text.empty() || first > last) return std::nullopt;
  if (last - first > kLongLine) return find_on_long_line(line, first, last, text);
  for (std::uint64_t r = first; r <= last; ++r) {
    if (r >= bytes_.size() || bytes_.size() - r < text.size()) break;
    if (matches_at(r, text)) return r;
  }
  return std::nullopt;
}

// Instead of comparing at each offset, this looks up the text's first 8 bytes in a sorted index
// built once per line. The number of candidates tried is capped, so no result can also mean that
// the search gave up; the caller then keeps the text inline.
std::optional<std::uint64_t> SourceFile::find_on_long_line(std::uint64_t line, std::uint64_t first,
                                                           std::uint64_t last, std::string_view text) {
  constexpr std::size_t kKey = 8;
  if (text.size() < kKey) return std::nullopt;
  auto key_at = [&](std::uint64_t at) {
    std::uint64_t k = 0;
    std::memcpy(&k, bytes_.data() + at, kKey);
    return k;
  };
  auto [it, fresh] = long_lines_.try_emplace(line);
  LongLine& index = it->second;
  if (fresh) {
    // A key needs 8 bytes. In a 100-byte file with `last` at 100, `end` becomes 93 and the loop
    // condition stops at 92, the last offset with a full key.
    const std::uint64_t end = std::min<std::uint64_t>(last, bytes_.size() - std::min<std::uint64_t>(bytes_.size(), kKey - 1));
    index.starts.reserve(end > first ? end - first + 1 : 0);
    for (std::uint64_t r = first; r <= end && r + kKey <= bytes_.size(); ++r) index.starts.emplace_back(key_at(r), r);
    // Pairs sort by key and then by offset, which the searches below rely on.
    std::sort(index.starts.begin(), index.starts.end());
    index.last = first;
  }
  std::uint64_t key = 0;
  std::memcpy(&key, text.data(), kKey);
  auto lo = std::lower_bound(index.starts.begin(), index.starts.end(), std::make_pair(key, std::uint64_t{0}));
  auto hi = std::upper_bound(lo, index.starts.end(), std::make_pair(key, UINT64_MAX));
  auto try_from = [&](auto from) -> std::optional<std::uint64_t> {
    std::size_t tried = 0;
    for (auto c = from; c != hi && tried < kProbes; ++c, ++tried)
      if (matches_at(c->second, text)) return c->second;
    return std::nullopt;
  };
  // Starts at the previous match, so cells taken in file order find successive copies cheaply,
  // then wraps round to the first candidate. With offsets 10, 500 and 900 and a last match at 500,
  // it tries 500 and 900 and then begins again at 10, within the probe limit.
  auto after = std::lower_bound(lo, hi, std::make_pair(key, index.last));
  auto at = try_from(after);
  if (!at && after != lo) at = try_from(lo);
  if (at) index.last = *at;
  return at;
}

// A failed read is stored as a null entry, so a missing file is asked for only once. The map owns
// the SourceFile; the returned pointer is only borrowed.
SourceFile* ShardFiles::get(std::string_view path) {
  auto it = files_.find(path);
  if (it != files_.end()) return it->second.get();
  std::unique_ptr<SourceFile> f;
  if (auto bytes = source_->read(repo_, path)) f = std::make_unique<SourceFile>(std::move(*bytes));
  SourceFile* raw = f.get();
  files_.emplace(std::string(path), std::move(f));
  return raw;
}

SpanStats span_code_cells(std::vector<vesk_core::Node>& nodes, vesk_core::RepoId repo, const CodeSource* source,
                          Interner& interner) {
  SpanStats st;
  if (!source) {
    for (const auto& n : nodes)
      for (const Cell& c : n.cells)
        if (c.kind == ct::CODE) ++st.inlined;
    return st;
  }
  ShardFiles files(*source, repo);
  for (auto& n : nodes) {
    bool has_code = std::any_of(n.cells.begin(), n.cells.end(), [](const Cell& c) { return c.kind == ct::CODE; });
    if (!has_code) continue;
    auto pos = node_position(n);
    for (Cell& c : n.cells) {
      if (c.kind != ct::CODE) continue;
      // Without a position there is no line to search. A payload that is not Text, such as a span
      // already in place, is left as it is and counted as inlined.
      if (!pos || c.payload.kind != PayloadKind::Text) {
        ++st.inlined;
        continue;
      }
      SourceFile* f = files.get(pos->file);
      std::optional<std::uint64_t> at = f ? f->find_on_line(pos->start_line, c.payload.data) : std::nullopt;
      if (!at) {
        ++st.inlined;
        continue;
      }
      CodeSpan span = CodeSpan::of(pos->file, *at, c.payload.data);
      std::string payload = span.encode(interner.ix(pos->file));
      // Signed, because a very short text can be smaller than its span and so lower the total.
      st.saved += static_cast<std::int64_t>(c.payload.data.size()) - static_cast<std::int64_t>(payload.size());
      c.payload = vesk_core::CellPayload::bytes(std::move(payload));
      ++st.spanned;
    }
  }
  return st;
}

std::expected<SpanStats, StoreError> expand_file_code_spans(std::vector<vesk_core::Node>& nodes,
                                                            const std::optional<StringTableView>& strings,
                                                            const CodeSource* source, vesk_core::RepoId repo) {
  // Every span is decoded first, in node order, so that a damaged payload is
  // reported as the first one met; then the files are read one at a time,
  // each once, into one reused buffer, and their spans given their text.
  struct Found {
    // Points into the nodes' cell vectors, which must not grow or shrink until the payloads are
    // replaced.
    Cell* cell;
    CodeSpan span;
  };
  std::vector<Found> found;
  std::optional<std::vector<std::string_view>> table;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (Cell& c : nodes[i].cells) {
      if (!is_span_cell(c)) continue;
      // Built at the first span, so nodes without spans do not pay for it.
      if (!table) table = strings ? strings->all() : std::vector<std::string_view>{};
      auto span = CodeSpan::decode(c.payload.data, std::span<const std::string_view>(*table));
      // No payload has been changed yet, so an error leaves the nodes as they came.
      if (!span)
        return std::unexpected(StoreError::corrupt(
            fmt::format("CODE span of node {} ({}): {}", i, nodes[i].id.value, span.error())));
      found.push_back(Found{&c, std::move(*span)});
    }
  }
  SpanStats st;
  std::vector<std::size_t> order(found.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  if (source)
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return found[a].span.file < found[b].span.file; });
  std::string file;
  bool have = false;
  bool file_is_utf8 = false;
  for (std::size_t at = 0; at < order.size(); ++at) {
    Found& f = found[order[at]];
    // Sorting put spans of one file side by side, so a new name means a new file to read. Without
    // a source, `have` stays false and each span ends up unresolved.
    if (source && (at == 0 || f.span.file != found[order[at - 1]].span.file)) {
      have = source->read_into(repo, f.span.file, file);
      file_is_utf8 = have && vesk_core::json::is_valid_utf8(file);
    }
    std::optional<std::string> text;
    if (have) text = f.span.slice(file, file_is_utf8);
    if (text) {
      f.cell->payload = vesk_core::CellPayload::text(std::move(*text));
      ++st.rehydrated;
    } else {
      f.cell->payload = f.span.to_payload();
      ++st.unresolved;
    }
  }
  return st;
}

}  // namespace vesk_store::code_section
