#include "net/transfer_engine.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace quorvel::net {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
  });
}

}  // namespace

TransferEngine::TransferEngine(const HttpClientOptions& options) {
  global_init();
  multi_ = curl_multi_init();
  if (multi_ == nullptr) throw std::runtime_error("curl_multi_init failed");
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(options.max_idle_connections));
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  thread_ = std::thread([this] { run(); });
}

TransferEngine::~TransferEngine() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  thread_.join();
  curl_multi_cleanup(multi_);
}

void TransferEngine::start(std::shared_ptr<Transfer> transfer, Done done) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      incoming_.push_back(Entry{std::move(transfer), std::move(done)});
      curl_multi_wakeup(multi_);
      return;
    }
  }
  transfer->request_cancel();
  done(transfer->finish(CURLE_ABORTED_BY_CALLBACK, false));
  release(*transfer);
}

void TransferEngine::cancel(const std::shared_ptr<Transfer>& transfer) {
  transfer->request_cancel();
  curl_multi_wakeup(multi_);
}

void TransferEngine::cancel_and_wait(const std::shared_ptr<Transfer>& transfer) {
  cancel(transfer);
  if (std::this_thread::get_id() == thread_.get_id()) return;  // from a callback: the loop ends it next
  std::unique_lock lock(mutex_);
  released_.wait(lock, [&] { return transfer->released(); });
}

void TransferEngine::release(Transfer& transfer) {
  std::lock_guard lock(mutex_);
  transfer.mark_released();
  released_.notify_all();
}

void TransferEngine::adopt_new_transfers() {
  std::vector<Entry> fresh;
  {
    std::lock_guard lock(mutex_);
    fresh.swap(incoming_);
  }
  const auto now = std::chrono::steady_clock::now();
  for (Entry& entry : fresh) {
    CURL* easy = entry.transfer->easy();
    entry.transfer->started(now);
    if (CURLMcode rc = curl_multi_add_handle(multi_, easy); rc != CURLM_OK) {
      auto outcome = entry.transfer->finish(CURLE_FAILED_INIT, false);
      outcome.error = HttpError{HttpErrorKind::Network, curl_multi_strerror(rc), 0};
      entry.done(std::move(outcome));
      release(*entry.transfer);
      continue;
    }
    active_.emplace(easy, std::move(entry));
  }
}

void TransferEngine::end_transfer(CURL* easy, CURLcode code) {
  auto it = active_.find(easy);
  if (it == active_.end()) return;
  Entry entry = std::move(it->second);
  active_.erase(it);
  curl_multi_remove_handle(multi_, easy);
  entry.done(entry.transfer->finish(code, entry.stalled));
  release(*entry.transfer);
}

int TransferEngine::next_wait_ms() {
  long curl_ms = -1;
  curl_multi_timeout(multi_, &curl_ms);
  long wait = (curl_ms < 0 || curl_ms > 1000) ? 1000 : curl_ms;
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [easy, entry] : active_) {
    if (auto deadline = entry.transfer->stall_deadline()) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1;
      wait = std::min<long>(wait, std::max<long>(0, static_cast<long>(ms)));
    }
  }
  return static_cast<int>(wait);
}

void TransferEngine::run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    adopt_new_transfers();

    // Cancelled and stalled transfers end here, without waiting for libcurl to notice.
    const auto now = std::chrono::steady_clock::now();
    std::vector<CURL*> ending;
    for (auto& [easy, entry] : active_) {
      if (entry.transfer->cancel_requested()) {
        ending.push_back(easy);
      } else if (auto deadline = entry.transfer->stall_deadline(); deadline && now >= *deadline) {
        entry.stalled = true;
        ending.push_back(easy);
      }
    }
    for (CURL* easy : ending) end_transfer(easy, CURLE_ABORTED_BY_CALLBACK);

    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg == CURLMSG_DONE) end_transfer(msg->easy_handle, msg->data.result);
    }
    curl_multi_poll(multi_, nullptr, 0, next_wait_ms(), nullptr);
  }

  // Shutting down: whatever still runs ends as cancelled.
  std::vector<Entry> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(incoming_);
  }
  for (Entry& entry : left) {
    entry.transfer->request_cancel();
    entry.done(entry.transfer->finish(CURLE_ABORTED_BY_CALLBACK, false));
    release(*entry.transfer);
  }
  std::vector<CURL*> all;
  for (auto& [easy, entry] : active_) {
    entry.transfer->request_cancel();
    all.push_back(easy);
  }
  for (CURL* easy : all) end_transfer(easy, CURLE_ABORTED_BY_CALLBACK);
}

}  // namespace quorvel::net
