#include "audio/platform/pulse_output_mute.h"

#include <pulse/pulseaudio.h>

#include <functional>

namespace quorvel::audio {
namespace {

constexpr const char* kDefaultSink = "@DEFAULT_SINK@";

// One connection on a private main loop that is only iterated until a deadline.
class PulseRequest {
 public:
  explicit PulseRequest(std::chrono::milliseconds timeout)
      : deadline_(std::chrono::steady_clock::now() + timeout), loop_(pa_mainloop_new()) {
    if (!loop_) return;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Quorvel");
    if (context_ && pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      pa_context_unref(context_);
      context_ = nullptr;
    }
  }
  ~PulseRequest() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  PulseRequest(const PulseRequest&) = delete;
  PulseRequest& operator=(const PulseRequest&) = delete;

  bool connected() {
    return context_ && iterate_until([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
  }

  pa_context* context() const { return context_; }

  // Runs the loop until `operation` ends; false when it failed or the deadline passed first.
  bool finish(pa_operation* operation) {
    if (!operation) return false;
    const bool ended = iterate_until([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    const bool done = ended && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!ended) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
  }

 private:
  bool iterate_until(const std::function<bool()>& finished) {
    while (!finished()) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
      const auto left = deadline_ - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      if (pa_mainloop_prepare(loop_, static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(left).count())) < 0 ||
          pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0) {
        return false;
      }
    }
    return true;
  }

  std::chrono::steady_clock::time_point deadline_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

struct MuteQuery {
  std::optional<bool> muted;
};

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* user) {
  if (eol == 0 && info) static_cast<MuteQuery*>(user)->muted = info->mute != 0;
}

void on_success(pa_context*, int success, void* user) { *static_cast<bool*>(user) = success != 0; }

}  // namespace

std::optional<bool> pulse_default_sink_muted(std::chrono::milliseconds timeout) {
  PulseRequest request(timeout);
  if (!request.connected()) return std::nullopt;
  MuteQuery query;
  if (!request.finish(pa_context_get_sink_info_by_name(request.context(), kDefaultSink, &on_sink_info, &query))) {
    return std::nullopt;
  }
  return query.muted;
}

bool pulse_set_default_sink_muted(bool muted, std::chrono::milliseconds timeout) {
  PulseRequest request(timeout);
  if (!request.connected()) return false;
  bool confirmed = false;
  return request.finish(
             pa_context_set_sink_mute_by_name(request.context(), kDefaultSink, muted ? 1 : 0, &on_success, &confirmed)) &&
         confirmed;
}

}  // namespace quorvel::audio
