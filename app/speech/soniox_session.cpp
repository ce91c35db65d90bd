#include "speech/soniox_session.h"

#include <deque>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/json_value.h"
#include "core/notifier.h"
#include "core/select.h"
#include "core/task.h"
#include "orvana/text/transcript_spacing.h"
#include "speech/soniox_completion.h"
#include "speech/soniox_log.h"
#include "speech/soniox_protocol.h"

namespace quorvel::speech {

namespace {

using managers::transcription::CloudSessionInput;
using managers::transcription::CloudStreamFailure;

constexpr std::size_t kReplayFrameBytes = 32000;
constexpr std::uint64_t kSettleMarginMs = 400;

// Everything the session waits for arrives through one channel, so that a wait that is cut
// short never loses what it was about to take: the dictation's commands (forwarded), the end of
// the command channel, and the frames of each connection (read by that connection's reader).
struct CommandsClosed {};
struct ConnectionFrame {
  std::uint64_t connection = 0;
  SocketFrame frame;
};
using InboxEvent = std::variant<CloudSessionInput, CommandsClosed, ConnectionFrame>;

bool is_retryable(const SpeechProviderError& error) {
  return error.kind == SpeechProviderError::Kind::Network || error.kind == SpeechProviderError::Kind::Timeout;
}

// How a phase ended: the task is over, the connection was lost, or the session failed.
struct Ended {};
struct Lost {
  SpeechProviderError error;
};
struct Failed {
  SpeechProviderError error;
};
using PhaseEnd = std::variant<Ended, Lost, Failed>;

PhaseEnd classify(SpeechProviderError error) {
  if (is_retryable(error)) return Lost{std::move(error)};
  return Failed{std::move(error)};
}

struct Connection {
  std::shared_ptr<SonioxSocket> socket;
  std::uint64_t id = 0;
};

core::Task<void> forward_commands(core::Receiver<CloudSessionInput> commands, core::Sender<InboxEvent> inbox) {
  while (true) {
    std::optional<CloudSessionInput> command = co_await commands.recv();
    if (!command) break;
    inbox.send(InboxEvent{std::move(*command)});
  }
  inbox.send(InboxEvent{CommandsClosed{}});
  // Parked until the session ends, which cancels this wait.
  auto never = core::Notifier::create();
  co_await never->wait();
}

core::Task<void> read_frames(std::shared_ptr<SonioxSocket> socket, std::uint64_t connection,
                             core::Sender<InboxEvent> inbox) {
  while (true) {
    SocketFrame frame = co_await socket->read();
    const bool last = frame.kind == SocketFrame::Kind::Closed || frame.kind == SocketFrame::Kind::Failed;
    if (!inbox.send(InboxEvent{ConnectionFrame{connection, std::move(frame)}}) || last) co_return;
  }
}

std::string optional_number(const std::optional<std::uint64_t>& n) {
  return n ? "Some(" + std::to_string(*n) + ")" : "None";
}

class SessionDriver {
 public:
  SessionDriver(SonioxSession session, core::Receiver<InboxEvent> inbox, core::Sender<InboxEvent> inbox_sender)
      : s_(std::move(session)), clock_(*s_.clock), inbox_(std::move(inbox)), inbox_sender_(std::move(inbox_sender)) {
    transcript_.started_at = s_.started_at;
    transcript_.on_event = s_.on_event;
  }

  core::Task<void> run() {
    if (s_.hosted) {
      std::optional<PhaseEnd> refused = co_await reserve();
      if (refused) {
        co_await settle(std::move(*refused));
        co_return;
      }
    }
    while (true) {
      PhaseEnd end = co_await connect_and_stream();
      if (auto* lost = std::get_if<Lost>(&end)) {
        if (reconnects_ >= s_.max_reconnects) end = Failed{std::move(lost->error)};
      }
      if (auto* lost = std::get_if<Lost>(&end)) {
        if (!co_await back_off(lost->error)) co_return;
        continue;
      }
      co_await settle(std::move(end));
      co_return;
    }
  }

 private:
  // ---- waiting -------------------------------------------------------------------------------

  std::optional<core::Clock::time_point> deadline() const {
    if (!pending_) return std::nullopt;
    return pending_->deadline;
  }

  // The next event; none when the pending finalize's deadline passed first.
  core::Task<std::optional<InboxEvent>> next_event() {
    if (!deferred_.empty()) {
      InboxEvent event = std::move(deferred_.front());
      deferred_.pop_front();
      co_return event;
    }
    core::Task<std::optional<InboxEvent>> received = inbox_.recv();
    core::Task<void> timer = optional_deadline(clock_, deadline());
    auto next = co_await core::select(std::move(received), std::move(timer));
    if (next.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(next));
  }

