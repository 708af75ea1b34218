// Include roots: held directories, root forms, compilation databases and the
// read as a whole. The CMake scanner is in include_roots_cmake.cc.
#include "vesk/engine/assembly/include_roots.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/diag.h"
#include "vesk/core/fs.h"
#include "vesk/core/json.h"
#include "vesk/core/utf8.h"
#include "vesk/engine/walk/language.h"

namespace vesk_engine::assembly::c_includes {

namespace {

namespace stdfs = std::filesystem;
namespace ws = vesk_code_domain::unicode_ws;
using Seen = std::set<std::string, std::less<>>;

// The largest CMakeLists.txt read.
constexpr std::size_t MAX_CMAKE_BYTES = 16u << 20;

// ---- streaming compilation-database reader ----

// Counts lines and columns of the characters the parser has consumed.
class CountingBuf : public std::streambuf {
 public:
  // The source buffer is borrowed, not owned, so it must outlive this object.
  explicit CountingBuf(std::streambuf* src) : src_(src) {}
  std::uint64_t line() const { return line_; }
  std::uint64_t column() const { return col_; }

 protected:
  // No get area is ever set up, so the base class has nothing buffered: a peek comes here and a
  // read goes to uflow. Peeking leaves the counts alone; giving this class a buffer would let
  // characters pass uncounted.
  int_type underflow() override { return src_->sgetc(); }
  int_type uflow() override {
    const int_type c = src_->sbumpc();
    if (c == traits_type::eof()) return c;
    if (c == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
    return c;
  }

 private:
  std::streambuf* src_;
  std::uint64_t line_ = 1;
  std::uint64_t col_ = 0;
};

// The order matters: the first three values index seen_ and are also the positions of the fields
// in an entry written as an array. Unknown must stay last, outside both uses.
enum class Field : std::uint8_t { Directory, Command, Arguments, Unknown };

// The match is exact. Any other key, "file" for example, is Unknown, and its value is passed over
// whatever its type.
Field field_of(std::string_view key) {
  if (key == "directory") return Field::Directory;
  if (key == "command") return Field::Command;
  if (key == "arguments") return Field::Arguments;
  return Field::Unknown;
}

// Hands each entry to the visitor as soon as it is complete. Types are
// checked as they arrive; the first fault stops the read.
class EntrySax {
 public:
  using json = nlohmann::json;
  // Both arguments are kept as references, so the visitor and the counting buffer must live until
  // the parse has ended.
  EntrySax(const EntryVisitor& visit, const CountingBuf& pos) : visit_(visit), pos_(pos) {}
  const std::optional<std::string>& error() const { return error_; }

  // A null is accepted as the value of a field and leaves that field unset. As an element of
  // "arguments", or in place of an entry, it is a type fault.
  bool null() { return scalar("null", nullptr, true); }
  bool boolean(bool v) { return scalar(fmt::format("boolean `{}`", v), nullptr, false); }
  bool number_integer(json::number_integer_t v) { return scalar(fmt::format("integer `{}`", v), nullptr, false); }
  bool number_unsigned(json::number_unsigned_t v) { return scalar(fmt::format("integer `{}`", v), nullptr, false); }
  bool number_float(json::number_float_t v, const json::string_t&) {
    return scalar(fmt::format("floating point `{}`", v), nullptr, false);
  }
  // The quoted form for a possible message is built before scalar runs, because scalar may move
  // the text out of v.
  bool string(json::string_t& v) { return scalar(fmt::format("string {}", vesk_core::json::quoted(v)), &v, false); }
  bool binary(json::binary_t&) { return scalar("bytes", nullptr, false); }

