// JUnit XML reports through libxml2's pull reader.
//
// The reader is set up for hostile input: the encoding is fixed to UTF-8 (the
// bytes were decoded before), no entity is substituted, no DTD is loaded, no
// network is reached and the default limits stay (no huge mode, so nesting
// past 256 levels and entity amplification are reader errors). A reference
// to a declared entity keeps its raw text "&name;", also inside attribute
// values, which are rebuilt from the attribute's nodes rather than asked of
// the reader (which would expand them).
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "numbers.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/snapshots/reports.h"
#include "xml_reader.h"

namespace vesk_snapshots {

namespace {

namespace ws = vesk_code_domain::unicode_ws;

constexpr std::size_t kOutcomeTextBytes = 65536;

enum class Open : std::uint8_t { Suite, Case, Outcome, Other };

struct Suite {
  std::optional<std::string> name;
  bool zero_based = false;
};

struct Outcome {
  std::string_view status;  // "failed" or "error"
  std::optional<std::string> message;
  std::string text;
  bool full = false;  // the text reached its cap; later pieces are dropped
};

struct Case {
  std::string name;
  std::optional<std::string> suite, classname, file;
  std::optional<std::uint32_t> line;
  std::optional<Outcome> outcome;
  bool skipped = false;
};

using xml::as_view;

// The name after the first ':' (a namespace prefix is ignored), or the whole name.
std::string_view local_name(std::string_view qname) {
  const std::size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// The value of one attribute node from its children: text as parsed (character
// references and predefined entities already resolved), entity references as
// their raw text.
std::string attribute_value(xmlNodePtr attr) {
  std::string out;
  for (xmlNodePtr c = attr->children; c != nullptr; c = c->next) {
    if (c->type == XML_TEXT_NODE) out += as_view(c->content);
    else if (c->type == XML_ENTITY_REF_NODE) out += fmt::format("&{};", as_view(c->name));
  }
  return out;
}

class State {
 public:
  explicit State(std::string_view label) : label_(label) {}

  // A start or empty-element tag: its kind, or an error.
  std::expected<Open, std::string> start(xmlTextReaderPtr reader, std::string_view name, std::span<const Open> open) {
    if (!root_seen_) {
      root_seen_ = true;
      if (name != "testsuites" && name != "testsuite")
        return std::unexpected(fmt::format("root element <{}> is not <testsuites> or <testsuite>", name));
    }
    const bool top_is_case = !open.empty() && open.back() == Open::Case;
    if (name == "testsuites" || name == "testsuite") {
      Suite s;
      const auto suite_name = attr(reader, "name");
      if (name == "testsuite") s.name = suite_name;
      if (!suites_.empty() && suites_.back().zero_based) s.zero_based = true;
      else if (suite_name)
        s.zero_based = name == "testsuites" ? suite_name->starts_with("pytest") : *suite_name == "pytest";
      suites_.push_back(std::move(s));
      return Open::Suite;
    }
    if (name == "testcase") {
      if (case_) return Open::Other;
      Case c;
      c.name = attr(reader, "name").value_or("");
      c.classname = attr(reader, "classname");
      if (!c.classname) c.classname = attr(reader, "class");
      c.file = attr(reader, "file");
      for (auto it = suites_.rbegin(); it != suites_.rend(); ++it)
        if (it->name) {
          c.suite = it->name;
          break;
        }
      if (auto text = attr(reader, "line")) {
        if (auto n = parse_u32(ws::trim(*text))) {
          const bool zero_based = !suites_.empty() && suites_.back().zero_based;
          if (zero_based) c.line = *n == 0xFFFFFFFFu ? *n : *n + 1;
          else if (*n != 0) c.line = *n;
        }
      }
      case_ = std::move(c);
      return Open::Case;
    }
    if ((name == "failure" || name == "error") && top_is_case && case_ && !case_->outcome) {
      case_->outcome = Outcome{name == "failure" ? "failed" : "error", attr(reader, "message"), {}, false};
      return Open::Outcome;
    }
    if (name == "skipped" && top_is_case && case_) case_->skipped = true;
    return Open::Other;
  }

  void end(Open kind) {
    if (kind == Open::Suite) {
      if (!suites_.empty()) suites_.pop_back();
      return;
    }
    if (kind != Open::Case || !case_) return;
    Case c = std::move(*case_);
    case_.reset();
    ++result_.cases_total;
    if (!c.outcome) {
      ++(c.skipped ? result_.skipped : result_.passed);
      return;
    }
    ++(c.outcome->status == "failed" ? result_.failed : result_.errors);
    TestCaseRecord row;
    row.source = "junit";
    row.report = std::string(label_);
    row.name = std::move(c.name);
    row.status = std::string(c.outcome->status);
    row.suite = std::move(c.suite);
    row.classname = std::move(c.classname);
    row.file = std::move(c.file);
    row.line = c.line;
    const std::string_view t = ws::trim(c.outcome->text);
    if (c.outcome->message && !ws::trim(*c.outcome->message).empty()) {
      row.message = std::string(ws::trim(*c.outcome->message));
    } else {
      std::string_view rest = t;
      while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!ws::trim(line).empty()) {
          row.message = std::string(ws::trim(line));
          break;
        }
      }
    }
    if (!t.empty()) row.trace = std::string(t);
    TestCaseRecord::sanitize(row);
    result_.cases.push_back(std::move(row));
  }

