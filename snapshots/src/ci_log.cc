// Test failures in CI logs: pytest's short summary lines, go test's failure
// and package lines, cargo test's failure lines and sections (doctests too)
// and jest's failure blocks, read line by line by one state machine.
#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "numbers.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/snapshots/reports.h"

namespace vesk_snapshots {

namespace {

namespace ws = vesk_code_domain::unicode_ws;

// Checked before a line is added, so a body can pass this size by its last line.
constexpr std::size_t kBodyBytes = 65536;
constexpr std::string_view kBullet = "\xE2\x97\x8F ";     // "● "
constexpr std::string_view kJestSep = " \xE2\x80\xBA ";   // " › "

// Colour codes removed: ESC "[" ... up to a byte in '@'..'~', or ESC and one byte.
std::string strip_colour(std::string_view line) {
  // For "\x1b[31mFAILED", `i` moves from the ESC to the '3', stops at the 'm', and the loop's own
  // increment steps over it, leaving "FAILED". An unterminated sequence consumes the rest of the
  // line.
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\x1b') {
      out += line[i];
      continue;
    }
    if (i + 1 >= line.size()) break;
    if (line[i + 1] != '[') {
      ++i;
      continue;
    }
    i += 2;
    while (i < line.size() && !(line[i] >= '@' && line[i] <= '~')) ++i;
  }
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A leading CI timestamp ("2024-01-02T03:04:05.678Z ") removed.
std::string_view strip_timestamp(std::string_view line) {
  // The length test keeps the fixed indices in range; the shortest stamp with its "Z " is 21
  // bytes.
  if (line.size() <= 20 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2]) || !is_digit(line[3]) ||
      line[4] != '-' || line[7] != '-' || line[10] != 'T')
    return line;
  // Searching only the first 40 bytes keeps a "Z " in the message from being taken as the stamp's
  // end. In the example above, `z` is 23 and the text starts at 25.
  const std::size_t z = line.substr(0, 40).find("Z ");
  if (z == std::string_view::npos || z < 11) return line;
  for (std::size_t i = 11; i < z; ++i)
    if (!is_digit(line[i]) && line[i] != ':' && line[i] != '.') return line;
  // Drops exactly one space after the "Z". Further spaces are the line's own indentation, which
  // `capture` uses to find the end of a body.
  return line.substr(z + 2);
}

// Counts bytes, so a tab weighs the same as one space.
std::size_t indentation(std::string_view line) {
  std::size_t k = 0;
  while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
  return k;
}

// Returns at least one part, and empty parts where separators touch or `s` is empty. The parts are
// views into the caller's text.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + sep.size());
  }
}

std::string join(std::span<const std::string_view> parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The body lines of one row as one text: the common indentation of the
// non-blank lines and trailing white space removed, joined with "\n",
// without leading and trailing line feeds.
std::string dedent(const std::vector<std::string>& lines) {
  // Blank lines do not count towards the minimum, or one empty line would set the cut to zero. For
  // example "    a", "", "      b" has a cut of 4 and becomes "a\n\n  b".
  std::optional<std::size_t> common;
  for (const std::string& l : lines)
    if (!ws::trim(l).empty()) common = std::min(common.value_or(l.size()), indentation(l));
  const std::size_t cut = common.value_or(0);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    if (l.size() >= cut && indentation(l.substr(0, cut)) == cut) l.remove_prefix(cut);
    else l = ws::trim_start(l);
    if (i) out += '\n';
    out += ws::trim_end(l);
  }
  const std::size_t first = out.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('\n') - first + 1);
}

// The first non-blank line, or the next one after a "panicked at" line.
std::optional<std::string> body_message(std::string_view body) {
  std::vector<std::string_view> lines;
  for (std::string_view l : split(body, "\n"))
    if (!ws::trim(l).empty()) lines.push_back(ws::trim(l));
  if (lines.empty()) return std::nullopt;
  // A "panicked at" line gives the place, and the message follows: "thread 'a' panicked at
  // src/a.rs:4:5:" then "boom" yields "boom".
  if (lines[0].find("panicked at") != std::string_view::npos && lines.size() > 1) return std::string(lines[1]);
  return std::string(lines[0]);
}