  bool start_object(std::size_t) {
    // Inside an ignored value only the nesting depth is tracked, so that the matching close can be
    // recognised.
    if (skip_ > 0) return ++skip_, true;
    if (!started_) return fail("map", "a JSON array of compile commands");
    if (entry_ == Entry::None) {
      entry_ = Entry::Object;
      cur_ = {};
      // Duplicate fields are judged per entry, so the marks start afresh with each object.
      seen_ = {};
      return true;
    }
    if (in_args_) return fail("map", "a string");
    return open_value("map");
  }
  // Repeats are refused for the three known fields only; an unknown key may occur twice. Keys
  // inside an ignored value are not looked at, so a nested "command" does not count as the entry's
  // own.
  bool key(json::string_t& k) {
    if (skip_ > 0) return true;
    pending_ = field_of(k);
    if (pending_ != Field::Unknown) {
      bool& seen = seen_[static_cast<std::size_t>(pending_)];
      if (seen) return fail_text(fmt::format("duplicate field `{}`", k));
      seen = true;
    }
    return true;
  }
  bool end_object() {
    if (skip_ > 0) {
      // Depth 0 means the ignored value itself has closed, and the entry goes on to its next
      // field.
      if (--skip_ == 0) value_done();
      return true;
    }
    return finish_entry();
  }
  bool start_array(std::size_t) {
    if (skip_ > 0) return ++skip_, true;
    // The first array is the list of entries itself. The assignment also yields the true that lets
    // the parser go on.
    if (!started_) return started_ = true;
    // An entry may also be an array, its fields taken by position: ["/b", null, ["cc", "-Iinc"]]
    // sets directory and arguments and leaves command unset.
    if (entry_ == Entry::None) {
      entry_ = Entry::Array;
      pos_in_array_ = 0;
      cur_ = {};
      return true;
    }
    if (in_args_) return fail("sequence", "a string");
    return open_value("sequence");
  }
  bool end_array() {
    if (skip_ > 0) {
      if (--skip_ == 0) value_done();
      return true;
    }
    if (in_args_) {
      in_args_ = false;
      value_done();
      return true;
    }
    // A short array entry is accepted: the fields it did not reach stay unset, so [] gives the
    // visitor an empty entry.
    if (entry_ == Entry::Array) return finish_entry();
    return true;  // the top-level array
  }
  // Called by the parser for malformed JSON. The library's bracketed "[json.exception...] " tag is
  // cut off and the rest of its message kept. The message carries its own position, so none is
  // added here.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    if (what.starts_with("[json.exception.")) {
      if (const auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    error_ = std::string(what);
    return false;
  }

 private:
  enum class Entry : std::uint8_t { None, Object, Array };

  // The field the next value belongs to; none when an array entry is full.
  std::optional<Field> current() const {
    // In an object the last key decides; in an array the position does, 0 to 2 mapping straight
    // onto Field.
    if (entry_ == Entry::Object) return pending_;
    if (pos_in_array_ >= 3) return std::nullopt;
    return static_cast<Field>(pos_in_array_);
  }
  // Must run once after each complete field value, whether stored, null or ignored. Without it an
  // array entry would put its next value into the same field.
  void value_done() {
    pending_ = Field::Unknown;
    if (entry_ == Entry::Array) ++pos_in_array_;
  }
  bool fail(std::string_view found, std::string_view expected) {
    return fail_text(fmt::format("invalid type: {}, expected {}", found, expected));
  }
  bool fail_text(std::string msg) {
    // The position is that of the characters consumed so far, so it marks the end of the offending
    // token or just past it, not its start.
    error_ = fmt::format("{} at line {} column {}", msg, pos_.line(), pos_.column());
    return false;
  }
  bool too_long() {
    return fail_text(fmt::format("invalid length {}, expected struct CompileEntry with 3 elements", pos_in_array_ + 1));
  }
  // Decides what an object or array met as a field value means: under an unknown key it is skipped
  // whole, for "arguments" it must be an array, and for the two text fields it is a fault.
  bool open_value(std::string_view type) {
    const auto f = current();
    if (!f) return too_long();
    switch (*f) {
      case Field::Unknown: skip_ = 1; return true;
      case Field::Arguments:
        if (type != "sequence") return fail(type, "a sequence");
        in_args_ = true;
        // Set even if no element follows: an empty "arguments" differs from a missing one, since
        // entry_include_dirs then does not fall back to "command".
        cur_.arguments.emplace();
        return true;
      default: return fail(type, "a string");
    }
  }
  bool scalar(std::string_view type, json::string_t* text, bool is_null) {
    if (skip_ > 0) return true;
    if (!started_) return fail(type, "a JSON array of compile commands");
    if (entry_ == Entry::None) return fail(type, "struct CompileEntry");
    // This comes before the field lookup because the elements belong to the open list. They must
    // not reach value_done, which would end the field after the first string.
    if (in_args_) {
      if (!text) return fail(type, "a string");
      cur_.arguments->push_back(std::move(*text));
      return true;
    }
    const auto f = current();
    if (!f) return too_long();
    if (*f != Field::Unknown && !is_null) {
      if (*f == Field::Arguments) return fail(type, "a sequence");
      if (!text) return fail(type, "a string");
      (*f == Field::Directory ? cur_.directory : cur_.command) = std::move(*text);
    }
    value_done();
    return true;
  }
  // The visitor gets the entry before the rest of the text has been checked, so entries ahead of a
  // later fault have already been handed out. A caller that wants all or nothing must discard them
  // itself, as read_database does.
  bool finish_entry() {
    visit_(cur_);
    entry_ = Entry::None;
    pending_ = Field::Unknown;
    return true;
  }