  // Text or CDATA directly inside the open case's outcome element.
  void add_text(std::string_view piece) {
    if (!case_ || !case_->outcome || case_->outcome->full) return;
    std::string& text = case_->outcome->text;
    if (text.size() + piece.size() > kOutcomeTextBytes) {
      std::size_t cut = kOutcomeTextBytes - text.size();
      while (cut > 0 && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80) --cut;
      piece = piece.substr(0, cut);
      case_->outcome->full = true;
    }
    text += piece;
  }

  bool root_seen() const { return root_seen_; }
  JunitResult take() { return std::move(result_); }

 private:
  // The first attribute whose local name is `want`, entity references kept raw.
  static std::optional<std::string> attr(xmlTextReaderPtr reader, std::string_view want) {
    std::optional<std::string> found;
    if (xmlTextReaderMoveToFirstAttribute(reader) != 1) return found;
    do {
      if (local_name(as_view(xmlTextReaderConstName(reader))) == want) {
        if (xmlNodePtr node = xmlTextReaderCurrentNode(reader); node && node->type == XML_ATTRIBUTE_NODE)
          found = vesk_code_domain::path_text::lossy_utf8(attribute_value(node));
        break;
      }
    } while (xmlTextReaderMoveToNextAttribute(reader) == 1);
    xmlTextReaderMoveToElement(reader);
    return found;
  }

  std::string_view label_;
  bool root_seen_ = false;
  std::vector<Suite> suites_;
  std::optional<Case> case_;
  JunitResult result_;
};

// The first reader error, kept by the structured error handler (which also
// keeps libxml2 from printing anything).
struct ReaderError {
  bool set = false;
  int code = 0;
  std::string message;
  int line = 0;
  int column = 0;
};

void on_error(void* data, xmlErrorPtr error) {
  auto* e = static_cast<ReaderError*>(data);
  if (e->set || error == nullptr || error->level < XML_ERR_ERROR) return;
  e->set = true;
  e->code = error->code;
  e->message = error->message ? std::string(ws::trim(error->message)) : "unknown error";
  e->line = error->line;
  e->column = error->int2;
}

// Byte offset of a 1-based line and 1-based character column in `text`.
std::size_t offset_of(std::string_view text, int line, int column) {
  std::size_t pos = 0;
  for (int l = 1; l < line && pos < text.size(); ++l) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return text.size();
    pos = nl + 1;
  }
  for (int c = 1; c < column && pos < text.size(); ++c) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return pos;
}

