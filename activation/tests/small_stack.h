#pragma once
// Runs a call on a thread with a 256 KiB stack, as a host thread may have:
// work that recursed on graph depth would overflow it.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

namespace vesk_activation::testing {

inline void on_small_stack(const std::function<void()>& f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  auto call = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&f)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace vesk_activation::testing