  const EntryVisitor& visit_;
  const CountingBuf& pos_;
  std::optional<std::string> error_;
  bool started_ = false;
  Entry entry_ = Entry::None;
  Field pending_ = Field::Unknown;
  std::size_t pos_in_array_ = 0;
  // Nesting depth inside a value being ignored; 0 when values are being read.
  std::size_t skip_ = 0;
  bool in_args_ = false;
  std::array<bool, 3> seen_{};
  CompileEntry cur_;
};

// Whether a path component can stand as one piece of a "/"-joined repository path. The root
// component "/" is refused too, since it contains the separator.
bool plain_utf8_name(const stdfs::path& component) {
  const std::string s = component.string();
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         vesk_core::json::is_valid_utf8(s);
}

std::string trim_copy(std::string_view s) { return std::string(ws::trim(s)); }

// A candidate database inside the repository, read whole through the stream
// reader; its include directories, or the warning text.
std::optional<std::vector<stdfs::path>> read_database(const stdfs::path& root, const stdfs::path& candidate,
                                                      std::string_view display, std::vector<std::string>& warnings) {
  std::error_code ec;
  // A candidate that does not exist is the normal case, so it gives no warning; warnings start
  // once there is a file to read.
  if (!stdfs::is_regular_file(candidate, ec)) return std::nullopt;
  if (!vesk_core::fs::is_inside(root, candidate)) return std::nullopt;
  auto warn = [&](std::string_view why) {
    warnings.push_back(fmt::format("[c-includes] warning: skipped malformed {} file={} repo={}: {}",
                                   "compile_commands.json", vesk_code_domain::path_text::lossy(candidate), display,
                                   why));
  };
  std::ifstream in(candidate, std::ios::binary);
  if (!in) {
    warn(std::strerror(errno));
    return std::nullopt;
  }
  const stdfs::path absolute = stdfs::absolute(candidate, ec);
  if (ec) {
    warn(ec.message());
    return std::nullopt;
  }
  // The folder holding the database is the base for entries whose directory is relative or absent.
  const stdfs::path base = absolute.has_parent_path() ? absolute.parent_path() : stdfs::path();
  std::vector<stdfs::path> dirs;
  std::set<stdfs::path> seen;
  // Directories keep the order of their first appearance; the set only filters repeats, which are
  // common as many entries share the same flags.
  const auto err = read_compile_commands(in, [&](const CompileEntry& e) {
    for (stdfs::path& d : entry_include_dirs(e, base))
      if (seen.insert(d).second) dirs.push_back(std::move(d));
  });
  // One fault rejects the whole database, including directories already gathered from the entries
  // before it.
  if (err) {
    warn(*err);
    return std::nullopt;
  }
  return dirs;
}

// Reads the CMakeLists.txt of one held directory, "" being the repository root. A file that is
// absent, outside the root, unreadable or not UTF-8 gives none, without a warning.
std::optional<std::string> read_cmake(const stdfs::path& root, std::string_view dir) {
  const stdfs::path file = (dir.empty() ? root : root / stdfs::path(std::string(dir))) / "CMakeLists.txt";
  std::error_code ec;
  if (!stdfs::is_regular_file(file, ec)) return std::nullopt;
  if (!vesk_core::fs::is_inside(root, file)) return std::nullopt;
  const stdfs::path real = stdfs::canonical(file, ec);
  if (ec) return std::nullopt;
  auto text = vesk_core::fs::read_regular_file(real, MAX_CMAKE_BYTES);
  if (!text || !vesk_core::json::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

// ---- held directories and paths ----

HeldDirs HeldDirs::of(std::span<const std::pair<std::string, std::string>> sources) {
  // For "src/a/x.h" this holds "", "src" and "src/a": the directories an include root could be and
  // still have a C or C++ file beneath it. The set answers lookups, while the list keeps
  // first-seen order, parents before children.
  HeldDirs h;
  for (const auto& [path, text] : sources) {
    const auto lang = walk::detect_language(path);
    if (!lang || *lang != "c_cpp") continue;
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    std::vector<std::string_view> pieces;
    std::string_view rest = p;
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string_view piece = rest.substr(0, slash);
      // Empty pieces are dropped, so "a//b.c" and "a/b.c" hold the same directories.
      if (!piece.empty()) pieces.push_back(piece);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    if (!pieces.empty()) pieces.pop_back();  // the file name
    std::string prefix;
    // Step 0 adds the empty prefix, the repository root, even for a file that lies directly in it.
    for (std::size_t i = 0; i <= pieces.size(); ++i) {
      if (i > 0) {
        if (i > 1) prefix.push_back('/');
        prefix += pieces[i - 1];
      }
      if (h.set.insert(prefix).second) h.list.push_back(prefix);
    }
  }
  return h;
}

// Folds "." and ".." by text alone: "/a/./b/../c" becomes "/a/c". The count of names keeps ".."
// from climbing past the start, so "/../a" becomes "/a" and a relative "../a" becomes "a". A
// trailing slash leaves an empty component, which is dropped.
stdfs::path lexical_normal(const stdfs::path& path) {
  stdfs::path out;
  std::size_t names = 0;
  for (const stdfs::path& c : path) {
    const std::string s = c.native();
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (names > 0) {
        out = out.parent_path();
        --names;
      }
      continue;
    }
    if (c.has_root_directory() || c.has_root_name()) {
      out /= c;
      continue;
    }
    out /= c;
    ++names;
  }
  return out;
}

// Keeps the root with symlinks resolved and also as it was given, because a build tool may have
// written either spelling. If neither can be formed the list is empty and strip finds nothing.
RootForms RootForms::of(const stdfs::path& root) {
  RootForms f;
  std::error_code ec;
  const stdfs::path canonical = stdfs::canonical(root, ec);
  if (!ec) f.forms.push_back(lexical_normal(canonical));
  ec.clear();
  const stdfs::path absolute = stdfs::absolute(root, ec);
  if (!ec) {
    stdfs::path n = lexical_normal(absolute);
    if (std::find(f.forms.begin(), f.forms.end(), n) == f.forms.end()) f.forms.push_back(std::move(n));
  }
  return f;
}

// Compares whole components, so "/repo" is no prefix of "/repo2/x". With the form "/r",
// "/r/src/inc" gives "src/inc" and "/r" itself gives "", the root. The first form that matches
// decides, even when a later name makes the result none.
std::optional<std::string> RootForms::strip(const stdfs::path& path) const {
  for (const stdfs::path& form : forms) {
    auto p = path.begin();
    bool prefix = true;
    for (const stdfs::path& c : form) {
      if (p == path.end() || *p != c) {
        prefix = false;
        break;
      }
      ++p;
    }
    if (!prefix) continue;
    std::string out;
    for (; p != path.end(); ++p) {
      if (!plain_utf8_name(*p)) return std::nullopt;
      if (!out.empty()) out.push_back('/');
      out += p->string();
    }
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> RootForms::repo_relative(const stdfs::path& path) const {
  // Lexical only: a path named inside a repository file is never resolved on disk.
  if (!path.is_absolute()) return std::nullopt;
  // Folding comes first so that "/r/build/../inc" is compared, and returned, as "inc".
  return strip(lexical_normal(path));
}

// Joins a relative path onto a repository directory: "a/b" with "../inc" gives "a/inc", while "a"
// with "../.." climbs above the root and gives none. Backslashes separate only in rel, and a
// leading slash there is ignored.
std::optional<std::string> join_rel(std::string_view base, std::string_view rel) {
  std::vector<std::string_view> stack;
  auto split = [](std::string_view s, auto&& is_sep, auto&& each) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i)
      if (i == s.size() || is_sep(s[i])) {
        if (!each(s.substr(start, i - start))) return false;
        start = i + 1;
      }
    return true;
  };
  split(base, [](char c) { return c == '/'; }, [&](std::string_view p) {
    if (!p.empty()) stack.push_back(p);
    return true;
  });
  const bool ok = split(rel, [](char c) { return c == '/' || c == '\\'; }, [&](std::string_view p) {
    if (p.empty() || p == ".") return true;
    if (p == "..") {
      if (stack.empty()) return false;
      stack.pop_back();
      return true;
    }
    stack.push_back(p);
    return true;
  });
  if (!ok) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i) out.push_back('/');
    out += stack[i];
  }
  return out;
}

// ---- compilation databases ----

std::optional<std::string> read_compile_commands(std::istream& in, const EntryVisitor& visit) {
  CountingBuf buf(in.rdbuf());
  std::istream counted(&buf);
  EntrySax sax(visit, buf);
  // The last two arguments make the parse strict: text after the closing bracket is an error, and
  // so are comments.
  const bool ok = nlohmann::json::sax_parse(counted, &sax, nlohmann::json::input_format_t::json, true, false);
  // The reader's own message is more precise than the parser's bare false, so it is preferred.
  if (sax.error()) return sax.error();
  if (!ok) return std::string("malformed JSON");
  return std::nullopt;
}

std::vector<std::string> split_command(std::string_view s) {
  enum class Quote : std::uint8_t { None, Single, Double };
  Quote q = Quote::None;
  bool in_word = false;
  std::string cur;
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (q == Quote::None) {
      if (const std::size_t w = ws::ws_len_at(s, i)) {
        if (in_word) out.push_back(std::exchange(cur, {}));
        in_word = false;
        i += w;
        continue;
      }
      // Tracked apart from cur so that an empty pair of quotes still yields a word, an empty one.
      in_word = true;
      if (c == '\'') {
        q = Quote::Single;
        ++i;
      } else if (c == '"') {
        q = Quote::Double;
        ++i;
      } else if (c == '\\') {
        ++i;
        if (i < s.size()) {
          // The escaped character is taken whole, so a multi-byte space after a backslash stays in
          // the word. The minimum guards against a sequence cut off by the end of the text.
          const std::size_t n = std::min(vesk_core::utf8::seq_len(static_cast<unsigned char>(s[i])), s.size() - i);
          cur.append(s.substr(i, n));
          i += n;
        }
      } else {
        cur.push_back(c);
        ++i;
      }
    } else if (q == Quote::Single) {
      // Between single quotes a backslash is an ordinary character; only the closing quote ends
      // the mode.
      if (c == '\'')
        q = Quote::None;
      else
        cur.push_back(c);
      ++i;
    } else {
      if (c == '"') {
        q = Quote::None;
        ++i;
      } else if (c == '\\' && i + 1 < s.size() &&
                 (s[i + 1] == '"' || s[i + 1] == '$' || s[i + 1] == '\\' || s[i + 1] == '`')) {
        cur.push_back(s[i + 1]);
        i += 2;
      } else {
        cur.push_back(c);  // a lone backslash stays, with whatever follows
        ++i;
      }
    }
  }
  if (in_word) out.push_back(std::move(cur));
  return out;
}

// With the base "/r", the directory "build" and the words -I ../inc -Isrc, the result is
// "/r/build/../inc" and "/r/build/src". The paths are not folded here; repo_relative does that
// later. "arguments" wins over "command" when both are set.
std::vector<stdfs::path> entry_include_dirs(const CompileEntry& entry, const stdfs::path& base_folder) {
  std::vector<std::string> words;
  if (entry.arguments)
    words = *entry.arguments;
  else if (entry.command)
    words = split_command(*entry.command);
  else
    return {};
  stdfs::path base = base_folder;
  if (entry.directory) {
    const stdfs::path d(*entry.directory);
    base = d.is_absolute() ? d : base_folder / d;
  }
  std::vector<stdfs::path> out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    std::size_t plen = 0;
    if (w.starts_with("-isystem"))
      plen = 8;
    else if (w.starts_with("-iquote"))
      plen = 7;
    else if (w.starts_with("-I"))
      plen = 2;
    else
      continue;
    std::string_view value = w.substr(plen);
    if (value.empty()) {
      // A bare flag takes the next word as its value, and that word is not examined as a flag
      // itself. A bare flag at the very end has no value and ends the scan.
      if (i + 1 >= words.size()) break;
      value = words[++i];
    }
    const std::string v = trim_copy(value);
    // "-I-" names no directory, and a value starting with "=" is relative to the compiler's
    // sysroot, not to the base.
    if (v.empty() || v == "-" || v.starts_with('=')) continue;
    out.push_back(base / stdfs::path(v));  // an absolute value replaces the base
  }
  return out;
}

