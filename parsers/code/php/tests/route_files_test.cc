// Laravel and Slim route files, and hostile route text.
#include <chrono>

#include "fixtures/cpu_clock.h"
#include "../src/routes.h"
#include "php_test_util.h"

namespace php_test {
namespace {

// Lists the handler references still unresolved, in recorded order, with their line. A route
// handled by a closure or a variable leaves no reference, so this list can be shorter than the
// list of routes.
std::vector<std::string> route_handlers(const PhpResult& r) {
  std::vector<std::string> out;
  for (const auto& u : r.fp.unresolved)
    if (u.category == ec::HANDLED_BY) out.push_back(call_text(u.qualifier) + "@" + std::to_string(u.line));
  return out;
}

TEST(PhpRouteFiles, LaravelRoutesPrefixesAndHandlers) {
  auto r = parse_php(
      "<?php\nRoute::prefix('api')->group(function () {\n"
      "    Route::get('/users', [UserController::class, 'index']);\n});\n",
      "routes::api", "routes/api.php");
  EXPECT_EQ(r.qnames(nk::ROUTE), std::vector<std::string>{"GET /api/users"});
  // Takes the last node to be the route, so it depends on routes being appended after the file's
  // other nodes.
  EXPECT_EQ(r.fp.nodes.back().confidence, vesk_core::Confidence::Medium);
  // Lines count from zero: the opening tag is 0, the prefix group 1 and Route::get 2.
  EXPECT_EQ(route_handlers(r), std::vector<std::string>{"attr:UserController.index@2"});
  EXPECT_NE(r.err.find("[php-routes] laravel 1 routes under 1 prefix groups in routes/api.php"), std::string::npos)
      << r.err;

  struct Case {
    std::string src;
    // In node order, which need not be source order: an apiResource written ahead of two resource
    // calls is expected after their routes.
    std::vector<std::string> routes;
    // Lines here count from the first line of src, not of the parsed text.
    std::vector<std::string> handlers;
  };
  // Prefixes of nested groups join from the outside in: shop, admin and stats give
  // /shop/admin/stats. A prefix without a group changes nothing, and an empty path becomes "/". A
  // full resource makes eight routes from seven actions, because update answers both PUT and
  // PATCH. Parameters are singular with hyphens turned to underscores, so user-stories gives
  // {user_story}. The scan reads plain text, so a route inside a comment is found too. In the Slim
  // cases a path without a leading slash is no route, and map gives one route per verb.
  for (const Case& c : std::vector<Case>{
           {"Route::prefix('shop')->group(function () {\n Route::group(['prefix' => 'admin'], function () {\n"
            "  Route::get('stats', 'App\\\\Http\\\\StatsController@show');\n });\n});",
            {"GET /shop/admin/stats"},
            {"attr:StatsController.show@2"}},
           {"Route::get('/x', function () { return 1; }); Route::get('/x', $handler);", {"GET /x", "GET /x"}, {}},
           {"Route::get('', 'A@b');", {"GET /"}, {"attr:A.b@0"}},
           {"Route::any('/hook', [Solo::class]);", {"ANY /hook"}, {}},
           // A resource is its controller's actions, members under the singular parameter.
           {"Route::prefix('admin')->group(function () { Route::resource('photos', PhotoController::class); });",
            {"GET /admin/photos", "GET /admin/photos/create", "POST /admin/photos", "GET /admin/photos/{photo}",
             "GET /admin/photos/{photo}/edit", "PUT /admin/photos/{photo}", "PATCH /admin/photos/{photo}",
             "DELETE /admin/photos/{photo}"},
            {"attr:PhotoController.index@0", "attr:PhotoController.create@0", "attr:PhotoController.store@0",
             "attr:PhotoController.show@0", "attr:PhotoController.edit@0", "attr:PhotoController.update@0",
             "attr:PhotoController.update@0", "attr:PhotoController.destroy@0"}},
           {"Route::resource('photos', PhotoController::class)->only(['index', 'show']);\n"
            "Route::resource('user-stories', 'App\\\\Http\\\\StoryController')->middleware('auth')->except(['create', "
            "'edit', 'update', 'destroy', 'store']);",
            {"GET /photos", "GET /photos/{photo}", "GET /user-stories", "GET /user-stories/{user_story}"},
            {"attr:PhotoController.index@0", "attr:PhotoController.show@0", "attr:StoryController.index@1",
             "attr:StoryController.show@1"}},
           {"Route::apiResource('categories', App\\Http\\CategoryController::class, ['only' => ['index', 'update']]);"
            " Route::resource('photos.comments', CommentController::class)->only('show');"
            " Route::resource('boxes', $c)->except([]);",
            {"GET /photos/{photo}/comments/{comment}", "GET /boxes", "GET /boxes/create", "POST /boxes",
             "GET /boxes/{box}", "GET /boxes/{box}/edit", "PUT /boxes/{box}", "PATCH /boxes/{box}",
             "DELETE /boxes/{box}", "GET /categories", "PUT /categories/{category}", "PATCH /categories/{category}"},
            {"attr:CommentController.show@0", "attr:CategoryController.index@0", "attr:CategoryController.update@0",
             "attr:CategoryController.update@0"}},
           {"// Route::get('/old', 'Old@x');", {"GET /old"}, {"attr:Old.x@0"}},
           {"Route::prefix('p'); Route::get('/a', 'A@b');", {"GET /a"}, {"attr:A.b@0"}},
           // $app->get('/path', ...) registers a route only where the file states a
           // router: a Slim import, a Slim class named in full, Lumen's router type.
           {"use Slim\\Factory\\AppFactory;\n$app = AppFactory::create();\n"
            "$app->get('/hello/{name}', $h); $app->get('hello', $h); $this->app->get('/no', $h);"
            " $app->map(['get', 'post'], '/form', $h);",
            {"GET /hello/{name}", "GET /form", "POST /form"},
            {}},
           {"$app = new \\Slim\\App();\n$app->post('/p', $h);", {"POST /p"}, {}},
           {"/** @var \\Laravel\\Lumen\\Routing\\Router $router */\n$router->get('/', function () { return 1; });",
            {"GET /"},
            {}},
           {"use Predis\\Client;\n$client = new Client();\n$client->get('/api/users'); $request->get('/path');"
            " $app->get('/hello', $h); $app->map(['get'], '/form', $h);",
            {},
            {}},
       }) {
    auto one = parse_php("<?php\n" + c.src + "\n");
    EXPECT_EQ(one.qnames(nk::ROUTE), c.routes) << c.src;
    std::vector<std::string> handlers = route_handlers(one);
    // The opening tag line put in front of src moves every handler down by one, so 1 is taken off
    // again: "attr:A.b@1" becomes "attr:A.b@0".
    for (auto& h : handlers) h = h.substr(0, h.rfind('@')) + "@" + std::to_string(std::stoi(h.substr(h.rfind('@') + 1)) - 1);
    EXPECT_EQ(handlers, c.handlers) << c.src;
  }
}

// Each text repeats an opening that is never finished, or nests very deeply. If every start
// searched ahead to the end of the text, the 200000 unclosed calls, about 2.2 MB, would cost some
// 2.2e11 byte reads, far beyond the time limit.
TEST(PhpRouteFiles, HostileRouteTextStaysLinear) {
  std::string unquoted = "<?php\n";
  for (int i = 0; i < 200000; ++i) unquoted += "Route::get(";
  std::string nested = "<?php\n";
  for (int i = 0; i < 10000; ++i) nested += "Route::prefix('p')->group(function () {\n";
  nested += "Route::get('/deep', 'A@b');\n";
  std::string closed = nested;
  for (int i = 0; i < 10000; ++i) closed += "});\n";
  // Every group opens an array and a quote, and no closing bracket ever follows, so a search for
  // the array's end finds none.
  std::string open_strings = "<?php\n";
  for (int i = 0; i < 100000; ++i) open_strings += "Route::group([ 'x";
  // The text scans alone: the grammar's own recovery on such text is not
  // what is measured here.
  const auto scan = [](const std::string& src) {
    // A fresh state for each text keeps the counts apart. The scans add no module node, so the
    // size returned is the number of routes.
    vesk_parser_php::PhpParseState st;
    const vesk_parser_php::FileCtx fc{src, "hostile.php", PHP_REPO, php_id(nk::MODULE, "hostile")};
    testing::internal::CaptureStderr();
    vesk_parser_php::scan_laravel_routes(fc, st);
    vesk_parser_php::scan_slim_routes(fc, st);
    // The log text is dropped, but the capture has to be ended before the next scan can start one.
    testing::internal::GetCapturedStderr();
    return st.nodes.size();
  };
  const auto t0 = vesk_testing::thread_cpu_clock::now();
  EXPECT_EQ(scan(unquoted), 0u);
  // Groups that are never closed must not hide the route inside them; the closed form gives the
  // same count.
  EXPECT_EQ(scan(nested), 1u);
  EXPECT_EQ(scan(open_strings), 0u);
  EXPECT_EQ(scan(closed), 1u);
  // One limit covers all four scans together.
  EXPECT_LT(vesk_testing::thread_cpu_clock::now() - t0, std::chrono::seconds(5));
  // The closed text also goes through the whole parser, to show that the deep nesting does not
  // lose the route there.
  auto deep = parse_php(closed);
  // Has to stop the test on failure, because front() on an empty list is undefined.
  ASSERT_EQ(deep.qnames(nk::ROUTE).size(), 1u);
  // Twelve characters are "GET " and four times "/p". Only this start is compared, so the test
  // does not fix how many of the 10000 prefixes are kept.
  EXPECT_EQ(deep.qnames(nk::ROUTE).front().substr(0, 12), "GET /p/p/p/p");
}

}  // namespace
}  // namespace php_test
