#pragma once

// One libcurl transfer: the easy handle set up from a request, the callbacks that feed the
// caller, and the outcome. Owned jointly by the caller's task and the transfer engine.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "net/http_client_options.h"
#include "net/http_error.h"
#include "net/http_request.h"
#include "net/http_response.h"

namespace quorvel::net {

struct TransferProgress {
  std::uint64_t downloaded = 0;
  std::uint64_t download_total = 0;  // 0: unknown
  std::uint64_t uploaded = 0;  // for a body of unknown size, with its chunk framing
  std::uint64_t upload_total = 0;
};

// Called on the transfer thread. on_head and on_data return false to stop the transfer.
struct TransferHandlers {
  std::function<bool(const ResponseHead&)> on_head;
  std::function<bool(std::string_view)> on_data;
  std::function<void(const TransferProgress&)> on_progress;
};

struct TransferOutcome {
  std::optional<HttpError> error;
  ResponseHead head;
  // Set for a redirect the caller follows itself; its body was discarded.
  std::optional<std::string> redirect_url;
};

class Transfer {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  // Sets up the easy handle; a request libcurl refuses fails with its text.
  static HttpResult<std::shared_ptr<Transfer>> create(HttpRequest request, const HttpClientOptions& options,
                                                      const std::string& no_proxy, TransferHandlers handlers);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_; }
  void request_cancel() { cancel_requested_.store(true); }
  bool cancel_requested() const { return cancel_requested_.load(); }
  // Set by the engine (under its lock) once it no longer touches the transfer.
  void mark_released() { released_.store(true); }
  bool released() const { return released_.load(); }

  // Transfer thread only.
  void started(SteadyTime now) { last_activity_ = now; }
  std::optional<SteadyTime> stall_deadline() const;
  TransferOutcome finish(CURLcode code, bool stalled);

 private:
  Transfer(HttpRequest request, TransferHandlers handlers);
  std::optional<std::string> configure(const HttpClientOptions& options, const std::string& no_proxy);
  std::size_t on_header_line(std::string_view line);
  std::size_t on_body(std::string_view data);
  std::size_t on_upload(char* buffer, std::size_t size);
  int on_progress(curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total, curl_off_t ul_now);
  void touch() { last_activity_ = std::chrono::steady_clock::now(); }

  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t read_callback(char* data, std::size_t size, std::size_t count, void* self);
  static int progress_callback(void* self, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total,
                               curl_off_t ul_now);

  HttpRequest request_;
  TransferHandlers handlers_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  curl_mime* mime_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  std::atomic<bool> cancel_requested_{false};
  std::atomic<bool> released_{false};

  ResponseHead head_;
  bool head_done_ = false;
  bool discard_body_ = false;
  bool aborted_ = false;
  TransferProgress progress_;
  SteadyTime last_activity_{};
};

}  // namespace quorvel::net
