#include "testkit/boundary_case.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/model/arch_ops.h"
#include "core/model/model.h"
#include "core/model/session.h"
#include "testkit/bounded_run.h"
#include "testkit/held_memory.h"

namespace zelcor::testkit {
namespace {

// No case may hold more than this at any moment, whatever the seed held.
constexpr int64_t kHardCeiling = int64_t{1} << 30;
constexpr int kStreamChunks = 4;

struct ErrorLines {
  std::mutex mutex;
  int count = 0;
};

void count_errors(int level, const char*, void* user_data) {
  if (level != ZELCOR_LOG_ERROR) return;
  auto* errors = static_cast<ErrorLines*>(user_data);
  std::lock_guard lock(errors->mutex);
  ++errors->count;
}

// Half a second of a tone with a little deterministic noise, at the model's own rate.
std::vector<float> short_audio(const zelcor_model* model) {
  const int rate = model_sample_rate(model);
  std::vector<float> samples(static_cast<size_t>(rate / 2));
  uint32_t noise = 12345;
  for (size_t i = 0; i < samples.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    const float n = static_cast<float>(noise >> 8) / static_cast<float>(1u << 24) - 0.5f;
    samples[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / rate) + 0.05f * n;
  }
  return samples;
}

// The stream records of the architectures, as their own stream tests pass them: the model's own
// settings, a decode every other feed where a record sets the interval (the default waits a second
// of audio in Voxtral realtime, past the clip), and Sortformer's low-latency preset, whose chunks are
// the shortest.
constexpr int32_t kDecodeIntervalMs = 250;

struct StreamRecords {
  StreamRecords() {
    zelcor_parakeet_stream_ext_init(&parakeet);
    zelcor_parakeet_buffered_stream_ext_init(&buffered);
    zelcor_voxtral_realtime_stream_ext_init(&realtime);
    realtime.min_decode_interval_ms = kDecodeIntervalMs;
    zelcor_moonshine_streaming_stream_ext_init(&moonshine);
    moonshine.min_decode_interval_ms = kDecodeIntervalMs;
    zelcor_sortformer_stream_ext_init(&sortformer);
    sortformer.preset = 3;
  }

  // The first record the model takes with a request of `kind` (kExtKindStream or kExtKindRun).
  const zelcor_ext_header* accepted(const zelcor_model& model, int kind) const {
    if (model.ops == nullptr || model.ops->accepts_ext == nullptr) return nullptr;
    const zelcor_ext_header* records[] = {&parakeet.header, &buffered.header, &realtime.header, &moonshine.header,
                                          &sortformer.header};
    for (const zelcor_ext_header* r : records) {
      if (model.ops->accepts_ext(&model, kind, r->tag)) return r;
    }
    return nullptr;
  }

  zelcor_parakeet_stream_ext parakeet;
  zelcor_parakeet_buffered_stream_ext buffered;
  zelcor_voxtral_realtime_stream_ext realtime;
  zelcor_moonshine_streaming_stream_ext moonshine;
  zelcor_sortformer_stream_ext sortformer;
};

bool streams_through_calls(const zelcor_model& model) {
  const arch_ops* ops = model.ops;
  return model.caps.supports_streaming && ops != nullptr && ops->stream_begin != nullptr &&
         ops->stream_feed != nullptr && ops->stream_finalize != nullptr;
}

// The abort poll of every call: it stops after the polls left, or once the case is late.
struct Poll {
  int left = 0;
  const CaseWatch* watch = nullptr;
};

int poll_stops(void* user_data) {
  auto& poll = *static_cast<Poll*>(user_data);
  return poll.left-- <= 0 || poll.watch->late() ? 1 : 0;
}

class CaseRun {
 public:
  CaseRun(const std::string& name, const CaseRules& rules, std::vector<std::string>& faults)
      : name_(name), rules_(rules), faults_(faults) {}

  void fault(const std::string& what) { faults_.push_back(name_ + ": " + what); }

  int errors_seen() {
    std::lock_guard lock(errors_.mutex);
    return errors_.count;
  }

