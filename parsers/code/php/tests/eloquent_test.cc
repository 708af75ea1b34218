// Eloquent models, table and query calls as data access.
#include "php_test_util.h"

namespace php_test {
namespace {

// "qname confidence [table cell]" of each DATA_ENTITY node.
std::vector<std::string> php_entities(const PhpResult& r) {
  std::vector<std::string> out;
  for (const auto& n : r.fp.nodes) {
    // Looked up with find so a node that nav has no kind for is passed over. An entity must still
    // have a qname recorded, because at() below throws when it is absent.
    auto k = r.fp.nav.kinds.find(n.id);
    if (k == r.fp.nav.kinds.end() || k->second != nk::DATA_ENTITY) continue;
    // Anything other than Strong prints as medium, so a lower grade would not show up here as a
    // difference.
    std::string s = r.fp.nav.qnames.at(n.id) + (n.confidence == vesk_core::Confidence::Strong ? " strong" : " medium");
    // An entity without cells ends at its confidence word, so a case that expects no table fails
    // as soon as a cell appears.
    for (const auto& c : n.cells) s += " " + c.payload.data;
    out.push_back(s);
  }
  return out;
}

TEST(PhpEloquent, ModelDeclarationsAndTables) {
  struct Case {
    std::string src;
    std::vector<std::string> entities;
  };
  // The whole list is compared in node order, so an extra entity fails as surely as a missing one.
  // A static $table or a concatenated value still gives the entity, but no table cell. An abstract
  // class, or one whose base is not known to be a model, gives no entity at all.
  for (const Case& c : std::vector<Case>{
           {"class Post extends Model { protected $table = 'blog_posts'; }",
            {"data_entity:sql:Post strong {\"orm\":\"eloquent\",\"table\":\"blog_posts\"}"}},
           {"class Post extends Model { protected static $table = 'x'; }", {"data_entity:sql:Post strong"}},
           {"class Post extends Model { protected $table = 'a' . 'b'; } ", {"data_entity:sql:Post strong"}},
           {"abstract class Base extends Model {}", {}},
           {"class Post extends Base {}", {}},
           {"use Illuminate\\Foundation\\Auth\\User as Authenticatable;\nclass User extends Authenticatable {}",
            {"data_entity:sql:User strong"}},
           // Queried before it is declared: one entity, Strong, with its table.
           {"function f() { Post::find(1); }\nclass Post extends Model { protected $table = 'posts'; }",
            {"data_entity:sql:Post strong {\"orm\":\"eloquent\",\"table\":\"posts\"}"}},
       }) {
    auto r = parse_php("<?php\n" + c.src + "\n");
    EXPECT_EQ(php_entities(r), c.entities) << c.src;
  }
  auto r = parse_php("<?php\nclass Post extends Model { protected $table = 'blog_posts'; }\n", "app::m", "m.php");
  // The class takes the place of the module's last segment, app::m giving app::Post, while the
  // entity keeps only the bare class name.
  EXPECT_TRUE(r.has_edge(php_id(nk::CLASS, "app::Post"), php_id(nk::DATA_ENTITY, "data_entity:sql:Post"), ec::DEFINES));
  EXPECT_NE(r.err.find("[orm-eloquent] models=1 table_cells=1 queries=0 in m.php"), std::string::npos) << r.err;
}

TEST(PhpEloquent, QueryAndTableCalls) {
  struct Case {
    std::string src;
    std::vector<std::string> entities;
  };
  // Names are cut to their last segment, so Post from two namespaces is one entity. 'users as u'
  // yields users, while a variable or an empty table name yields nothing. Inside a namespace a
  // bare DB counts only when imported, and then in whatever letter case it is written. A declared
  // model stays strong even when it is queried from another namespace.
  for (const Case& c : std::vector<Case>{
           {"use App\\Models\\User;\nfunction f() { User::where('a', 1); User::all(); }",
            {"data_entity:sql:User medium"}},
           {"function f() { \\App\\Models\\Post::find(1); App\\Domain\\Post::find(1); }",
            {"data_entity:sql:Post medium"}},
           {"function f() { DB::table('users as u'); DB::table($n); DB::table(''); }",
            {"data_entity:sql:users medium"}},
           {"namespace App\\Http;\nfunction f() { \\Illuminate\\Support\\Facades\\DB::table(\"orders\"); "
            "DB::table('users'); }",
            {"data_entity:sql:orders medium"}},
           {"namespace App\\Http;\nuse Illuminate\\Support\\Facades\\DB;\nfunction f() { db::TABLE('users'); }",
            {"data_entity:sql:users medium"}},
           {"use Illuminate\\Support\\Facades\\Cache;\nfunction f() { Cache::get('k'); Route::get('/x'); }", {}},
           {"class Post extends Model { function f() { self::where(); static::find(); parent::all(); } }",
            {"data_entity:sql:Post strong"}},
           {"namespace App\\Models { class Tag extends Model {} }\nnamespace Other { function f() { Tag::all(); } }",
            {"data_entity:sql:Tag strong"}},
       }) {
    auto r = parse_php("<?php\n" + c.src + "\n");
    EXPECT_EQ(php_entities(r), c.entities) << c.src;
  }
  auto r = parse_php("<?php\nuse App\\Models\\User;\nfunction f() { User::where('a', 1); User::all(); }\n", "app::m",
                     "m.php");
  std::size_t access = 0;
  // Adds 1 for each data access edge, since the comparison converts to 0 or 1. Two queries on User
  // from the same f share one edge.
  for (const auto& e : r.fp.edges) access += e.category == ec::ACCESSES_DATA;
  EXPECT_EQ(access, 1u);
  // The queries counter counts calls, not edges: where and all make 2 here although only one edge
  // exists.
  EXPECT_NE(r.err.find("[orm-eloquent] models=0 table_cells=0 queries=2 in m.php"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace php_test
