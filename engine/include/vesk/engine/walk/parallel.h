#pragma once
// The process-wide worker pool, its two order-preserving parallel maps and
// `quiet`, which turns an exception escaping one work item into a value.
//
// All parallel work of the engine reaches the pool through `par_map_ordered`,
// `par_map_owned` and `par_for_each_index`. The calling thread (the interpreter's) never runs an
// item while a pool exists: the whole map is handed to the pool and the caller
// blocks until every item is done. A map started from inside an item runs on
// the same pool directly. Result i always belongs to item i.
#include <concepts>
#include <cstddef>
#include <exception>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk_engine::parallel {

// The pool size: VESK_THREADS when usable, else the machine's available
// parallelism; clamped to 1..256. Computed once per process.
std::size_t threads();

// The rule behind `threads`, without the once-per-process caching: `env` is the
// raw value of VESK_THREADS (nullopt when unset), `available` the machine's
// parallelism.
std::size_t threads_from(std::optional<std::string_view> env, std::size_t available);

// CPUs this process may run on (affinity mask), else hardware concurrency, else 1.
std::size_t available_parallelism();

// Whether a pool exists (built on first use; none when `threads()` is 1 or the
// pool could not be set up).
bool has_pool();

// Whether the current thread is running a pool work item.
bool on_pool_worker();

// A failure that escaped a work item: the exception, plus its text when it
// carried one (a std::exception's what(), a thrown std::string or C string).
struct Panic {
  std::optional<std::string> message;
  std::exception_ptr error;
};

// The Panic of the exception being handled. Call only inside a catch block.
Panic current_panic() noexcept;

// The text of a panic, or `fallback` for a payload that is not text.
std::string panic_text(const Panic& p, std::string_view fallback = "<non-string panic>");

// The calling thread's quiet flag: true while it runs inside `quiet`.
bool quiet_flag() noexcept;
void set_quiet_flag(bool on) noexcept;

// Installs, once per process, a terminate handler that ends a thread whose
// quiet flag is set without the runtime's crash report, and hands every other
// termination to the handler that was installed before.
void install_quiet_hook();

// Runs f on the calling thread with the quiet flag set (restored afterwards,
// also when f throws); an exception escaping f is returned as a Panic.
template <class F>
auto quiet(F&& f) -> std::expected<std::invoke_result_t<F&>, Panic> {
  using R = std::invoke_result_t<F&>;
  install_quiet_hook();
  const bool saved = quiet_flag();
  set_quiet_flag(true);
  try {
    if constexpr (std::is_void_v<R>) {
      f();
      set_quiet_flag(saved);
      return {};
    } else {
      std::expected<R, Panic> out(std::in_place, f());
      set_quiet_flag(saved);
      return out;
    }
  } catch (...) {
    set_quiet_flag(saved);
    return std::unexpected(current_panic());
  }
}

namespace detail {
using IndexFn = void (*)(void* ctx, std::size_t index);
// Calls fn(ctx, i) once for every i in [0, n): on the pool when one exists
// (directly when already on a worker), else in order on the calling thread.
// Returns the thread count of the branch taken. An exception escaping an item
// does not stop the others; once all have run, the one of the lowest index is
// rethrown on the calling thread.
std::size_t run_indexed(std::size_t n, IndexFn fn, void* ctx);
}  // namespace detail

// Calls f(i) once for every i in [0, n), as the maps do, for results made in
// their own places of a list sized beforehand (each item writes only its own):
// a result too large to move twice more through the maps' lists. Returns the
// number of threads the run could use.
template <class F>
std::size_t par_for_each_index(std::size_t n, F&& f) {
  using Fn = std::remove_reference_t<F>;
  return detail::run_indexed(
      n, [](void* p, std::size_t i) { (*static_cast<Fn*>(p))(i); },
      const_cast<void*>(static_cast<const void*>(&f)));
}

// Applies f to every item; returns the results in item order and the number of
// threads the map could run on.
template <class T, class F>
auto par_map_ordered(std::span<const T> items, F&& f)
    -> std::pair<std::vector<std::invoke_result_t<F&, const T&>>, std::size_t> {
  using R = std::invoke_result_t<F&, const T&>;
  struct Ctx {
    std::span<const T> items;
    F* f;
    std::vector<std::optional<R>> slots;
  } ctx{items, &f, std::vector<std::optional<R>>(items.size())};
  const std::size_t n = detail::run_indexed(
      items.size(),
      [](void* p, std::size_t i) {
        auto* c = static_cast<Ctx*>(p);
        c->slots[i].emplace((*c->f)(c->items[i]));
      },
      &ctx);
  std::vector<R> out;
  out.reserve(ctx.slots.size());
  for (auto& s : ctx.slots) out.push_back(std::move(*s));
  return {std::move(out), n};
}

template <class T, class F>
auto par_map_ordered(const std::vector<T>& items, F&& f) {
  return par_map_ordered(std::span<const T>(items), std::forward<F>(f));
}

// As par_map_ordered, handing each item to f by value.
template <class T, class F>
auto par_map_owned(std::vector<T> items, F&& f)
    -> std::pair<std::vector<std::invoke_result_t<F&, T&&>>, std::size_t> {
  using R = std::invoke_result_t<F&, T&&>;
  struct Ctx {
    std::vector<T>* items;
    F* f;
    std::vector<std::optional<R>> slots;
  } ctx{&items, &f, std::vector<std::optional<R>>(items.size())};
  const std::size_t n = detail::run_indexed(
      items.size(),
      [](void* p, std::size_t i) {
        auto* c = static_cast<Ctx*>(p);
        c->slots[i].emplace((*c->f)(std::move((*c->items)[i])));
      },
      &ctx);
  std::vector<R> out;
  out.reserve(ctx.slots.size());
  for (auto& s : ctx.slots) out.push_back(std::move(*s));
  return {std::move(out), n};
}

}  // namespace vesk_engine::parallel
