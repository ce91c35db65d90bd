#pragma once

// The HTTP client on libcurl: requests and replies as values, streamed bodies with progress,
// connection reuse, time limits, cancellation and redirects that keep credentials on their
// origin. Every transfer runs on the client's own thread; the tasks only wait.
//
//   HttpClient client(options);
//   auto reply = co_await client.send(HttpRequest::get(url), token);
//   if (!reply) log(reply.error().message);
//
// The client must outlive every task that uses it.

#include <memory>
#include <string>

#include "core/cancellation.h"
#include "core/task_fwd.h"
#include "net/http_client_options.h"
#include "net/http_error.h"
#include "net/http_request.h"
#include "net/http_response.h"
#include "net/transfer.h"

namespace quorvel::net {

class TransferEngine;

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientOptions& options() const { return options_; }

  // Sends the request and collects the whole reply body.
  core::Task<HttpResult<HttpResponse>> send(HttpRequest request, core::CancellationToken cancel = {});

  // Sends the request and hands the final reply's head and body to `handlers` on the transfer
  // thread as they arrive; the result is that head.
  core::Task<HttpResult<ResponseHead>> send_streaming(HttpRequest request, TransferHandlers handlers,
                                                      core::CancellationToken cancel = {});

 private:
  core::Task<HttpResult<TransferOutcome>> transfer_once(HttpRequest request, TransferHandlers handlers,
                                                        core::CancellationToken cancel);

  HttpClientOptions options_;
  std::string no_proxy_;
  std::unique_ptr<TransferEngine> engine_;
};

// The hosts that never go through a proxy: those of no_proxy / NO_PROXY plus the loopback names.
std::string no_proxy_list(const char* environment_value);

}  // namespace quorvel::net
