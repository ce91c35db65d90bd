#include "managers/model/download/resumable_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <system_error>
#include <variant>

#include "core/errno_text.h"
#include "core/runtime.h"
#include "core/select.h"
#include "managers/model/download/content_range.h"
#include "managers/model/download/sha256_verification.h"
#include "managers/model/model_log.h"
#include "net/shared_http_client.h"
#include "net/status_text.h"

namespace quorvel::managers {
namespace {

namespace fs = std::filesystem;
using Clock = core::Clock;

std::optional<std::uint64_t> file_size_of(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::optional<std::uint64_t> content_length(const net::ResponseHead& head) {
  const auto value = head.headers.get("Content-Length");
  if (!value) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    close();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~FileHandle() { close(); }
  bool open() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Writes every byte; the errno text on failure.
  std::optional<std::string> write_all(std::string_view data) const {
    while (!data.empty()) {
      const ssize_t written = ::write(fd_, data.data(), data.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return core::errno_text(errno);
      }
      data.remove_prefix(static_cast<std::size_t>(written));
    }
    return std::nullopt;
  }

 private:
  int fd_ = -1;
};

// What the head decided when it ends the transfer before the body.
enum class HeadVerdict { Body, Failed, VerifyPartial };

// Shared by the transfer thread's callbacks and the waiting task.
struct TransferState {
  std::mutex mutex;
  std::shared_ptr<Clock> clock;
  bool head_seen = false;
  Clock::time_point last_activity;  // when the request was sent, then the head and each chunk
  HeadVerdict verdict = HeadVerdict::Body;
  std::optional<std::string> failure;  // ends the call with this text
  bool closed = false;                 // the task stopped listening: no more writes
  FileHandle file;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> total;
  std::uint64_t downloaded = 0;
  Clock::time_point last_progress_event;
};

class Download {
 public:
  explicit Download(ResumableDownload request) : r_(std::move(request)), clock_(r_.timings.clock) {}

  core::Task<ResumableDownloadResult> run();

 private:
  bool on_head(const net::ResponseHead& head);
  bool on_data(std::string_view data);
  core::Task<int> watch_time_limits();
  core::Task<ResumableDownloadResult> verify() {
    auto pending = verify_sha256(r_.events, r_.expected_sha256, r_.partial);
    auto error = co_await std::move(pending);
    co_return ResumableDownloadResult{std::move(error), false};
  }
  ResumableDownloadResult fail(std::string text) const { return {std::move(text), false}; }

  ResumableDownload r_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<TransferState> state_ = std::make_shared<TransferState>();
};

// Steps on the head (transfer thread): status and length rules, then the file is opened and the
// opening progress goes out. False ends the transfer with the verdict in the state.
bool Download::on_head(const net::ResponseHead& head) {
  std::unique_lock lock(state_->mutex);
  if (state_->closed) return false;
  state_->head_seen = true;
  state_->last_activity = clock_->now();
  auto refuse = [&](std::string text, bool remove_partial) {
    if (remove_partial) remove_quietly(r_.partial);
    state_->verdict = HeadVerdict::Failed;
    state_->failure = std::move(text);
    return false;
  };
  std::uint64_t& offset = state_->offset;
  if (offset > 0) {
    if (head.status == 416) {
      if (!r_.expected_size && r_.expected_sha256) {
        state_->verdict = HeadVerdict::VerifyPartial;
        return false;
      }
      return refuse("server object ends before the expected size (HTTP 416)", true);
    }
    if (head.status == 200) {
      kModelDownloadLog.info("Server ignored the range request for {}; downloading from the start",
                             r_.events.model_id());
      remove_quietly(r_.partial);
      offset = 0;
    } else if (head.status == 206) {
      const auto range = head.headers.get("Content-Range");
      const auto start = range ? parse_content_range_start(*range) : std::nullopt;
      if (start != offset) {
        const std::string shown = start ? "Some(" + std::to_string(*start) + ")" : "None";
        return refuse("server returned Content-Range starting at " + shown + ", expected " + std::to_string(offset),
                      true);
      }
    }
  }
  if (head.status < 200 || head.status > 299) {
    return refuse("server returned HTTP " + net::status_text(head.status), false);
  }
  const auto length = content_length(head);
  if (length && r_.expected_size && offset + *length != *r_.expected_size) {
    return refuse("server advertises " + std::to_string(offset + *length) + " bytes, expected " +
                      std::to_string(*r_.expected_size),
                  false);
  }
  if (r_.expected_size) {
    state_->total = r_.expected_size;
  } else if (length) {
    state_->total = offset + *length;
  }
  const int fd = offset == 0 ? ::open(r_.partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                             : ::open(r_.partial.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return refuse(core::errno_text(errno), false);
  state_->file = FileHandle(fd);
  state_->downloaded = offset;
  const std::uint64_t downloaded = state_->downloaded;
  const std::uint64_t total = state_->total.value_or(0);
  state_->last_progress_event = clock_->now();
  lock.unlock();
  r_.events.progress(downloaded, total);
  return true;
}

bool Download::on_data(std::string_view data) {
  std::unique_lock lock(state_->mutex);
  if (state_->closed || !state_->file.open()) return false;
  state_->last_activity = clock_->now();
  if (state_->total && state_->downloaded + data.size() > *state_->total) {
    state_->file.close();
    remove_quietly(r_.partial);
    state_->verdict = HeadVerdict::Failed;
    state_->failure = "server sent more than the expected " + std::to_string(*state_->total) + " bytes";
    return false;
  }
  if (auto error = state_->file.write_all(data)) {
    state_->verdict = HeadVerdict::Failed;
    state_->failure = std::move(*error);
    return false;
  }
  state_->downloaded += data.size();
  const auto now = clock_->now();
  if (now - state_->last_progress_event < r_.timings.progress_interval) return true;
  state_->last_progress_event = now;
  const std::uint64_t downloaded = state_->downloaded;
  const std::uint64_t total = state_->total.value_or(0);
  lock.unlock();
  r_.events.progress(downloaded, total);
  return true;
}

// Ends with 0 when no head came within the response limit, 1 when the body stopped for the
// chunk limit. Deadlines count from the time stamps, so a clock moved early is not missed; the
// time is read under the lock, so that a head that came meanwhile is not taken for none.
core::Task<int> Download::watch_time_limits() {
  for (;;) {
    Clock::time_point deadline;
    {
      std::lock_guard lock(state_->mutex);
      const bool head_seen = state_->head_seen;
      deadline = state_->last_activity + (head_seen ? Clock::duration(r_.timings.chunk_timeout)
                                                    : Clock::duration(r_.timings.response_timeout));
      if (clock_->now() >= deadline) co_return head_seen ? 1 : 0;
    }
    co_await clock_->sleep_until(deadline);
  }
}

core::Task<ResumableDownloadResult> Download::run() {
  const std::string& id = r_.events.model_id();
  std::uint64_t offset = file_size_of(r_.partial).value_or(0);
  if (r_.expected_size) {
    const std::uint64_t size = *r_.expected_size;
    if (offset > size) {
      remove_quietly(r_.partial);
      offset = 0;
    } else if (offset == size && size > 0) {
      kModelDownloadLog.info("Partial download of {} is already full-size; verifying", id);
      {
      auto step = verify();
      co_return co_await std::move(step);
    }
    }
  }
  if (offset > 0 && !r_.expected_sha256) {
    kModelDownloadLog.info("Partial download of {} cannot be checked without a digest; starting over", id);
    remove_quietly(r_.partial);
    offset = 0;
  }
  if (offset == 0) {
    kModelDownloadLog.info("Starting fresh download of {} from {}", id, r_.url);
  } else {
    kModelDownloadLog.info("Resuming download of {} from byte {}", id, offset);
  }

  net::HttpRequest request = net::HttpRequest::get(r_.url);
  request.connect_timeout = r_.timings.connect_timeout;
  if (offset > 0) request.set_range_from(offset);
  net::TransferHandlers handlers;
  handlers.on_head = [this](const net::ResponseHead& head) { return on_head(head); };
  handlers.on_data = [this](std::string_view data) { return on_data(data); };
  {
    std::lock_guard lock(state_->mutex);
    state_->clock = clock_;
    state_->offset = offset;
    state_->last_activity = clock_->now();
  }
  net::HttpClient& client = r_.client != nullptr ? *r_.client : net::shared_http_client();
  // The losers are ended before select returns, so no callback runs after this point.
  auto race = core::select(client.send_streaming(std::move(request), std::move(handlers)), r_.token.cancelled(),
                           watch_time_limits());
  auto outcome = co_await std::move(race);
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->file.close();
  }
  if (outcome.index() == 1) co_return ResumableDownloadResult{std::nullopt, true};
  if (outcome.index() == 2) {
    if (std::get<2>(outcome) == 0) {
      co_return fail("no response within " + std::to_string(r_.timings.response_timeout.count()) + "s from " + r_.url);
    }
    co_return fail("transfer stalled: no data for " + std::to_string(r_.timings.chunk_timeout.count()) + "s");
  }
  auto& reply = std::get<0>(outcome);
  if (state_->verdict == HeadVerdict::VerifyPartial) {
      auto step = verify();
      co_return co_await std::move(step);
    }
  if (state_->failure) co_return fail(*state_->failure);
  if (!reply) co_return fail(reply.error().message);

  r_.events.progress(state_->downloaded, state_->total.value_or(0));
  if (state_->total) {
    std::error_code error;
    const auto size = fs::file_size(r_.partial, error);
    if (error) co_return fail(error.message());
    if (size != *state_->total) {
      remove_quietly(r_.partial);
      co_return fail("download incomplete: expected " + std::to_string(*state_->total) + " bytes, got " +
                     std::to_string(size));
    }
  }
  {
      auto step = verify();
      co_return co_await std::move(step);
    }
}

}  // namespace

core::Task<ResumableDownloadResult> download_file_resumable(ResumableDownload request) {
  auto download = std::make_unique<Download>(std::move(request));
  auto pending = download->run();
  auto result = co_await std::move(pending);
  co_return result;
}

}  // namespace quorvel::managers
