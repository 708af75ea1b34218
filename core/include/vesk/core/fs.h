#pragma once
// File-system helpers for hostile trees: path confinement, bounded reads of
// regular files that never follow a final symlink or block, and atomic file
// replacement.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <span>
#include <system_error>
#include <string_view>

namespace vesk_core::fs {

struct FsError {
  enum class Kind {
    NotFound,    // the path does not exist
    Symlink,     // the final component (or a refused parent) is a symbolic link
    NotRegular,  // a directory, FIFO, device, socket...
    Outside,     // the path resolves outside the root
    TooLarge,    // the file is larger than the caller's bound
    Io,          // any other system error
  };
  Kind kind = Kind::Io;
  int err = 0;          // errno when a system call failed, else 0
  std::string message;  // one line naming the path and the cause
  // The step of write_atomic that failed, for a caller whose message names
  // it: None before the temporary exists (the target or its directory
  // refused), Temporary while writing it, Rename when it was complete but
  // could not replace the target. The previous file stays in every case.
  enum class Step { None, Temporary, Rename };
  Step step = Step::None;
  std::uint64_t limit = 0;  // TooLarge: the caller's bound in bytes
};

// The cause of a failure without its path: the system's text when a system
// call failed, else "is a symbolic link", "not a regular file", "outside the
// repository", "larger than {limit} bytes" or the message.
std::string cause_text(const FsError& e);

// Whether a path text reaches the system whole. The system reads a path only
// up to its first NUL byte, so a text holding one names, in every call, its
// prefix instead: another directory (the repository above a ".vesk" named
// after it), where a walk would list its own parent again and again and a
// writer would replace that directory's files. Every path taken from outside
// is checked before use.
bool nul_free(std::string_view path);

// A directory (links followed) named by the whole of `path`: false for a text
// holding a NUL byte and on any error.
bool is_directory(const std::filesystem::path& path);

// A build resolves its repository's path in several places (identity, walk,
// ignore rules, manifests, labels), each a readlink per component. While a
// BuildPaths scope lives (one per build; scopes nest and may live on several
// threads), canonical_once() resolves each path once and answers it again from
// memory, failures included; with no scope alive it resolves every time. A
// relative path is remembered by the working directory it was resolved in.
class BuildPaths {
 public:
  BuildPaths();
  ~BuildPaths();
  BuildPaths(const BuildPaths&) = delete;
  BuildPaths& operator=(const BuildPaths&) = delete;
};

// std::filesystem::canonical, once per path while a BuildPaths scope lives.
std::filesystem::path canonical_once(const std::filesystem::path& path, std::error_code& ec);

// Whether `path` lies inside `root` (or is `root` itself) once both are resolved:
// every symlink along either path is followed and `.`/`..` are folded, so a
// path that leaves the root through any link or `..` is outside. A relative
// `path` is taken relative to `root`. Components that do not exist yet are
// folded lexically after the deepest existing ancestor. Any error (root
// missing, unreadable directories) counts as outside.
bool is_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() { int f = fd_; fd_ = -1; return f; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens `path` read-only without following a final symlink and without
// blocking (O_NOFOLLOW | O_NONBLOCK; a FIFO never hangs the open), then fstat:
// anything but a regular file is refused (Symlink / NotRegular / NotFound / Io).
// O_NONBLOCK stays set on the descriptor; it has no effect on a regular file.
std::expected<UniqueFd, FsError> open_regular_nofollow(const std::filesystem::path& path);
// The same, with the open file's size from that fstat.
std::expected<UniqueFd, FsError> open_regular_nofollow(const std::filesystem::path& path, std::uint64_t& size);

// Reads an open file descriptor to its end; more than `max_bytes` is TooLarge.
std::expected<std::string, FsError> read_fd_bounded(int fd, std::size_t max_bytes,
                                                    const std::filesystem::path& shown_path);
// The same for a regular file whose size its opener already knows (from
// open_regular_nofollow): no second fstat. A file that changed size since is
// still read to its end.
std::expected<std::string, FsError> read_fd_of_size(int fd, std::uint64_t size, std::size_t max_bytes,
                                                    const std::filesystem::path& shown_path);

// open_regular_nofollow + read_fd_bounded.
std::expected<std::string, FsError> read_regular_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes);

// Reads the regular file `path` (absolute, or relative to `root`) only when its
// directory resolves inside `root` (Outside otherwise) and the file itself is a
// regular file reached without a final symlink.
std::expected<std::string, FsError> read_file_under(const std::filesystem::path& root,
                                                    const std::filesystem::path& path,
                                                    std::size_t max_bytes);

// Opens the directory `path` as a base for open_regular_beneath (O_PATH: search
// permission is enough, nothing is read). A final symlink is refused (Symlink).
std::expected<UniqueFd, FsError> open_directory_nofollow(const std::filesystem::path& path);

// Opens the regular file `rel` beneath the open directory `dirfd`, following
// no symbolic link anywhere, so that the file reached always lies inside that
// directory: one confined lookup by the kernel (openat2 with RESOLVE_BENEATH
// and RESOLVE_NO_SYMLINKS) where it has one, else one O_NOFOLLOW open per
// component. `rel` is a relative path of plain names; "." and repeated
// separators are allowed. Errors: an absolute path, a ".." component or a NUL
// byte is Outside; a symbolic link at any component is Symlink (a caller that
// wants in-tree links followed resolves and confines the path by other means);
// a missing component, or a file used as a directory, NotFound; anything but a
// regular file at the end NotRegular (a path with a trailing separator never
// opens). Like open_regular_nofollow, the final open never blocks on a FIFO.
std::expected<UniqueFd, FsError> open_regular_beneath(int dirfd, std::string_view rel);

// Whether `rel` is a path open_regular_beneath could take: not empty, not
// absolute, no NUL byte and no ".." component (read off the text, with no
// path object splitting it on the heap).
bool plain_beneath(std::string_view rel);

// open_regular_beneath, then the whole file (more than `max_bytes` is TooLarge).
std::expected<std::string, FsError> read_regular_beneath(int dirfd, std::string_view rel, std::size_t max_bytes);
// The same into `out`, whose capacity is reused (it is left empty on failure).
std::expected<void, FsError> read_regular_beneath_into(int dirfd, std::string_view rel, std::size_t max_bytes,
                                                       std::string& out);

// The directory `rel` beneath the open directory `dirfd`, made with its
// missing components (mkdirat with `mode`, before the umask) and reached
// without following any symbolic link, so that it always lies inside that
// directory; returned opened (O_PATH) as a base for the *_beneath calls. An
// empty `rel` or "." gives `dirfd`'s own directory. Errors as for
// open_regular_beneath; an existing component that is a link is Symlink, a
// file in the way NotFound.
std::expected<UniqueFd, FsError> make_directories_beneath(int dirfd, std::string_view rel, unsigned mode);

// Creates (or truncates) the regular file `rel` beneath `dirfd` for writing,
// with `mode` before the umask, following no symbolic link anywhere: its
// directories must exist. A link at the end is Symlink, never written
// through; anything but a regular file NotRegular; the open never blocks on a
// FIFO.
std::expected<UniqueFd, FsError> create_regular_beneath(int dirfd, std::string_view rel, unsigned mode);

namespace detail {
// open_regular_beneath by its portable walk alone, as it runs where the kernel
// lacks a confined lookup of its own (for tests).
std::expected<UniqueFd, FsError> open_regular_beneath_walking(int dirfd, std::string_view rel);
}  // namespace detail

// Writes all of `bytes` to `fd`, retrying interrupted and short writes; the
// errno of the first failure (EIO for a write that makes no progress).
std::expected<void, int> write_all(int fd, std::string_view bytes);

// Writes `parts` to `fd` one after another by gathered writes, retrying
// interrupted and short ones; the errno of the first failure.
std::expected<void, int> write_all(int fd, std::span<const std::string_view> parts);

// How a replacing write makes its file last. Synced: the temporary is
// fsync'd before the rename and the directory after it, so the new file
// survives a crash of the machine. Rebuildable: neither, and the earlier
// file is removed just before the rename (a reader may find none for a
// moment, or for good if that rename fails), for a file made again whenever
// it is missing or unreadable and whose reader checks every byte it uses (a
// cache): after a crash it may hold the earlier bytes, none, or part of the
// new ones. No reader ever sees the temporary, nor a half-written target.
enum class Durability { Synced, Rebuildable };

// Replaces the file at `target` by `bytes` atomically (a target holding a NUL
// byte is refused, Io with EINVAL). The bytes go to a fresh
// temporary "<target>.<pid>.<n>.tmp" beside the target, created exclusively
// (O_CREAT | O_EXCL, mode 0644 before the umask), written fully and fsync'd,
// then renamed over the target. A target that is a symlink, or whose parent
// directory is a symlink, is refused (Symlink). On any failure the temporary
// is removed and the previous file at `target` is left (but see Rebuildable).
// A writer killed before its rename leaves its temporary behind: the next
// write of the same target removes those of writers no longer running.
std::expected<void, FsError> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                          Durability durability = Durability::Synced);

// The same, the file's bytes being `parts` one after another: a large file
// made mostly of bytes already in memory is written from where they lie
// rather than first copied into one fresh buffer of its whole size.
std::expected<void, FsError> write_atomic(const std::filesystem::path& target,
                                          std::span<const std::string_view> parts,
                                          Durability durability = Durability::Synced);

// The writer of a temporary of write_atomic ("<name>.<pid>.<counter>.tmp"):
// its pid; none for any other name.
std::optional<long> temporary_writer(std::string_view name);

// Whether the process `pid` is gone, so that a temporary it left is no
// longer being written (never true of this process nor of a pid not above 0).
bool writer_gone(long pid);

}  // namespace vesk_core::fs
