/*
 * Starts the extra threads one by one, runs the body on the calling thread too, then joins them,
 * so the referenced body outlives every use.
 */
#include "thread_pool.h"

#include <pthread.h>

#include <vector>

namespace varnline_cli {

namespace {

extern "C" void* run_body(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return nullptr;
}

}  // namespace

unsigned run_in_parallel(unsigned count, const std::function<void()>& body) {
  std::vector<pthread_t> threads;
  pthread_attr_t attributes;
  bool configured = pthread_attr_init(&attributes) == 0;
  if (configured) pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
  for (unsigned i = 1; i < count; ++i) {
    pthread_t thread;
    void* argument = const_cast<std::function<void()>*>(&body);
    // A refusal ends the loop with what has started; without configured attributes the default
    // stack size applies.
    if (pthread_create(&thread, configured ? &attributes : nullptr, run_body, argument) != 0) break;
    threads.push_back(thread);
  }
  if (configured) pthread_attr_destroy(&attributes);
  body();
  for (pthread_t thread : threads) pthread_join(thread, nullptr);
  return static_cast<unsigned>(threads.size()) + 1;
}

}  // namespace varnline_cli
