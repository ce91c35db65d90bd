#include "support/fake_supervisor.h"

#include <variant>

namespace quorvel::managers::transcription::testing {

namespace {

// A stream id no manager uses: the fake's own stop signal.
constexpr std::uint64_t kStopId = ~std::uint64_t{0};

}  // namespace

FakeSupervisor::FakeSupervisor() {
  auto [tx, rx] = core::unbounded_channel<es::SupervisorCommand>();
  control_.emplace(tx);
  sender_.emplace(std::move(tx));
  receiver_.emplace(std::move(rx));
  loaded_info.arch = "parakeet";
  loaded_info.backend = "CPU";
  loaded_info.device = "cpu";
  loaded_info.capabilities.languages = {"en", "de"};
  on_load = [this](const es::ModelSpec&) -> es::LoadReply {
    *shared_->loaded_model.lock() = loaded_info;
    return es::LoadReply(loaded_info);
  };
  on_run = [](const Received&) -> es::RunReply {
    es::Transcript transcript;
    transcript.text = "hello world";
    return es::RunReply(transcript);
  };
  on_stream_begin = [](const Received&) -> es::StreamBeginReply { return es::StreamStarted{}; };
  on_feed = [](const Received&) -> std::optional<es::StreamEvent> { return std::nullopt; };
  on_finalize = [](const Received&) -> es::FinalizeReply {
    es::StreamFinal final_text;
    final_text.text.full = "hello world";
    return es::FinalizeReply{final_text};
  };
  thread_ = std::thread([this] { serve(); });
}

FakeSupervisor::~FakeSupervisor() { stop(); }

es::EngineSupervisor FakeSupervisor::handle() {
  es::EngineSupervisor supervisor(std::move(*sender_), shared_);
  sender_.reset();
  return supervisor;
}

void FakeSupervisor::hold_unloads() {
  std::lock_guard lock(mutex_);
  unloads_held_ = true;
}

void FakeSupervisor::release_unloads() {
  {
    std::lock_guard lock(mutex_);
    unloads_held_ = false;
  }
  changed_.notify_all();
}

std::vector<FakeSupervisor::Received> FakeSupervisor::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> FakeSupervisor::kinds() const {
  std::vector<std::string> out;
  for (const auto& r : received()) out.push_back(r.kind);
  return out;
}

void FakeSupervisor::wait_for_commands(std::size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return received_.size() >= count; });
}

void FakeSupervisor::stop() {
  release_unloads();
  if (!thread_.joinable()) return;
  control_->send(es::SupervisorCommand{es::SupervisorCommand::StreamEnd{kStopId}});
  thread_.join();
  control_.reset();
}

void FakeSupervisor::record(Received received) {
  {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(received));
  }
  changed_.notify_all();
}

void FakeSupervisor::serve() {
  while (auto command = receiver_->recv_blocking()) {
    if (auto* load = std::get_if<es::SupervisorCommand::Load>(&command->value)) {
      record({"Load", load->model, {}, std::nullopt, 0});
      std::move(load->reply).send(on_load(load->model));
    } else if (auto* unload = std::get_if<es::SupervisorCommand::Unload>(&command->value)) {
      record({"Unload", std::nullopt, {}, std::nullopt, 0});
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !unloads_held_; });
      }
      *shared_->loaded_model.lock() = std::nullopt;
      std::move(unload->reply).send(es::Unloaded{});
    } else if (auto* run = std::get_if<es::SupervisorCommand::Run>(&command->value)) {
      Received received{"Run", std::nullopt, std::move(run->samples), run->options, run->epoch};
      record(received);
      std::move(run->reply).send(on_run(received));
    } else if (auto* begin = std::get_if<es::SupervisorCommand::StreamBegin>(&command->value)) {
      Received received{"StreamBegin", std::nullopt, {}, begin->run, begin->epoch, begin->id, begin->stream};
      record(received);
      stream_cancelled_ = begin->cancelled;
      stream_callback_ = std::move(begin->on_update);
      std::move(begin->reply).send(on_stream_begin(received));
    } else if (auto* feed = std::get_if<es::SupervisorCommand::Feed>(&command->value)) {
      Received received{"Feed", std::nullopt, std::move(feed->samples), std::nullopt, 0, feed->id};
      record(received);
      if (auto event = on_feed(received); event && stream_callback_ && !(stream_cancelled_ && *stream_cancelled_)) {
        stream_callback_(*event);
      }
    } else if (auto* finalize = std::get_if<es::SupervisorCommand::Finalize>(&command->value)) {
      Received received{"Finalize", std::nullopt, {}, std::nullopt, finalize->epoch, finalize->id};
      received.want_language = finalize->want_language;
      record(received);
      stream_callback_ = nullptr;
      std::move(finalize->reply).send(on_finalize(received));
    } else if (auto* end = std::get_if<es::SupervisorCommand::StreamEnd>(&command->value)) {
      if (end->id == kStopId) break;
      Received received{"Reset", std::nullopt, {}, std::nullopt, 0, end->id};
      received.cancelled_at_reset = stream_cancelled_ && *stream_cancelled_;
      record(received);
      stream_callback_ = nullptr;
    }
  }
  // Requests sent from now on find the channel closed.
  receiver_.reset();
}

}  // namespace quorvel::managers::transcription::testing
