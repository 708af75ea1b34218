// Client libraries of data stores found by case-sensitive substring search;
// the code guard drops hits in comments and strings of Python and Rust files.
#include "vesk/code_extractors/data/data_sources.h"

#include <array>
#include <string>

#include <fmt/format.h>

#include "vesk/code_extractors/shared/code_guard.h"
#include "vesk/core/multi_find.h"
#include "vesk/core/vocabulary.h"

namespace vesk_code_extractors::data_sources {

namespace {

namespace nk = vesk_core::node_kind;

// Turns the names of data store client libraries found in a source text into graph nodes, each
// with a navigation record and an access edge from the module. A static table pairs needles with a
// node kind and a label, and a finder built once from that table reports by index which needles
// the text holds. The extractor walks the rows in table order, skips those not held, and looks for
// an occurrence that the code guard accepts. The first accepted occurrence emits the node for its
// label, and later rows with that label are passed over.
struct SourceRow {
  std::string_view needle;
  vesk_core::NodeKindId kind;
  std::string_view label;
};

// Rows sharing a label: the first that hits decides.
const std::array<SourceRow, 37>& source_rows() {
  // The row count is part of the type. An extra row without a larger count does not compile, while
  // a removed row without a smaller count leaves a zero-filled entry with an empty needle.
  static const std::array<SourceRow, 37> rows = {{
      {"pg.", nk::DATABASE, "postgres"},
      {"psycopg", nk::DATABASE, "postgres"},
      {"mysql.", nk::DATABASE, "mysql"},
      {"sqlite", nk::DATABASE, "sqlite"},
      {"MongoClient", nk::DATABASE, "mongodb"},
      {"mongoose.", nk::DATABASE, "mongodb"},
      {"Prisma", nk::DATABASE, "prisma"},
      {"TypeORM", nk::DATABASE, "typeorm"},
      {"Sequelize", nk::DATABASE, "sequelize"},
      {"sqlalchemy", nk::DATABASE, "sqlalchemy"},
      {"diesel::", nk::DATABASE, "diesel"},
      {"sqlx::", nk::DATABASE, "sqlx"},
      {"ActiveRecord", nk::DATABASE, "activerecord"},
      {"Ecto.Repo", nk::DATABASE, "ecto"},
      {"gorm.", nk::DATABASE, "gorm"},
      {"database/sql", nk::DATABASE, "database_sql"},
      {"Redis", nk::CACHE, "redis"},
      {"redis.", nk::CACHE, "redis"},
      {"Memcached", nk::CACHE, "memcached"},
      {"memcache", nk::CACHE, "memcached"},
      {"S3Client", nk::BLOB_STORE, "s3"},
      {"boto3.client('s3')", nk::BLOB_STORE, "s3"},
      {"BlobServiceClient", nk::BLOB_STORE, "azure_blob"},
      {"google-cloud-storage", nk::BLOB_STORE, "gcs"},
      {"@google-cloud/storage", nk::BLOB_STORE, "gcs"},
      {"Elasticsearch", nk::SEARCH_INDEX, "elasticsearch"},
      {"OpenSearch", nk::SEARCH_INDEX, "opensearch"},
      {"Algolia", nk::SEARCH_INDEX, "algolia"},
      {"Meilisearch", nk::SEARCH_INDEX, "meilisearch"},
      {"Typesense", nk::SEARCH_INDEX, "typesense"},
      {"SendGrid", nk::EMAIL_SERVICE, "sendgrid"},
      {"Mailgun", nk::EMAIL_SERVICE, "mailgun"},
      {"nodemailer", nk::EMAIL_SERVICE, "nodemailer"},
      {"smtplib", nk::EMAIL_SERVICE, "smtp"},
      {"@aws-sdk/client-ses", nk::EMAIL_SERVICE, "ses"},
      {"postmark", nk::EMAIL_SERVICE, "postmark"},
      {"Resend", nk::EMAIL_SERVICE, "resend"},
  }};
  return rows;
}

// One pass finds which needles the text holds; only those are searched for.
const vesk_core::MultiFind& source_needle_finder() {
  // Needles go in by table order, so entry k of what present() returns belongs to row k. Sorting
  // or filtering them here would break that pairing.
  static const vesk_core::MultiFind finder = [] {
    std::vector<std::string_view> needles;
    for (const SourceRow& row : source_rows()) needles.push_back(row.needle);
    return vesk_core::MultiFind(needles, false, vesk_core::MultiFind::Pass::shared);
  }();
  return finder;
}
const vesk_core::MultiFind::Early source_needle_finder_early([] { source_needle_finder(); });

}  // namespace

DataSourceNodes extract_data_source_nodes(std::string_view text, std::string_view path, vesk_core::NodeId module,
                                          vesk_core::RepoId repo) {
  DataSourceNodes out;
  // Labels that already have a node. A label enters only after an accepted hit, so when "Redis"
  // occurs just in a Python comment, the later "redis." row can still produce the redis node.
  std::vector<std::string_view> emitted;
  code_guard::LazyGuard guard(path, text);
  const std::vector<bool> held = source_needle_finder().present(text);
  for (std::size_t k = 0; k < source_rows().size(); ++k) {
    if (!held[k]) continue;
    const SourceRow& row = source_rows()[k];
    bool done = false;
    for (std::string_view l : emitted) done = done || l == row.label;
    if (done) continue;
    // A rejected hit moves the search on by one byte, and the first accepted one ends it, so
    // further uses in the same text add no second node or edge.
    for (std::size_t at = text.find(row.needle); at != std::string_view::npos;
         at = text.find(row.needle, at + 1)) {
      if (!guard.is_code(at)) continue;
      emitted.push_back(row.label);
      const std::string qname = fmt::format("data_source:{}", row.label);
      // The id is built from repo, kind and qualified name, without the path or module. The edge
      // below is what ties the store to this module.
      const auto id = vesk_core::NodeId::from_parts("code", repo, row.kind, qname);
      out.nodes.push_back(vesk_core::Node{id, repo, vesk_core::Confidence::Medium, {}});
      out.nav.record(id, row.label, qname, row.kind, module);
      out.edges.push_back(
          vesk_core::Edge{module, id, vesk_core::edge_category::ACCESSES_DATA, vesk_core::Confidence::Medium, {}});
      break;
    }
  }
  guard.report("data_sources");
  return out;
}

}  // namespace vesk_code_extractors::data_sources
