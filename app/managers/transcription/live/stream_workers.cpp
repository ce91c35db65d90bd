// Starting, cancelling and ending the stream workers of the transcription manager.

#include <pthread.h>

#include <system_error>

#include "managers/transcription/live/live_log.h"
#include "managers/transcription/manager/transcription_manager.h"

namespace quorvel::managers::transcription {

std::uint64_t TranscriptionManager::claim_stream_worker_slot() {
  const std::uint64_t id = stream_worker_counter_.fetch_add(1);
  std::uint64_t expected = 0;
  return stream_worker_slot_.compare_exchange_strong(expected, id) ? id : 0;
}

void TranscriptionManager::release_stream_worker_slot(std::uint64_t id) {
  if (stream_worker_slot_.load() == id) live_stream_active_.store(false);
  std::uint64_t expected = id;
  stream_worker_slot_.compare_exchange_strong(expected, 0);
}

void TranscriptionManager::start_stream() {
  if (stream_tap_->active() || stream_worker_slot_.load() != 0) {
    kLiveLog.warn("start_stream called while a stream worker is already active");
    return;
  }
  const std::uint64_t id = claim_stream_worker_slot();
  if (id == 0) {
    kLiveLog.warn("start_stream lost a race with another stream worker");
    return;
  }
  auto receiver = std::make_shared<core::Receiver<LiveStreamMessage>>(stream_tap_->open());
  live_stream_active_.store(false);
  start_stream_worker(
      id, [self = shared_from_this(), receiver, id] { self->run_live_preview_worker(std::move(*receiver), id); },
      nullptr);
}

bool TranscriptionManager::start_cloud_stream(CloudAudioFeeder feeder) {
  if (stream_tap_->active() || stream_worker_slot_.load() != 0) {
    kLiveLog.warn("start_cloud_stream called while a stream worker is already active");
    std::move(feeder).cancel();
    return false;
  }
  const std::uint64_t id = claim_stream_worker_slot();
  if (id == 0) {
    std::move(feeder).cancel();
    return false;
  }
  auto receiver = std::make_shared<core::Receiver<LiveStreamMessage>>(stream_tap_->open());
  live_stream_active_.store(true);
  auto shared_feeder = std::make_shared<std::optional<CloudAudioFeeder>>(std::move(feeder));
  const bool started = start_stream_worker(
      id,
      [self = shared_from_this(), receiver, shared_feeder, id] {
        self->run_cloud_stream_bridge(std::move(*receiver), std::move(**shared_feeder), id);
      },
      "orvana-cloud-stream");
  if (!started && *shared_feeder) std::move(**shared_feeder).cancel();
  return started;
}

bool TranscriptionManager::start_stream_worker(std::uint64_t id, std::function<void()> body,
                                               const char* thread_name) {
  std::lock_guard lock(stream_thread_mutex_);
  // The previous worker has released the slot; at most its last steps remain.
  if (stream_thread_.joinable()) stream_thread_.join();
  try {
    stream_thread_ = std::thread(std::move(body));
  } catch (const std::system_error& e) {
    kLiveLog.error("Could not start the stream worker thread: {}", e.what());
    stream_tap_->close();
    live_stream_active_.store(false);
    std::uint64_t expected = id;
    stream_worker_slot_.compare_exchange_strong(expected, 0);
    return false;
  }
  if (thread_name) {
    // Thread names are limited to 15 characters.
    const std::string name = std::string(thread_name).substr(0, 15);
    pthread_setname_np(stream_thread_.native_handle(), name.c_str());
  }
  return true;
}

void TranscriptionManager::cancel_stream() {
  if (auto sender = stream_tap_->take_sender()) sender->send(LiveStreamMessage{LiveStreamMessage::Cancel{}});
  live_stream_active_.store(false);
}

void TranscriptionManager::wait_for_stream_worker() {
  std::lock_guard lock(stream_thread_mutex_);
  if (!stream_thread_.joinable()) return;
  if (stream_thread_.get_id() == std::this_thread::get_id()) {
    stream_thread_.detach();
  } else {
    stream_thread_.join();
  }
}

void TranscriptionManager::run_cloud_stream_bridge(core::Receiver<LiveStreamMessage> receiver,
                                                   CloudAudioFeeder feeder, std::uint64_t id) {
  bool feeder_done = false;
  while (auto message = receiver.recv_blocking()) {
    if (auto* audio = std::get_if<LiveStreamMessage::Audio>(&message->value)) {
      feeder.push(audio->samples);
      continue;
    }
    if (auto* cloud = std::get_if<LiveStreamMessage::FinalizeCloud>(&message->value)) {
      std::move(cloud->reply).send(std::move(feeder).finish());
    } else {
      if (auto* finalize = std::get_if<LiveStreamMessage::Finalize>(&message->value)) {
        std::move(finalize->reply).send(LiveFinalizeReply{LiveFinalizeReply::Unavailable{}});
      }
      std::move(feeder).cancel();
    }
    feeder_done = true;
    break;
  }
  if (!feeder_done) std::move(feeder).cancel();
  release_stream_worker_slot(id);
}

}  // namespace quorvel::managers::transcription