  // The next frame of `connection`; commands that come meanwhile wait for the main loop.
  core::Task<SocketFrame> next_frame(std::uint64_t connection) {
    while (true) {
      std::optional<InboxEvent> event = co_await inbox_.recv();
      if (auto* frame = std::get_if<ConnectionFrame>(&*event)) {
        if (frame->connection == connection) co_return std::move(frame->frame);
        continue;
      }
      deferred_.push_back(std::move(*event));
    }
  }

  FrameReader frames_of(std::uint64_t connection) {
    return [this, connection] { return next_frame(connection); };
  }

  void store_finalize(CloudSessionInput::Finish finish) {
    const auto now = clock_.now();
    // A replaced request's reply channel closes unanswered.
    pending_ = FinalizeRequest{finish.last_speech_ms, std::move(finish.reply), now, now + s_.finalize_timeout, false};
  }

  void keep_audio(const std::vector<std::uint8_t>& pcm) {
    sent_audio_.append(reinterpret_cast<const char*>(pcm.data()), pcm.size());
    transcript_.audio_bytes_sent = sent_audio_.size();
  }

  // Serves the commands and the finalize deadline while something else is awaited; returns only
  // when the task must end.
  core::Task<void> serve_while_waiting() {
    while (true) {
      std::optional<InboxEvent> event = co_await next_event();
      if (!event) {
        kSonioxLog.warn("Soniox finalize deadline passed while (re)connecting");
        answer_failure(SpeechProviderError::timeout());
        co_return;
      }
      if (auto* command = std::get_if<CloudSessionInput>(&*event)) {
        if (auto* audio = std::get_if<CloudSessionInput::Audio>(&command->value)) {
          keep_audio(audio->pcm);
        } else if (auto* finish = std::get_if<CloudSessionInput::Finish>(&command->value)) {
          store_finalize(std::move(*finish));
        } else {
          co_return;  // Cancel
        }
      } else if (std::holds_alternative<CommandsClosed>(*event)) {
        co_return;
      }
      // Frames of a connection already given up are ignored.
    }
  }

  // ---- phases --------------------------------------------------------------------------------

  // The hosted reservation; none when it succeeded.
  core::Task<std::optional<PhaseEnd>> reserve() {
    HostedReservation& hosted = *s_.hosted;
    net::HttpClient& http = hosted.http ? *hosted.http : net::shared_http_client();
    core::Task<cloud::CloudResult<HostedSession>> reservation =
        reserve_hosted_session(hosted.access_token, hosted.idempotency_key, hosted.env, http);
    core::Task<void> serving = serve_while_waiting();
    auto done = co_await core::select(std::move(reservation), std::move(serving));
    if (done.index() == 1) co_return Ended{};
    cloud::CloudResult<HostedSession>& result = std::get<0>(done);
    if (!result) {
      kSonioxLog.warn("Cloud session refused: {}", result.error().display());
      co_return Failed{reservation_error(result.error())};
    }
    HostedSession session = std::move(result.value());
    kSonioxLog.info("Cloud session {} reserved ({} ms allowed, {} ms left)", session.session_id,
                    session.max_audio_ms, optional_number(session.remaining_ms));
    s_.credential = session.token;
    if (hosted.slot) hosted.slot->fill(std::move(session), hosted.finish);
    co_return std::nullopt;
  }

  core::Task<PhaseEnd> connect_and_stream() {
    core::Task<OpenedSocket> opening = connect_soniox(s_.client, s_.credential, reconnects_ == 0);
    core::Task<void> serving = serve_while_waiting();
    auto done = co_await core::select(std::move(opening), std::move(serving));
    if (done.index() == 1) co_return Ended{};
    OpenedSocket& opened = std::get<0>(done);
    if (!opened.socket) co_return classify(std::move(*opened.error));

    Connection connection{std::move(opened.socket), ++connections_};
    // The reader shares this task's strand, so the socket is only ever used from one strand.
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(executor, read_frames(connection.socket, connection.id, inbox_sender_),
                          boost::asio::detached);
    PhaseEnd end = co_await stream(connection);
    if (!std::holds_alternative<Ended>(end)) co_await connection.socket->close();
    co_return end;
  }