// Takes lines through `line()` in log order, then `finish()` once, which moves the rows out.
// `rows_` and `bodies_` grow together and never shrink before that, so the other members can refer
// to a row by index. The report label is held as a view and must outlive the parser.
class LogParser {
 public:
  explicit LogParser(std::string_view report) : report_(report) {}

  void line(std::string_view raw) {
    // Declared outside the branch because `l` may view it until the end of the call.
    std::string coloured;
    std::string_view l = raw;
    if (l.find('\x1b') != std::string_view::npos) {
      coloured = strip_colour(l);
      l = coloured;
    }
    // Colour goes first, since an escape sequence before the stamp would hide it from the fixed
    // index checks.
    l = strip_timestamp(l);
    // A captured line is not scanned, so test output containing "FAILED " inside a body makes no
    // new row. The line that ends a body does reach `scan`, because it may be the next failure's
    // header.
    if (mode_ != Mode::Scanning && capture(l)) return;
    scan(l);
  }

  std::vector<TestCaseRecord> finish() {
    std::vector<TestCaseRecord> kept;
    using Key = std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                           std::string, std::string>;
    // Maps a test's identity and status to its place in `kept`. Line, message and trace are left
    // out of the key, so a repeated failure only fills in what the first row lacks.
    std::map<Key, std::size_t> seen;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      TestCaseRecord& row = rows_[i];
      const std::string body = dedent(bodies_[i].lines);
      // A message taken from the failure line itself, as pytest gives, wins over one derived from
      // the body.
      if (!row.message) row.message = body_message(body);
      if (!body.empty()) row.trace = body;
      Key key{row.file, row.suite, row.classname, row.name, row.status};
      if (auto it = seen.find(key); it != seen.end()) {
        TestCaseRecord& earlier = kept[it->second];
        if (!earlier.message) earlier.message = std::move(row.message);
        if (!earlier.trace) earlier.trace = std::move(row.trace);
        continue;
      }
      seen.emplace(std::move(key), kept.size());
      kept.push_back(std::move(row));
    }
    // Runs last, so duplicates are matched on the names as the log gave them and the merged
    // message and trace are covered too.
    for (TestCaseRecord& row : kept) TestCaseRecord::sanitize(row);
    return kept;
  }

 private:
  // `Indented` serves go and jest, whose bodies end when the indentation falls back. `Section`
  // serves cargo, whose output may have any indentation and ends only at a marker line.
  enum class Mode : std::uint8_t { Scanning, Indented, Section };
  struct Body {
    std::vector<std::string> lines;
    std::size_t bytes = 0;
  };

  // Offers a line to the open body; false when it ends the body.
  bool capture(std::string_view l) {
    const std::string_view t = ws::trim(l);
    bool continues;
    if (mode_ == Mode::Indented) {
      // A blank line ends a go body but not a jest one, as `open_indented` was told.
      if (t.empty()) continues = blanks_allowed_;
      else
        continues = indentation(l) > header_indent_ && !t.starts_with("--- ") && !t.starts_with("=== ") &&
                    !t.starts_with(kBullet);
    } else {
      continues = !(t == "failures:" || t.starts_with("test result:") ||
                    (t.starts_with("---- ") && t.ends_with(" ----")));
    }
    if (!continues) {
      mode_ = Mode::Scanning;
      return false;
    }
    Body& body = bodies_[current_];
    // Past the limit, lines are dropped but still count as captured, so the rest of a long body is
    // not scanned for failures.
    if (body.bytes < kBodyBytes) {
      body.lines.emplace_back(l);
      body.bytes += l.size() + 1;
    }
    return true;
  }

  void scan(std::string_view l) {
    const std::string_view t = ws::trim(l);
    const std::size_t n = t.size();
    if (t.starts_with("FAILED ")) return pytest(t.substr(7), "failed");
    if (t.starts_with("ERROR ")) return pytest(t.substr(6), "error");
    if (t.starts_with("--- FAIL: ")) return go_failure(t, indentation(l));
    // go writes a tab after FAIL and jest a space, which tells the two apart. This looks at `l`,
    // not `t`, so an indented line does not match.
    if (l.starts_with("FAIL\t")) return go_package(l);
    // A passing go package. Waiting rows are released without a package, so that a later failing
    // package does not claim them.
    if (l.starts_with("ok ") && l.find('\t') != std::string_view::npos) {
      pending_.clear();
      return;
    }
    if (n < 5) return;
    // 16 is the prefix's 5 bytes plus the suffix's 11. In the 15-byte "test ... FAILED" the two
    // share a space, and `n - 16` would wrap around. "test a::b ... FAILED" has 20 bytes and
    // yields the 4 bytes "a::b".
    if (t.starts_with("test ") && n >= 16 && t.ends_with(" ... FAILED")) {
      cargo_record(ws::trim(t.substr(5, n - 16)));
    } else if (t.starts_with("---- ") && n >= 17 && (t.ends_with(" stdout ----") || t.ends_with(" stderr ----"))) {
      // Usually finds the row that the "... FAILED" line made. A test with both a stdout and a
      // stderr section collects both in one body.
      current_ = cargo_record(ws::trim(t.substr(5, n - 17)));
      mode_ = Mode::Section;
    } else if (t.starts_with(kBullet)) {
      jest_header(ws::trim(t.substr(kBullet.size())), indentation(l));
    } else if (t.starts_with("FAIL ")) {
      const std::string_view rest = ws::trim(t.substr(5));
      // A rest containing white space is not taken as a path. Clearing the file then keeps later
      // failures from being filed under the previous one.
      if (!rest.empty() && !ws::contains_ws(rest)) jest_file_ = std::string(rest);
      else jest_file_.reset();
    } else if (t.starts_with("PASS ")) {
      jest_file_.reset();
    }
  }

  // Adds the row and its empty body together, keeping both vectors the same length, and returns
  // the shared index.
  std::size_t push(std::optional<std::string> file, std::optional<std::string> classname, std::string name,
                   std::string_view status) {
    TestCaseRecord row;
    row.source = "log";
    row.report = std::string(report_);
    row.file = std::move(file);
    row.classname = std::move(classname);
    row.name = std::move(name);
    row.status = std::string(status);
    rows_.push_back(std::move(row));
    bodies_.emplace_back();
    return rows_.size() - 1;
  }

  void open_indented(std::size_t row, std::size_t indent, bool blanks) {
    current_ = row;
    header_indent_ = indent;
    blanks_allowed_ = blanks;
    mode_ = Mode::Indented;
  }

  void pytest(std::string_view rest, std::string_view status) {
    // "tests/a.py::TestB::test_c[x-1] - assert 1 == 2" becomes file "tests/a.py", classname
    // "tests.a.TestB", name "test_c[x-1]" and message "assert 1 == 2".
    std::string_view id = rest, message;
    if (const std::size_t dash = rest.find(" - "); dash != std::string_view::npos) {
      id = rest.substr(0, dash);
      message = ws::trim(rest.substr(dash + 3));
    }
    id = ws::trim(id);
    // Ordinary log lines also begin with "ERROR "; without a "::" they name no test and make no
    // row.
    if (id.find("::") == std::string_view::npos) return;
    // The parameter part is cut off before splitting, so a "::" inside the brackets does not
    // divide the name. It is put back on the last part below.
    const std::size_t bracket = id.find('[');
    const std::string_view suffix = bracket == std::string_view::npos ? std::string_view() : id.substr(bracket);
    const std::vector<std::string_view> parts = split(id.substr(0, bracket), "::");
    // Reached when the only "::" stood inside the brackets.
    if (parts.size() < 2) return;
    std::string module(parts[0]);
    if (module.ends_with(".py")) module.resize(module.size() - 3);
    std::replace(module.begin(), module.end(), '/', '.');
    std::replace(module.begin(), module.end(), '\\', '.');
    std::string classname = module;
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) classname += "." + std::string(parts[i]);
    const std::size_t row =
        push(std::string(parts[0]), std::move(classname), std::string(parts.back()) + std::string(suffix), status);
    if (!message.empty()) rows_[row].message = std::string(message);
  }

  void go_failure(std::string_view t, std::size_t indent) {
    std::string_view name = t.substr(10);
    // Drops the duration: "TestA (0.01s)" becomes "TestA".
    name = ws::trim(name.substr(0, name.find(" (")));
    const std::size_t row = push(std::nullopt, std::nullopt, std::string(name), "failed");
    // go prints the package after its tests, so the row waits here for `go_package` to set its
    // classname.
    pending_.push_back(row);
    open_indented(row, indent, false);
  }

  void go_package(std::string_view l) {
    std::string_view package = l.substr(5);
    package = ws::trim(package.substr(0, package.find_first_of(" \t")));
    // The list is emptied even when no package name is found, so these rows cannot pass to a later
    // package.
    std::vector<std::size_t> rows = std::move(pending_);
    pending_.clear();
    if (package.empty()) return;
    for (std::size_t row : rows) rows_[row].classname = std::string(package);
  }

  std::size_t cargo_record(std::string_view name) {
    const std::string key(name);
    // cargo names a failure on its result line and again above its output; both must lead to one
    // row. The map lasts for the whole log.
    if (auto it = names_.find(key); it != names_.end()) return it->second;
    std::size_t row;
    if (auto doctest = cargo_doctest(name)) {
      row = push(std::string(doctest->file), std::nullopt, std::string(doctest->item), "failed");
      rows_[row].line = doctest->line;
    } else if (const std::size_t colons = name.rfind("::"); colons != std::string_view::npos) {
      // "net::tests::retry" gives classname "net::tests" and name "retry".
      row = push(std::nullopt, std::string(name.substr(0, colons)), std::string(name.substr(colons + 2)), "failed");
    } else {
      row = push(std::nullopt, std::nullopt, key, "failed");
    }
    names_.emplace(key, row);
    return row;
  }

  struct Doctest {
    std::string_view file, item;
    std::uint32_t line;
  };
  // "path - item (line N)".
  static std::optional<Doctest> cargo_doctest(std::string_view name) {
    const std::size_t dash = name.find(" - ");
    if (dash == std::string_view::npos || !name.ends_with(')')) return std::nullopt;
    const std::string_view after = name.substr(dash + 3);
    const std::size_t open = after.rfind(" (line ");
    if (open == std::string_view::npos) return std::nullopt;
    // 7 skips " (line " and the eighth byte is the closing bracket. The name is known to end in
    // ')', so the length cannot go below zero.
    const auto line = parse_u32(after.substr(open + 7, after.size() - open - 8));
    if (!line) return std::nullopt;
    return Doctest{name.substr(0, dash), after.substr(0, open), *line};
  }

  void jest_header(std::string_view title, std::size_t indent) {
    // "Console" heads captured console output, not a test. No body is opened, so the lines after
    // it are scanned as usual.
    if (title.empty() || title == "Console") return;
    std::vector<std::string_view> parts = split(title, kJestSep);
    for (auto& p : parts) p = ws::trim(p);
    std::optional<std::string> suite;
    std::string name(title);
    if (parts.size() > 1) {
      name = std::string(parts.back());
      // "Math › add › works" gives suite "Math › add" and name "works"; a title with one part has
      // no suite.
      suite = join(std::span(parts).first(parts.size() - 1), kJestSep);
    }
    const std::size_t row =
        push(jest_file_, std::nullopt, std::move(name), title == "Test suite failed to run" ? "error" : "failed");
    rows_[row].suite = std::move(suite);
    // Blank lines are allowed because jest puts them between the message, the code excerpt and the
    // stack.
    open_indented(row, indent, true);
  }

  std::string_view report_;
  std::vector<TestCaseRecord> rows_;
  std::vector<Body> bodies_;
  // go rows still without a package, as indices into `rows_`.
  std::vector<std::size_t> pending_;
  // The file of the last jest "FAIL" line; empty after a "PASS" line, so headers that follow carry
  // no file.
  std::optional<std::string> jest_file_;
  Mode mode_ = Mode::Scanning;
  bool blanks_allowed_ = false;
  // The row whose body is open; it has meaning only while `mode_` is not `Scanning`.
  std::size_t current_ = 0;
  std::size_t header_indent_ = 0;
  // cargo test names as printed, each with its row index.
  std::map<std::string, std::size_t> names_;
};

}  // namespace

std::vector<TestCaseRecord> parse_ci_log(std::string_view text, std::string_view label) {
  LogParser parser(label);
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view l = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Removes the CR of a CRLF ending, which would otherwise be stored with body lines.
    if (nl != std::string_view::npos && l.ends_with('\r')) l.remove_suffix(1);
    parser.line(l);
  }
  // A body still open at the end of the log needs no closing, as its lines are already in
  // `bodies_`.
  return parser.finish();
}

}  // namespace vesk_snapshots