// The reader refuses one text node of more than 10,000,000 bytes ("huge text
// node"): the limit of libxml2's tree builder without its huge option, which
// would also lift its guards against entity expansion and deep nesting. A
// report within the report cap may still hold longer texts (a whole log in a
// failure or in system-out), so every run of character data or CDATA longer
// than kTextPiece is cut into pieces with an empty comment between them (a
// CDATA section closed before it and opened again after it). Each piece is a
// node of its own, and the pieces hand over the same text in the same order.
// A cut never falls inside a character or entity reference, a UTF-8 sequence
// or a CR LF pair. Markup (tags with their quoted values, comments,
// processing instructions, the document type) is stepped over as written.
//
// The reader refuses an attribute value or a comment past the same limit,
// and neither can be handed over in pieces: an attribute value longer than
// kReaderLimit keeps its first kTextPiece bytes (cut where a text would be,
// so the message keeps its start), and a comment longer than it loses its
// content (the report reads no comment). A processing instruction past that
// limit, or whose target is a name past kNameLimit, is left out whole (the
// report reads none). An element or attribute name past kNameLimit bytes,
// which the reader refuses too ("Name too long"), is no name the report
// reads: it is replaced by a short stand-in made of its hash, the same for
// the same name, so that a start tag still matches its end tag.
constexpr std::size_t kTextPiece = std::size_t{1} << 20;
constexpr std::size_t kReaderLimit = 10'000'000;
constexpr std::size_t kNameLimit = 50'000;
constexpr std::string_view kTextBreak = "<!---->";
constexpr std::string_view kCdataBreak = "]]><!----><![CDATA[";

// Used once: run(), then only original_offset() (the document may be gone).
class TextSplitter {
 public:
  explicit TextSplitter(std::string_view doc) : doc_(doc) {}

  // The document with its long texts cut, or none when it has none.
  std::optional<std::string> run() {
    const std::size_t n = doc_.size();
    for (std::size_t i = 0; i < n;) {
      if (doc_[i] != '<') {
        const std::size_t next = std::min(doc_.find('<', i), n);
        cut(i, next, false);
        i = next;
      } else if (doc_.substr(i, 4) == "<!--") {
        const std::size_t end = doc_.find("-->", i + 4);
        if (end != std::string_view::npos && end - (i + 4) > kReaderLimit) drop(i + 4, end);
        i = past(end, 3);
      } else if (doc_.substr(i, 9) == "<![CDATA[") {
        const std::size_t end = doc_.find("]]>", i + 9);
        if (end != std::string_view::npos) cut(i + 9, end, true);
        i = past(end, 3);
      } else if (doc_.substr(i, 2) == "<?") {
        const std::size_t end = doc_.find("?>", i + 2);
        if (end != std::string_view::npos &&
            (end - (i + 2) > kReaderLimit || name_end(i + 2) - (i + 2) > kNameLimit))
          drop(i, end + 2);
        i = past(end, 2);
      } else if (doc_.substr(i, 2) == "<!") {
        i = declaration_end(i + 2);
      } else {
        i = tag_end(i + 1 + (doc_.substr(i, 2) == "</" ? 1 : 0));
      }
    }
    if (breaks_.empty()) return std::nullopt;
    out_.append(doc_.substr(copied_));
    return std::move(out_);
  }

  // An offset into the cut document as an offset into the original one.
  std::size_t original_offset(std::size_t at) const {
    std::int64_t added = 0;
    for (const auto& [where, total] : breaks_)
      if (where <= at) added = total;
    const std::int64_t original = static_cast<std::int64_t>(at) - added;
    return original < 0 ? 0 : static_cast<std::size_t>(original);
  }

 private:
  std::size_t past(std::size_t found, std::size_t length) const {
    return found == std::string_view::npos ? doc_.size() : found + length;
  }

  // The end of the name that starts at `j`: the run of bytes up to white
  // space, a quote or one of "/<=>?".
  std::size_t name_end(std::size_t j) const {
    while (j < doc_.size() && std::strchr(" \t\r\n\"'/<=>?", doc_[j]) == nullptr) ++j;
    return j;
  }

