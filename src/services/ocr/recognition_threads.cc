#include "services/ocr/recognition_threads.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <exception>

namespace vesk::ocr {

namespace {
std::atomic<bool> g_cancelled{false};
std::atomic<unsigned long> g_task_ids{0};

// Tesseract's recogniser opens OpenMP teams of four for each line. With two recognitions side by side on a
// desktop's cores they only fight: a page reads faster on one core each (bench/ocr_bench.sh). The limit can
// no longer come from OMP_THREAD_LIMIT once the runtime is loaded, so parallel regions are switched off
// instead. Looked up at run time: a Tesseract built without OpenMP brings no runtime.
void one_thread_per_recognition() {
  using SetLevels = void (*)(int);
  if (auto set = reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) set(0);
}
}  // namespace

bool recognition_cancelled() { return g_cancelled.load(std::memory_order_relaxed); }

void RecognitionThreads::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    queue_.clear();
    threads.swap(threads_);
  }
  g_cancelled = true;
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

void RecognitionThreads::run(std::function<void()> job, std::function<void(std::string)> on_failure) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back({std::move(job), std::move(on_failure)});
    if (stopping_) return;
    if (idle_ == 0 && threads_.size() < max_threads_) threads_.emplace_back([this] { loop(); });
  }
  wake_.notify_one();
}

void RecognitionThreads::loop() {
  one_thread_per_recognition();
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::string failure;
    try {
      job.work();
    } catch (const std::exception& e) {
      failure = "task " + std::to_string(++g_task_ids) + " panicked with message \"" + e.what() + "\"";
    } catch (...) {
      failure = "task " + std::to_string(++g_task_ids) + " panicked";
    }
    if (!failure.empty() && job.on_failure) job.on_failure(std::move(failure));
    job = {};
    lock.lock();
  }
}

RecognitionThreads& recognition_threads() {
  // Not destroyed with the statics: see stop_recognition_threads_at_exit.
  static auto* threads = new RecognitionThreads(2);
  return *threads;
}

void stop_recognition_threads_at_exit() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit([] { recognition_threads().stop(); }); });
}

}  // namespace vesk::ocr
