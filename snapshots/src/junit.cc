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

#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "numbers.h"
#include "vesk/code_domain/path_text.h"
#include "vesk/code_domain/unicode_ws.h"
#include "vesk/snapshots/reports.h"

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

std::string_view as_view(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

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

struct ReaderFree {
  void operator()(xmlTextReaderPtr r) const { xmlFreeTextReader(r); }
};

}  // namespace

std::string report_cap_message(std::uint64_t bytes) {
  return fmt::format("{} bytes is over the {} MiB report cap", bytes, kReportCapMiB);
}

std::expected<JunitResult, std::string> parse_junit(std::string_view bytes, std::string_view label) {
  if (bytes.size() > kReportCapBytes) return std::unexpected(report_cap_message(bytes.size()));
  std::string text = vesk_code_domain::path_text::lossy_utf8(bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);

  // No XML_PARSE_NOENT (substitution), DTDLOAD, DTDATTR, DTDVALID or HUGE.
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_IGNORE_ENC;
  std::unique_ptr<xmlTextReader, ReaderFree> reader(
      xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", kOptions));
  if (!reader) return std::unexpected("malformed XML at byte 0: the XML reader could not start");
  ReaderError error;
  xmlTextReaderSetStructuredErrorHandler(reader.get(), on_error, &error);

  State state(label);
  std::vector<Open> open;
  while (true) {
    const int r = xmlTextReaderRead(reader.get());
    if (r == 0) break;
    if (r < 0) {
      const std::size_t at = error.set ? offset_of(text, error.line, error.column) : text.size();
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