  // A call's status: one of the table, and a failure other than a stop logged an error since
  // `errors_before`. True when the call ran or was stopped.
  bool check(const std::string& call, zelcor_status status, int errors_before) {
    if (status < ZELCOR_OK || status > ZELCOR_ERR_REPETITION) {
      fault(call + " gave status " + std::to_string(status) + ", which no status of the table is");
      return false;
    }
    if (run_completed(status)) return true;
    if (errors_seen() == errors_before)
      fault(call + " failed with status " + std::to_string(status) + " and logged no error");
    return false;
  }

  CaseOutcome run(const std::string& path) {
    CaseOutcome outcome;
    zelcor_log_set(&count_errors, &errors_);
    {
      const CaseWatch watch(name_, rules_.time_bound_us, rules_.clock);
      poll_.watch = &watch;
      HeldMemory::begin(name_.c_str(), kHardCeiling);
      load_and_run(path, outcome);
      outcome.peak = HeldMemory::end();
      outcome.elapsed_us = watch.elapsed_us();
    }
    zelcor_log_set(nullptr, nullptr);
    if (HeldMemory::available() && rules_.memory_bound > 0 && outcome.peak > rules_.memory_bound)
      fault("held " + std::to_string(outcome.peak) + " bytes, more than the " + std::to_string(rules_.memory_bound) +
            " the seed's shapes allow");
    if (outcome.elapsed_us > rules_.time_bound_us)
      fault("took " + std::to_string(outcome.elapsed_us / 1000) + " ms, more than its bound of " +
            std::to_string(rules_.time_bound_us / 1000) + " ms");
    return outcome;
  }

 private:
  void load_and_run(const std::string& path, CaseOutcome& outcome) {
    zelcor_model_load_params params;
    zelcor_model_load_params_init(&params);
    params.backend = ZELCOR_BACKEND_CPU;
    zelcor_model* model = nullptr;
    const zelcor_status load = zelcor_model_load_file(path.c_str(), &params, &model);
    if (load != ZELCOR_OK) {
      if (model != nullptr) fault("a failed load gave a model");
      if (std::find(rules_.refusals.begin(), rules_.refusals.end(), load) == rules_.refusals.end())
        fault("the load failed with status " + std::to_string(load) + ", not " + refusal_names());
      if (errors_seen() == 0) fault("a failed load logged no error");
      zelcor_model_free(model);
      return;
    }
    if (model == nullptr) {
      fault("a load reported success without a model");
      return;
    }
    outcome.loaded = true;
    zelcor_session_params sp;
    zelcor_session_params_init(&sp);
    sp.n_threads = 1;
    zelcor_session* session = nullptr;
    const int before = errors_seen();
    if (zelcor_session_init(model, &sp, &session) != ZELCOR_OK) {
      if (errors_seen() == before) fault("a failed session logged no error");
    } else {
      session->abort_callback = &poll_stops;
      session->abort_user_data = &poll_;
      const std::vector<float> audio = short_audio(model);
      outcome.ran = run_clip(session, audio, nullptr, "the run");
      outcome.streams = streams_through_calls(*model) || records_.accepted(*model, kExtKindRun) != nullptr;
      if (streams_through_calls(*model))
        outcome.streamed = stream(session, *model, audio);
      else if (const zelcor_ext_header* record = records_.accepted(*model, kExtKindRun))
        outcome.streamed = run_clip(session, audio, record, "the run with its stream record");
      outcome.batches = model->ops != nullptr && model->ops->run_batch != nullptr;
      if (outcome.batches) outcome.batched = batch(session, *model, audio);
      session->abort_callback = nullptr;
      zelcor_session_free(session);
    }
    zelcor_model_free(model);
  }

  bool run_clip(zelcor_session* session, const std::vector<float>& audio, const zelcor_ext_header* record,
                const std::string& call) {
    zelcor_run_params params;
    zelcor_run_params_init(&params);
    params.ext = record;
    poll_.left = rules_.polls_before_abort;
    const int before = errors_seen();
    return check(call, zelcor_run(session, audio.data(), static_cast<int>(audio.size()), &params), before);
  }

