// The service's own threads: at most two, started when first needed. A recognition holds its thread for a
// second or more, so it never runs on the command workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::ocr {

class RecognitionThreads {
 public:
  explicit RecognitionThreads(std::size_t max_threads) : max_threads_(max_threads) {}
  ~RecognitionThreads() { stop(); }
  // Cancels the recognitions under way, drops queued jobs unrun and waits for the threads. Idempotent.
  void stop();
  RecognitionThreads(const RecognitionThreads&) = delete;
  RecognitionThreads& operator=(const RecognitionThreads&) = delete;

  // Queues `job`; when it throws, `on_failure` gets the text of its abnormal end.
  void run(std::function<void()> job, std::function<void(std::string)> on_failure);

 private:
  struct Job {
    std::function<void()> work;
    std::function<void(std::string)> on_failure;
  };
  void loop();

  const std::size_t max_threads_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The threads `ocr_image` runs on.
RecognitionThreads& recognition_threads();

// Their engines hold models from Tesseract's process-wide cache, which is created with the first engine and
// so destroyed before anything created earlier: the threads must end first. Called once an engine exists, it
// registers an exit handler that stops them (and so frees their engines) while the cache is still there.
void stop_recognition_threads_at_exit();

// True once the program is ending: recognitions under way stop at their next check.
bool recognition_cancelled();

}  // namespace vesk::ocr