// Lists where a database may lie, without checking that it exists: the root first, then the CMake
// project directories in sorted order, each followed by its build folders. The order carries
// through to the order of the include roots.
std::vector<stdfs::path> compile_commands_dirs(const stdfs::path& root,
                                               std::span<const vesk_code_domain::project_roots::ProjectRoot> roots) {
  std::vector<std::string> searched{""};
  std::set<std::string> cmake_dirs;
  for (const auto& r : roots)
    if (r.ecosystem == "cmake" && !r.dir.empty()) cmake_dirs.insert(r.dir);
  searched.insert(searched.end(), cmake_dirs.begin(), cmake_dirs.end());

  std::vector<stdfs::path> out;
  for (const std::string& d : searched) {
    const stdfs::path dir = d.empty() ? root : root / stdfs::path(d);
    out.push_back(dir / "compile_commands.json");
    if (!d.empty() && !vesk_core::fs::is_inside(root, dir)) continue;
    std::error_code ec;
    stdfs::directory_iterator it(dir, ec);
    if (ec) continue;
    std::vector<stdfs::path> taken;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code sec;
      // The entry's own type is asked for, so a symlink to a directory is not taken as a build
      // folder.
      if (it->symlink_status(sec).type() != stdfs::file_type::directory) continue;
      const std::string name = it->path().filename().string();
      if (!vesk_core::json::is_valid_utf8(name)) continue;
      // The test is on prefixes, so "build-release" and also "builder" are taken.
      if (name == "out" || name.starts_with("build") || name.starts_with("cmake-build-")) taken.push_back(it->path());
    }
    // Directory iteration has no defined order; sorting keeps the result the same from run to run.
    std::sort(taken.begin(), taken.end());
    for (const stdfs::path& t : taken) out.push_back(t / "compile_commands.json");
  }
  return out;
}