  // Past the '>' that closes a tag, quoted values stepped over (and one
  // longer than the reader takes cut to its first kTextPiece bytes), a name
  // longer than the reader takes replaced by its stand-in.
  std::size_t tag_end(std::size_t j) {
    while (j < doc_.size()) {
      const char c = doc_[j];
      if (const std::size_t end = name_end(j); end > j) {
        if (end - j > kNameLimit) replace(j, end, stand_in(doc_.substr(j, end - j)));
        j = end;
      } else if (c == '"' || c == '\'') {
        const std::size_t close = doc_.find(c, j + 1);
        if (close == std::string_view::npos) return doc_.size();
        if (close - (j + 1) > kReaderLimit) {
          const std::size_t point = cut_point(j + 1, j + 1 + kTextPiece, false);
          if (point > j + 1) drop(point, close);
        }
        j = close + 1;
      } else if (c == '>') {
        return j + 1;
      } else {
        ++j;
      }
    }
    return doc_.size();
  }

  // Past a document type (its internal subset with its literals, comments and
  // processing instructions) or any other "<!" declaration.
  std::size_t declaration_end(std::size_t j) const {
    bool subset = false;
    while (j < doc_.size()) {
      const char c = doc_[j];
      if (c == '"' || c == '\'') {
        j = past(doc_.find(c, j + 1), 1);
      } else if (subset && doc_.substr(j, 4) == "<!--") {
        j = past(doc_.find("-->", j + 4), 3);
      } else if (subset && doc_.substr(j, 2) == "<?") {
        j = past(doc_.find("?>", j + 2), 2);
      } else if (c == '[' || c == ']') {
        subset = c == '[';
        ++j;
      } else if (c == '>' && !subset) {
        return j + 1;
      } else {
        ++j;
      }
    }
    return doc_.size();
  }

  // A cut at or before `at` that splits no reference, UTF-8 sequence or CR LF;
  // `begin` (no cut) when there is none.
  std::size_t cut_point(std::size_t begin, std::size_t at, bool cdata) const {
    if (!cdata) {
      // Both searches stay inside the piece, so cutting a long text costs
      // one pass over it whatever it holds.
      const std::string_view piece = doc_.substr(begin, at - begin);
      const std::size_t amp = piece.rfind('&');
      if (amp != std::string_view::npos && piece.find(';', amp) == std::string_view::npos) at = begin + amp;
    }
    while (at > begin && ((static_cast<unsigned char>(doc_[at]) & 0xC0) == 0x80 ||
                          (doc_[at] == '\n' && doc_[at - 1] == '\r')))
      --at;
    return at;
  }

  // Cuts the text run [begin, end) into pieces of at most kTextPiece bytes.
  void cut(std::size_t begin, std::size_t end, bool cdata) {
    for (std::size_t at = begin; end - at > kTextPiece;) {
      const std::size_t point = cut_point(at, at + kTextPiece, cdata);
      if (point == at) return;
      out_.append(doc_.substr(copied_, point - copied_));
      out_.append(cdata ? kCdataBreak : kTextBreak);
      copied_ = point;
      added_ += static_cast<std::int64_t>((cdata ? kCdataBreak : kTextBreak).size());
      breaks_.emplace_back(out_.size(), added_);
      at = point;
    }
  }

  // Leaves [begin, end) out of the document.
  void drop(std::size_t begin, std::size_t end) { replace(begin, end, {}); }

  // Puts `with` in the place of [begin, end).
  void replace(std::size_t begin, std::size_t end, std::string_view with) {
    out_.append(doc_.substr(copied_, begin - copied_));
    out_.append(with);
    copied_ = end;
    added_ += static_cast<std::int64_t>(with.size()) - static_cast<std::int64_t>(end - begin);
    breaks_.emplace_back(out_.size(), added_);
  }