  core::Task<PhaseEnd> stream(Connection& connection) {
    endpoint_seen_ = false;
    if (pending_) pending_->finalize_sent = false;

    std::string config = soniox_config_message(s_.client->model(), s_.language_hints, s_.context_terms);
    if (auto failed = co_await send(connection, true, std::move(config), "send config")) co_return std::move(*failed);
    for (std::size_t offset = 0; offset < sent_audio_.size(); offset += kReplayFrameBytes) {
      std::string frame = sent_audio_.substr(offset, kReplayFrameBytes);
      if (auto failed = co_await send(connection, false, std::move(frame), "replay")) co_return std::move(*failed);
    }
    if (auto end = co_await finalize_check(connection)) co_return std::move(*end);

    while (true) {
      std::optional<InboxEvent> event = co_await next_event();
      if (!event) {
        kSonioxLog.warn("Soniox finalize timed out after {}", duration_text(s_.finalize_timeout));
        answer_failure(SpeechProviderError::timeout());
        co_await connection.socket->close();
        co_return Ended{};
      }
      std::optional<PhaseEnd> end;
      if (auto* command = std::get_if<CloudSessionInput>(&*event)) {
        if (auto* audio = std::get_if<CloudSessionInput::Audio>(&command->value)) {
          keep_audio(audio->pcm);
          std::string bytes(reinterpret_cast<const char*>(audio->pcm.data()), audio->pcm.size());
          end = co_await send(connection, false, std::move(bytes), "send audio");
        } else if (auto* finish = std::get_if<CloudSessionInput::Finish>(&command->value)) {
          store_finalize(std::move(*finish));
        } else {
          co_await stop(connection);
          co_return Ended{};
        }
      } else if (std::holds_alternative<CommandsClosed>(*event)) {
        co_await stop(connection);
        co_return Ended{};
      } else {
        auto& frame = std::get<ConnectionFrame>(*event);
        if (frame.connection != connection.id) continue;
        end = co_await on_frame(connection, frame.frame);
      }
      if (end) co_return std::move(*end);
      if (auto settled = co_await finalize_check(connection)) co_return std::move(*settled);
    }
  }

  // A frame of the current connection; none when the stream goes on.
  core::Task<std::optional<PhaseEnd>> on_frame(Connection& connection, const SocketFrame& frame) {
    switch (frame.kind) {
      case SocketFrame::Kind::Binary: co_return std::nullopt;
      case SocketFrame::Kind::Closed: co_return Lost{SpeechProviderError::network("server closed: " + frame.data)};
      case SocketFrame::Kind::Failed: co_return Lost{SpeechProviderError::network(frame.data)};
      case SocketFrame::Kind::Text: break;
    }
    SonioxResponse reply;
    try {
      reply = decode_soniox_reply(frame.data);
    } catch (const core::json::Error& e) {
      kSonioxLog.warn("Soniox: unparseable response ({})", e.what());
      co_return std::nullopt;
    }
    if (auto error = soniox_response_error(reply)) co_return classify(std::move(*error));
    if (reply.quorvel_notice == "max_duration") emit(SonioxLimitReached{reply.max_audio_ms.value_or(0)});
    const TokenFold fold = apply_soniox_tokens(transcript_, reply.tokens);
    if (fold.changed) emit_transcript_update(transcript_, clock_.now());
    if (fold.endpoint) {
      endpoint_seen_ = true;
      transcript_.endpoint_audio_ms = audio_ms_of_bytes(sent_audio_.size());
      emit(SonioxEndpoint{orvana::text::normalize_transcript_spaces(transcript_.final_text)});
    }
    if (pending_) {
      if ((pending_->finalize_sent && fold.finalized) || reply.finished) {
        co_await complete(connection);
        co_return Ended{};
      }
    } else if (reply.finished) {
      co_return Lost{SpeechProviderError::network("stream finished unexpectedly")};
    }
    co_return std::nullopt;
  }

  // Completes a pending finalize that needs no round trip, or sends the finalize message once
  // per connection.
  core::Task<std::optional<PhaseEnd>> finalize_check(Connection& connection) {
    if (!pending_ || pending_->finalize_sent) co_return std::nullopt;
    const auto& speech_end = pending_->speech_end_ms;
    const std::uint64_t endpoint_ms = transcript_.endpoint_audio_ms.value_or(0);
    if (endpoint_seen_ && transcript_.provisional_text.empty() &&
        (!speech_end || endpoint_ms >= *speech_end + kSettleMarginMs)) {
      co_await complete(connection);
      co_return Ended{};
    }
    if (auto failed = co_await send(connection, true, std::string(kFinalizeMessage), "send finalize")) {
      co_return std::move(*failed);
    }
    pending_->finalize_sent = true;
    co_return std::nullopt;
  }

  // Sends one frame; a failure is explained by what the service says within the grace period.
  core::Task<std::optional<PhaseEnd>> send(Connection& connection, bool text, std::string data, std::string label) {
    core::Task<std::optional<std::string>> sending =
        text ? connection.socket->send_text(std::move(data)) : connection.socket->send_binary(std::move(data));
    std::optional<std::string> failure = co_await std::move(sending);
    if (!failure) co_return std::nullopt;
    core::Task<SendFailure> explaining = explain_send_failure(frames_of(connection.id), std::move(label),
                                                              std::move(*failure), clock_, s_.timings.send_failure_grace);
    SendFailure explained = co_await std::move(explaining);
    if (explained.retryable) co_return Lost{std::move(explained.error)};
    co_return Failed{std::move(explained.error)};
  }

