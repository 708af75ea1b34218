// Collection-open calls whose first argument is a bare identifier.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vesk/code_extractors/data/data_entities.h"

namespace collections_test {
namespace {

namespace de = vesk_code_extractors::data_entities;

// The whole result vector is compared, so an extra hit or a changed order fails the row too.
TEST(CollectionParamCalls, Table) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::size_t, std::string>> want;
  };
  // Offsets point at the dot before the call word: "(await db)" fills bytes 0 to 9, so the first
  // hit there is 10 and the second 31. Quoted arguments, expressions, names starting with a digit,
  // a string literal or nothing before the dot, and type arguments holding a newline or 300
  // characters give no hit.
  const std::vector<Case> cases = {
      {"db.collection(name)", {{2, "name"}}},
      {"db.Collection( coll_1 , opts)", {{2, "coll_1"}}},
      {"c.GetCollection<Dictionary<string, Order>>(n).Find(f)", {{1, "n"}}},
      {"c.GetCollection<Order> (n)", {{1, "n"}}},
      {"db.collection(\"users\")", {}},
      {"db.collection(a + b)", {}},
      {"db.collection(1x)", {}},
      {"\"x\".collection(name)", {}},
      {".collection(name)", {}},
      {"(await db).collection(n) dbs[0].getCollection(m)", {{10, "n"}, {31, "m"}}},
      {"c.GetCollection<T\n>(n)", {}},
      {"c.GetCollection<" + std::string(300, 'T') + ">(n)", {}},
      // Sorted by offset across needles.
      {"a.GetCollection(x)\nb.collection(y)", {{1, "x"}, {20, "y"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(de::collection_param_calls(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace collections_test
