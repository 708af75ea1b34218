#include "vesk/engine/walk/parallel.h"

#include <pthread.h>
#include <sched.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vesk/code_domain/unicode_ws.h"
#include "vesk/core/interrupt.h"
#include "vesk/core/json.h"

namespace vesk_engine::parallel {

namespace {

constexpr std::size_t kMaxThreads = 256;
constexpr std::size_t kWorkerStack = std::size_t{16} << 20;  // 16 MiB

// Names every thread that joins the engine's arena after its slot there, so
// the workers read "vesk-parse-0" .. "vesk-parse-{n-1}".
class WorkerNamer final : public tbb::task_scheduler_observer {
 public:
  explicit WorkerNamer(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) {}
  void on_scheduler_entry(bool is_worker) override {
    if (!is_worker) return;
    thread_local int named_slot = -1;
    const int slot = tbb::this_task_arena::current_thread_index();
    if (slot < 0 || slot == named_slot) return;
    named_slot = slot;
    const std::string name = "vesk-parse-" + std::to_string(slot);
    pthread_setname_np(pthread_self(), name.c_str());
  }
};

struct Pool {
  std::size_t workers = 0;
  std::unique_ptr<tbb::global_control> stack_ctl;
  std::unique_ptr<tbb::global_control> parallelism_ctl;
  std::unique_ptr<tbb::task_arena> arena;
  std::unique_ptr<WorkerNamer> namer;
};

// The pool whose item the current thread is running (null elsewhere).
thread_local Pool* tls_pool = nullptr;
thread_local bool tls_quiet = false;

std::optional<Pool*> build_pool(std::size_t n) {
  try {
    auto pool = std::make_unique<Pool>();
    pool->workers = n;
    // The scheduler takes these at its first use; they stay in force for the
    // life of the process (the pool is never torn down).
    pool->stack_ctl =
        std::make_unique<tbb::global_control>(tbb::global_control::thread_stack_size, kWorkerStack);
    // One more than the workers: the scheduler keeps one slot for an external
    // thread, which the engine never lets into its arena.
    pool->parallelism_ctl =
        std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, n + 1);
    // No slot reserved for external threads: only workers ever run items.
    pool->arena = std::make_unique<tbb::task_arena>(static_cast<int>(n), 0);
    pool->arena->initialize();
    pool->namer = std::make_unique<WorkerNamer>(*pool->arena);
    pool->namer->observe(true);
    return pool.release();  // lives until the process exits
  } catch (...) {
    return std::nullopt;
  }
}

Pool* engine_pool() {
  static Pool* const pool = [] () -> Pool* {
    const std::size_t n = threads();
    if (n < 2) return nullptr;
    return build_pool(n).value_or(nullptr);
  }();
  return pool;
}

// Runs one item, marking the thread as a worker of `pool` for nested maps, and
// keeps the first exception by index.
struct Batch {
  detail::IndexFn fn;
  void* ctx;
  std::mutex err_mu;
  std::size_t err_index = SIZE_MAX;
  std::exception_ptr err;

  void run_item(Pool* pool, std::size_t i) {
    Pool* const saved = tls_pool;
    tls_pool = pool;
    try {
      fn(ctx, i);
    } catch (...) {
      std::lock_guard lk(err_mu);
      if (i < err_index) {
        err_index = i;
        err = std::current_exception();
      }
    }
    tls_pool = saved;
  }

  void run_parallel(Pool* pool, std::size_t n) {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, n, 1),
        [&](const tbb::blocked_range<std::size_t>& r) {
          for (std::size_t i = r.begin(); i != r.end(); ++i) run_item(pool, i);
        },
        tbb::simple_partitioner());
  }
};

std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void quiet_terminate() {
  if (tls_quiet) std::abort();
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

std::size_t available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int c = CPU_COUNT(&set);
    if (c > 0) return static_cast<std::size_t>(c);
  }
  const unsigned hc = std::thread::hardware_concurrency();
  return hc > 0 ? hc : 1;
}

std::size_t threads_from(std::optional<std::string_view> env, std::size_t available) {
  std::size_t n = available;
  if (env && vesk_core::json::is_valid_utf8(*env)) {
    std::string_view t = vesk_code_domain::unicode_ws::trim(*env);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    bool ok = !t.empty();
    std::uint64_t v = 0;
    for (char c : t) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      if (v > (UINT64_MAX - d) / 10) {
        ok = false;
        break;
      }
      v = v * 10 + d;
    }
    if (ok && v > 0) n = v > kMaxThreads ? kMaxThreads : static_cast<std::size_t>(v);
  }
  n = std::min(n, kMaxThreads);
  return n == 0 ? 1 : n;
}

std::size_t threads() {
  static const std::size_t n = [] {
    const char* raw = std::getenv("VESK_THREADS");
    std::optional<std::string_view> env;
    if (raw) env = std::string_view(raw);
    return threads_from(env, available_parallelism());
  }();
  return n;
}

bool has_pool() { return engine_pool() != nullptr; }

bool on_pool_worker() { return tls_pool != nullptr; }

Panic current_panic() noexcept {
  Panic p;
  p.error = std::current_exception();
  try {
    throw;
  } catch (const std::exception& e) {
    try {
      p.message = std::string(e.what());
    } catch (...) {
    }
  } catch (const std::string& s) {
    try {
      p.message = s;
    } catch (...) {
    }
  } catch (const char* s) {
    try {
      if (s) p.message = std::string(s);
    } catch (...) {
    }
  } catch (...) {
  }
  return p;
}

std::string panic_text(const Panic& p, std::string_view fallback) {
  return p.message ? *p.message : std::string(fallback);
}

bool quiet_flag() noexcept { return tls_quiet; }
void set_quiet_flag(bool on) noexcept { tls_quiet = on; }

void install_quiet_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_previous_terminate = std::set_terminate(&quiet_terminate);
  });
}

namespace detail {

std::size_t run_indexed(std::size_t n, IndexFn fn, void* ctx) {
  Batch batch{fn, ctx, {}, SIZE_MAX, nullptr};
  std::size_t used = 1;

  if (Pool* pool = tls_pool) {
    // Already inside an item: fan out on the same arena; this worker keeps
    // taking work while it waits.
    used = pool->workers;
    if (n > 0) batch.run_parallel(pool, n);
  } else if (Pool* pool = engine_pool()) {
    used = pool->workers;
    if (n > 0) {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      std::exception_ptr root_err;
      pool->arena->enqueue([&] {
        try {
          batch.run_parallel(pool, n);
        } catch (...) {
          root_err = std::current_exception();
        }
        std::lock_guard lk(mu);
        done = true;
        cv.notify_one();
      });
      // The caller waits in short steps: it is the only thread that can see
      // the host's interrupts, and the items end early once it has.
      std::unique_lock lk(mu);
      while (!cv.wait_for(lk, vesk_core::interrupt::kPollEvery, [&] { return done; })) {
        lk.unlock();
        vesk_core::interrupt::check();
        lk.lock();
      }
      if (root_err) std::rethrow_exception(root_err);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) batch.run_item(nullptr, i);
  }

  if (batch.err) std::rethrow_exception(batch.err);
  return used;
}

}  // namespace detail

}  // namespace vesk_engine::parallel