  // A short name for a name too long for the reader, one per name: no name
  // the report reads (those hold no '.').
  std::string stand_in(std::string_view name) {
    const auto [at, fresh] = long_names_.try_emplace(name, long_names_.size());
    return fmt::format("long.{}", at->second);
  }

  std::string_view doc_;
  std::string out_;
  std::size_t copied_ = 0;  // doc_ before this is in out_
  std::int64_t added_ = 0;  // bytes added so far, less those left out
  std::vector<std::pair<std::size_t, std::int64_t>> breaks_;  // (offset in out_ after a change, added_ then)
  std::unordered_map<std::string_view, std::size_t> long_names_;  // each name too long for the reader, numbered
};

}  // namespace

std::string report_cap_message(std::uint64_t bytes) {
  return fmt::format("{} bytes is over the {} MiB report cap", bytes, kReportCapMiB);
}

std::expected<JunitResult, std::string> parse_junit(std::string_view bytes, std::string_view label) {
  if (bytes.size() > kReportCapBytes) return std::unexpected(report_cap_message(bytes.size()));
  std::string text = vesk_code_domain::path_text::lossy_utf8(bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  // Long texts cut into nodes the reader takes; error offsets are given in
  // the text as it came.
  TextSplitter splitter(text);
  if (auto cut = splitter.run()) text = std::move(*cut);

  // No XML_PARSE_NOENT (substitution), DTDLOAD, DTDATTR, DTDVALID or HUGE.
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_IGNORE_ENC;
  ReaderError error;
  const xml::Reader reader = xml::open_reader(text, "UTF-8", kOptions, on_error, &error);
  if (!reader) return std::unexpected("malformed XML at byte 0: the XML reader could not start");

  State state(label);
  std::vector<Open> open;
  while (true) {
    const int r = xmlTextReaderRead(reader.get());
    if (r == 0) break;
    if (r < 0) {
      const std::size_t at =
          splitter.original_offset(error.set ? offset_of(text, error.line, error.column) : text.size());
      // Input that ends inside an element, or before any element, is named
      // for what is missing rather than by the reader's complaint (which is
      // "Extra content at the end of the document" for both).
      const bool ended = error.code == XML_ERR_DOCUMENT_END || error.code == XML_ERR_DOCUMENT_EMPTY ||
                         error.code == XML_ERR_TAG_NOT_FINISHED;
      if (ended && !open.empty())
        return std::unexpected(fmt::format("document ends with {} element(s) still open", open.size()));
      if (ended && !state.root_seen()) return std::unexpected("no <testsuites> or <testsuite> element");
      return std::unexpected(
          fmt::format("malformed XML at byte {}: {}", at, error.set ? error.message : "the XML reader failed"));
    }
    switch (xmlTextReaderNodeType(reader.get())) {
      case XML_READER_TYPE_ELEMENT: {
        const std::string name(local_name(as_view(xmlTextReaderConstName(reader.get()))));
        const bool empty = xmlTextReaderIsEmptyElement(reader.get()) == 1;
        auto kind = state.start(reader.get(), name, open);
        if (!kind) return std::unexpected(kind.error());
        if (empty) state.end(*kind);
        else open.push_back(*kind);
        break;
      }
      case XML_READER_TYPE_END_ELEMENT: {
        const Open kind = open.empty() ? Open::Other : open.back();
        if (!open.empty()) open.pop_back();
        state.end(kind);
        break;
      }
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        if (!open.empty() && open.back() == Open::Outcome) state.add_text(as_view(xmlTextReaderConstValue(reader.get())));
        break;
      case XML_READER_TYPE_ENTITY_REFERENCE:
        if (!open.empty() && open.back() == Open::Outcome)
          state.add_text(fmt::format("&{};", as_view(xmlTextReaderConstName(reader.get()))));
        break;
      default:
        break;
    }
  }
  if (!open.empty()) return std::unexpected(fmt::format("document ends with {} element(s) still open", open.size()));
  if (!state.root_seen()) return std::unexpected("no <testsuites> or <testsuite> element");
  return state.take();
}

}  // namespace vesk_snapshots