  core::Task<void> complete(Connection& connection) {
    finish_soniox_session(transcript_, std::move(*pending_), clock_.now());
    pending_.reset();
    core::Task<void> closing =
        close_soniox_socket(connection.socket, frames_of(connection.id), clock_, s_.timings.close_drain_limit);
    co_await std::move(closing);
  }

  core::Task<void> stop(Connection& connection) {
    pending_.reset();
    core::Task<std::optional<std::string>> end_of_audio = connection.socket->send_text(std::string());
    co_await std::move(end_of_audio);
    co_await connection.socket->close();
  }

  // After a lost connection: counts the attempt, forgets the transcript (the replay rebuilds it)
  // and waits attempt x step; false when the task must end meanwhile.
  core::Task<bool> back_off(const SpeechProviderError& error) {
    ++reconnects_;
    transcript_.reconnects = reconnects_;
    kSonioxLog.warn("Soniox connection lost ({}); reconnecting (attempt {}) and replaying {} ms of audio",
                    error.kind_text(), reconnects_, audio_ms_of_bytes(sent_audio_.size()));
    emit(SonioxReconnecting{reconnects_});
    reset_transcript();
    core::Task<void> pause = clock_.sleep(s_.timings.reconnect_step * reconnects_);
    core::Task<void> serving = serve_while_waiting();
    auto done = co_await core::select(std::move(pause), std::move(serving));
    co_return done.index() == 0;
  }

  void reset_transcript() {
    SonioxTranscript fresh;
    fresh.audio_bytes_sent = transcript_.audio_bytes_sent;
    fresh.started_at = transcript_.started_at;
    fresh.first_text_at = transcript_.first_text_at;
    fresh.on_event = transcript_.on_event;
    fresh.reconnects = transcript_.reconnects;
    transcript_ = std::move(fresh);
  }

  // The session failed, or ended: a pending finalize gets the failure; without one, the next
  // finish request does, while audio is only kept.
  core::Task<void> settle(PhaseEnd end) {
    auto* failed = std::get_if<Failed>(&end);
    if (!failed) co_return;
    const SpeechProviderError& error = failed->error;
    kSonioxLog.warn("Soniox session failed: {}", error.display());
    if (pending_) {
      answer_failure(error);
      co_return;
    }
    while (true) {
      std::optional<InboxEvent> event = co_await next_event();
      if (!event) continue;  // no finalize is pending, so no deadline
      if (auto* command = std::get_if<CloudSessionInput>(&*event)) {
        if (auto* audio = std::get_if<CloudSessionInput::Audio>(&command->value)) {
          keep_audio(audio->pcm);
        } else if (auto* finish = std::get_if<CloudSessionInput::Finish>(&command->value)) {
          store_finalize(std::move(*finish));
          answer_failure(error);
          co_return;
        } else {
          co_return;
        }
      } else if (std::holds_alternative<CommandsClosed>(*event)) {
        co_return;
      }
    }
  }

  void answer_failure(const SpeechProviderError& error) {
    if (!pending_) return;
    std::string partial =
        orvana::text::normalize_transcript_spaces(transcript_.final_text + transcript_.provisional_text);
    std::move(pending_->reply).send(CloudStreamFailure{std::move(partial), stream_error(error)});
    pending_.reset();
  }

  void emit(SonioxEvent event) {
    if (s_.on_event) s_.on_event(std::move(event));
  }

  SonioxSession s_;
  core::Clock& clock_;
  core::Receiver<InboxEvent> inbox_;
  core::Sender<InboxEvent> inbox_sender_;
  std::deque<InboxEvent> deferred_;
  SonioxTranscript transcript_;
  std::string sent_audio_;  // every PCM byte of the dictation: the replay buffer
  std::optional<FinalizeRequest> pending_;
  bool endpoint_seen_ = false;
  std::uint32_t reconnects_ = 0;
  std::uint64_t connections_ = 0;
};

}  // namespace

SpeechProviderError reservation_error(const cloud::CloudError& error) {
  if (error.status == 0) return SpeechProviderError::network(error.message);
  if (error.status >= 500 && error.status <= 599 && error.kind != "free_budget_exhausted") {
    return SpeechProviderError::network(error.kind);
  }
  return SpeechProviderError::account(error.kind, error.message);
}

core::Task<void> run_soniox_session(SonioxSession session) {
  auto channel = core::unbounded_channel<InboxEvent>();
  core::Receiver<CloudSessionInput> commands = std::move(session.commands);
  SessionDriver driver(std::move(session), std::move(channel.second), channel.first);
  core::Task<void> forwarding = forward_commands(std::move(commands), std::move(channel.first));
  core::Task<void> driving = driver.run();
  co_await core::select(std::move(forwarding), std::move(driving));
}

}  // namespace quorvel::speech