  // Begins, feeds the clip in kStreamChunks pieces, finalizes and resets; a step that fails ends it.
  bool stream(zelcor_session* session, const zelcor_model& model, const std::vector<float>& audio) {
    zelcor_stream_params params;
    zelcor_stream_params_init(&params);
    params.ext = records_.accepted(model, kExtKindStream);
    poll_.left = rules_.polls_before_abort;
    int before = errors_seen();
    bool streamed = check("the stream's begin", zelcor_stream_begin(session, nullptr, &params), before) &&
                    session->stream_state == 1;
    const size_t piece = audio.size() / kStreamChunks;
    for (int i = 0; streamed && i < kStreamChunks; ++i) {
      const size_t first = piece * static_cast<size_t>(i);
      const size_t count = i + 1 < kStreamChunks ? piece : audio.size() - first;
      zelcor_stream_update update;
      zelcor_stream_update_init(&update);
      poll_.left = rules_.polls_before_abort;
      before = errors_seen();
      const zelcor_status fed = zelcor_stream_feed(session, audio.data() + first, static_cast<int>(count), &update);
      streamed = check("the stream's feed " + std::to_string(i + 1), fed, before) && fed == ZELCOR_OK;
    }
    if (streamed) {
      zelcor_stream_update update;
      zelcor_stream_update_init(&update);
      poll_.left = rules_.polls_before_abort;
      before = errors_seen();
      streamed = check("the stream's finalize", zelcor_stream_finalize(session, &update), before);
    }
    if (streamed) {
      zelcor_stream_text text;
      zelcor_stream_text_init(&text);
      if (zelcor_stream_get_text(session, &text) != ZELCOR_OK) {
        fault("the finalized stream's text could not be read");
        streamed = false;
      }
    }
    zelcor_stream_reset(session);
    return streamed;
  }

  // Two utterances of different lengths, the clip's first half and its first three tenths, as one
  // batch: short, as the batch's own paths (packing, padding, masks) do not need more.
  bool batch(zelcor_session* session, const zelcor_model& model, const std::vector<float>& audio) {
    const float* samples[] = {audio.data(), audio.data()};
    const int counts[] = {static_cast<int>(audio.size() / 2), static_cast<int>(audio.size() * 3 / 10)};
    session->batch_results.clear();
    poll_.left = rules_.polls_before_abort;
    const int before = errors_seen();
    const zelcor_status status = model.ops->run_batch(session, samples, counts, 2, nullptr);
    bool batched = check("the batch", status, before);
    for (size_t i = 0; i < session->batch_results.size(); ++i)
      batched = check("the batch's utterance " + std::to_string(i + 1), session->batch_results[i].status, before) &&
                batched;
    return batched;
  }

  std::string refusal_names() const {
    std::string names;
    for (size_t i = 0; i < rules_.refusals.size(); ++i)
      names += (i == 0 ? "" : i + 1 == rules_.refusals.size() ? " or " : ", ") + std::to_string(rules_.refusals[i]);
    return names;
  }

  const std::string& name_;
  const CaseRules& rules_;
  std::vector<std::string>& faults_;
  ErrorLines errors_;
  Poll poll_;
  const StreamRecords records_;
};

}  // namespace

CaseRules seed_case_rules(const BoundaryRunRules& rules) {
  CaseRules c;
  c.refusals = rules.refusals;
  c.polls_before_abort = rules.polls_before_abort;
  c.time_bound_us = rules.seed_time_bound_us;
  c.clock = rules.clock;
  return c;
}

CaseRules case_rules_after_seed(const BoundaryRunRules& rules, const CaseOutcome& reference) {
  CaseRules c = seed_case_rules(rules);
  c.memory_bound = reference.peak + reference.peak / 4 + kBoundaryMemorySlack;
  c.time_bound_us = reference.elapsed_us * rules.seed_time_multiple + rules.time_floor_us;
  return c;
}

CaseOutcome run_boundary_case(const std::string& path, const std::string& name, const CaseRules& rules,
                              std::vector<std::string>& faults) {
  CaseRun run(name, rules, faults);
  return run.run(path);
}

}  // namespace zelcor::testkit
