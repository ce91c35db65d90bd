#pragma once

// Runs every transfer of one client on one thread around a libcurl multi handle, whose
// connection cache lets later transfers reuse earlier connections.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "net/transfer.h"

namespace quorvel::net {

class TransferEngine {
 public:
  using Done = std::function<void(TransferOutcome)>;

  explicit TransferEngine(const HttpClientOptions& options);
  // Ends the remaining transfers as cancelled.
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  // `done` runs once on the transfer thread when the transfer ends.
  void start(std::shared_ptr<Transfer> transfer, Done done);
  // Asks the transfer to end; returns at once.
  void cancel(const std::shared_ptr<Transfer>& transfer);
  // Ends the transfer and returns once the transfer thread no longer touches it or its handlers.
  void cancel_and_wait(const std::shared_ptr<Transfer>& transfer);

 private:
  struct Entry {
    std::shared_ptr<Transfer> transfer;
    Done done;
    bool stalled = false;
  };

  void run();
  void adopt_new_transfers();
  void end_transfer(CURL* easy, CURLcode code);
  void release(Transfer& transfer);
  int next_wait_ms();

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::condition_variable released_;
  std::vector<Entry> incoming_;
  bool stopping_ = false;
  std::map<CURL*, Entry> active_;  // transfer thread only
  std::thread thread_;
};

}  // namespace quorvel::net
