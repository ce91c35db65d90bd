#include "net/http_client.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "core/notifier.h"
#include "core/task.h"
#include "net/redirect.h"
#include "net/transfer_engine.h"

namespace quorvel::net {

namespace {

// Carries the outcome from the transfer thread to the waiting task.
class OutcomeSlot {
 public:
  void put(TransferOutcome outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
  }
  std::optional<TransferOutcome> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(outcome_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<TransferOutcome> outcome_;
};

// Ends a transfer that is still running when its task goes away (aborted or destroyed), so the
// transfer thread never calls into a frame that no longer exists.
struct ReleaseOnExit {
  TransferEngine& engine;
  std::shared_ptr<Transfer> transfer;
  ~ReleaseOnExit() {
    if (!transfer->released()) engine.cancel_and_wait(transfer);
  }
};

const char* proxy_exclusions_from_environment() {
  if (const char* v = std::getenv("no_proxy")) return v;
  return std::getenv("NO_PROXY");
}

}  // namespace

std::string no_proxy_list(const char* environment_value) {
  std::string list = environment_value != nullptr ? environment_value : "";
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  list += "localhost,127.0.0.1,::1";
  return list;
}

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)),
      no_proxy_(no_proxy_list(proxy_exclusions_from_environment())),
      engine_(std::make_unique<TransferEngine>(options_)) {}

HttpClient::~HttpClient() = default;

core::Task<HttpResult<TransferOutcome>> HttpClient::transfer_once(HttpRequest request, TransferHandlers handlers,
                                                                  core::CancellationToken cancel) {
  auto created = Transfer::create(std::move(request), options_, no_proxy_, std::move(handlers));
  if (!created) co_return created.error();
  std::shared_ptr<Transfer> transfer = created.value();
  ReleaseOnExit release{*engine_, transfer};
  auto notifier = core::Notifier::create();
  auto slot = std::make_shared<OutcomeSlot>();
  auto registration = cancel.on_cancel([engine = engine_.get(), weak = std::weak_ptr<Transfer>(transfer)] {
    if (auto t = weak.lock()) engine->cancel(t);
  });
  engine_->start(transfer, [slot, notifier](TransferOutcome outcome) {
    slot->put(std::move(outcome));
    notifier->notify();
  });
  std::optional<TransferOutcome> outcome;
  while (!(outcome = slot->take())) co_await notifier->wait();
  if (outcome->error) co_return *outcome->error;
  co_return std::move(*outcome);
}

core::Task<HttpResult<ResponseHead>> HttpClient::send_streaming(HttpRequest request, TransferHandlers handlers,
                                                                core::CancellationToken cancel) {
  for (int redirects = 0;; ++redirects) {
    // Named steps: GCC mishandles temporaries with destructors inside a co_await expression.
    auto pending = transfer_once(request, handlers, cancel);
    auto result = co_await std::move(pending);
    if (!result) co_return result.error();
    TransferOutcome& outcome = result.value();
    if (!outcome.redirect_url) co_return std::move(outcome.head);
    if (redirects >= options_.max_redirects) {
      co_return HttpError{HttpErrorKind::TooManyRedirects,
                          "Maximum (" + std::to_string(options_.max_redirects) + ") redirects followed", 0};
    }
    auto next = follow_redirect(request, outcome.head.status, *outcome.redirect_url);
    if (!next) co_return next.error();
    request = std::move(next.value());
  }
}

core::Task<HttpResult<HttpResponse>> HttpClient::send(HttpRequest request, core::CancellationToken cancel) {
  auto body = std::make_shared<std::string>();
  TransferHandlers handlers;
  handlers.on_head = [body](const ResponseHead&) {
    body->clear();
    return true;
  };
  handlers.on_data = [body](std::string_view data) {
    body->append(data);
    return true;
  };
  auto pending = send_streaming(std::move(request), std::move(handlers), std::move(cancel));
  auto head = co_await std::move(pending);
  if (!head) co_return head.error();
  co_return HttpResponse{std::move(head.value()), std::move(*body)};
}

}  // namespace quorvel::net
