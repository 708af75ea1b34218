/*
 * Does the file work beneath the snapshots: hashing bytes, parsing JSON Lines into records,
 * reading, replacing and removing files, and making the snapshot directory. Failures are returned
 * as message text for the caller to pass on or report. read_required also tells an absent file
 * from an unreadable one.
 */
#include "vesk/code_domain/snapshots/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <xxhash.h>

#include "vesk/code_domain/input_caps.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"

namespace vesk_code_domain::snapshots {

namespace fs = vesk_core::fs;

namespace {

// Snapshot files are read whole; one past this is refused as unreadable by
// its size, before anything is read, rather than held in memory.
constexpr std::size_t kMaxSnapshotFileBytes = vesk_code_domain::external_inputs::MAX_SNAPSHOT_FILE_BYTES;

bool is_ascii_blank(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f') return false;
  return true;
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

std::string data_hash(std::span<const std::string_view> parts) {
  // The parts are fed to one running hash, so they need not be joined in memory. Their bounds
  // leave no trace: `ab`, `c` and `a`, `bc` hash the same.
  XXH64_state_t* state = XXH64_createState();
  XXH64_reset(state, 0);
  for (std::string_view p : parts) XXH64_update(state, p.data(), p.size());
  const XXH64_hash_t h = XXH64_digest(state);
  XXH64_freeState(state);
  // Padding with zeros keeps the text at 16 digits for small hash values too.
  return fmt::format("{:016x}", static_cast<std::uint64_t>(h));
}

std::string data_hash(std::string_view first, std::string_view second) {
  const std::string_view parts[] = {first, second};
  return data_hash(parts);
}

std::string source_hash(std::string_view bytes) { return data_hash(std::span<const std::string_view>(&bytes, 1)); }

template <class Row>
std::expected<std::vector<Row>, std::string> parse_jsonl(std::string_view text, std::string_view file_name) {
  std::vector<Row> rows;
  std::size_t number = 0;
  // With `<=`, the empty rest after a final newline is visited as one more line, which is blank
  // and adds no row. Empty text gives no rows for the same reason.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(start, end - start);
    ++number;
    if (!is_ascii_blank(line)) {
      auto row = read_record<Row>(line);
      // The first bad line fails the whole file, and the rows read so far are dropped.
      if (!row) return std::unexpected(fmt::format("{}:{}: {}", file_name, number, row.error()));
      rows.push_back(std::move(*row));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return rows;
}

// The template is defined only in this source file, so a new row type needs its own instantiation
// here before other sources can link to it.
template std::expected<std::vector<HistoryCommit>, std::string> parse_jsonl<HistoryCommit>(std::string_view,
                                                                                         std::string_view);
template std::expected<std::vector<BlameFile>, std::string> parse_jsonl<BlameFile>(std::string_view, std::string_view);
template std::expected<std::vector<TestCaseRecord>, std::string> parse_jsonl<TestCaseRecord>(std::string_view,
                                                                                           std::string_view);
template std::expected<std::vector<LcovFileRecord>, std::string> parse_jsonl<LcovFileRecord>(std::string_view,
                                                                                           std::string_view);
template std::expected<std::vector<ScipDocumentRecord>, std::string> parse_jsonl<ScipDocumentRecord>(
    std::string_view, std::string_view);
template std::expected<std::vector<ScipSymbolRecord>, std::string> parse_jsonl<ScipSymbolRecord>(std::string_view,
                                                                                               std::string_view);

std::expected<std::string, ReadFailure> read_required(const std::filesystem::path& repo,
                                                      const std::filesystem::path& dir, std::string_view name) {
  // `dir` is joined onto the repository; the confined reader would take a
  // relative path as relative to the repository and join a relative one twice.
  const std::filesystem::path joined = dir / name;
  std::error_code ec;
  const std::filesystem::path at = joined.is_absolute() ? joined : std::filesystem::absolute(joined, ec);
  // If no absolute path could be formed, the joined path is passed as it stands.
  auto bytes = fs::read_file_under(repo, ec ? joined : at, kMaxSnapshotFileBytes);
  if (bytes) return std::move(*bytes);
  if (bytes.error().kind == fs::FsError::Kind::NotFound)
    return std::unexpected(ReadFailure{true, fmt::format("{} absent", name)});
  return std::unexpected(ReadFailure{false, fmt::format("{}: {}", name, fs::cause_text(bytes.error()))});
}

std::expected<void, std::string> remove_if_present(const std::filesystem::path& path) {
  // A file that is already gone is the wanted state, so ENOENT is a success. unlink removes a
  // symbolic link itself and not its target.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(fmt::format("remove {}: {}", path.string(), errno_text(errno)));
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  auto w = fs::write_atomic(path, bytes);
  if (w) return {};
  return std::unexpected(fmt::format("write {}: {}", path.string(), fs::cause_text(w.error())));
}

std::filesystem::path snapshot_dir(const std::filesystem::path& repo, std::string_view name) {
  return repo / ".vesk" / name;
}

std::expected<std::filesystem::path, std::string> create_snapshot_dir(const std::filesystem::path& repo,
                                                                      std::string_view name) {
  std::error_code ec;
  // An empty repo means the working directory, where there is nothing to create. Links are
  // followed up to the repository itself; the check below covers only the two levels under it.
  if (!repo.empty()) std::filesystem::create_directories(repo, ec);
  if (ec) return std::unexpected(fmt::format("create {}: {}", repo.string(), ec.message()));
  // Each level is made (or found) without following a link: a planted link
  // would send every later write out of the repository.
  const std::filesystem::path levels[] = {repo / ".vesk", snapshot_dir(repo, name)};
  // mkdir makes a single level, so `.vesk` must come before the directory inside it.
  for (const auto& dir : levels) {
    // EEXIST does not say what exists there; the lstat that follows decides whether it will do.
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
      return std::unexpected(fmt::format("create {}: {}", dir.string(), errno_text(errno)));
    struct stat st;
    // stat would follow a link and describe its target, and the link test below would then never
    // hold.
    if (::lstat(dir.c_str(), &st) != 0)
      return std::unexpected(fmt::format("create {}: {}", dir.string(), errno_text(errno)));
    if (S_ISLNK(st.st_mode)) return std::unexpected(fmt::format("create {}: is a symbolic link", dir.string()));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("create {}: {}", dir.string(), errno_text(ENOTDIR)));
  }
  return levels[1];
}

void report_incomplete(std::string_view tag, const std::filesystem::path& dir, std::string_view reason) {
  // The path may hold bytes that are not UTF-8, so it goes through lossy before it is formatted.
  vesk_core::diag::diag_line(fmt::format("[{}] snapshot incomplete dir={} reason={}", tag,
                                         vesk_code_domain::path_text::lossy(dir), reason));
}

}  // namespace vesk_code_domain::snapshots