// ---- the read ----

std::uint64_t IncludeRoots::keep(std::vector<std::string>& roots, std::span<const std::string> candidates,
                                 const HeldDirs& held, Seen& seen) {
  // Appends the candidates that are held directories and returns how many distinct ones this
  // source named, including those an earlier source already added. If the database gave "include"
  // and CMake names "include" and "src", the CMake count is 2 but only "src" is appended.
  if (held.set.empty()) return 0;
  std::uint64_t counted = 0;
  Seen met;
  for (const std::string& c : candidates) {
    if (!held.set.contains(c) || !met.insert(c).second) continue;
    ++counted;
    if (seen.insert(c).second) roots.push_back(c);
  }
  return counted;
}

IncludeRoots IncludeRoots::read(const stdfs::path& root, std::span<const std::pair<std::string, std::string>> sources,
                                std::span<const vesk_code_domain::project_roots::ProjectRoot> roots,
                                std::string_view display) {
  IncludeRoots out;
  const HeldDirs held = HeldDirs::of(sources);
  if (held.set.empty()) return out;  // no C or C++ file: nothing is read
  const RootForms forms = RootForms::of(root);
  // Shared by the three keep calls, so a directory enters the roots once, at the place of the
  // first source that names it: databases, then CMake, then the conventional "include"
  // directories.
  Seen seen;

  std::vector<std::string> from_db;
  for (const stdfs::path& candidate : compile_commands_dirs(root, roots)) {
    const auto dirs = read_database(root, candidate, display, out.warnings);
    // A missing or rejected database does not stop the search; the remaining candidates are still
    // read.
    if (!dirs) continue;
    for (const stdfs::path& d : *dirs)
      if (auto rel = forms.repo_relative(d)) from_db.push_back(std::move(*rel));
  }
  out.from_compile_commands = keep(out.roots, from_db, held, seen);

  std::vector<std::string> from_cmake;
  // Only directories with a C or C++ file beneath them are tried, so a CMakeLists.txt elsewhere in
  // the repository is not read.
  for (const std::string& d : held.list) {
    const auto text = read_cmake(root, d);
    if (!text) continue;
    for (const std::string& arg : cmake_include_dirs(*text))
      if (auto c = cmake_candidate(arg, d, forms)) from_cmake.push_back(std::move(*c));
  }
  out.from_cmake = keep(out.roots, from_cmake, held, seen);

  std::vector<std::string> conventional;
  if (auto c = join_rel("", "include")) conventional.push_back(std::move(*c));
  // A project at the root repeats the plain "include" added above; keep counts it once.
  for (const auto& r : roots)
    if (auto c = join_rel(r.dir, "include")) conventional.push_back(std::move(*c));
  out.from_conventional = keep(out.roots, conventional, held, seen);

  for (const std::string& w : out.warnings) vesk_core::diag::diag_line(w);
  return out;
}

}  // namespace vesk_engine::assembly::c_includes
