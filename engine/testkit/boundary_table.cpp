#include "testkit/boundary_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "core/model/session.h"
#include "testkit/bounded_run.h"
#include "testkit/held_memory.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::testkit {
namespace {

// No case may hold more than this at any moment, whatever the seed held.
constexpr int64_t kHardCeiling = int64_t{1} << 30;

struct ErrorLines {
  std::mutex mutex;
  int count = 0;
  std::string last;
};

void count_errors(int level, const char* message, void* user_data) {
  if (level != ZELCOR_LOG_ERROR) return;
  auto* errors = static_cast<ErrorLines*>(user_data);
  std::lock_guard lock(errors->mutex);
  ++errors->count;
  errors->last = message != nullptr ? message : "";
}

// Zero, one past the tables (the token count and the largest tensor dimension), very large (2^20)
// and the type's largest; negative (-1) for INT32, and for UINT32 its largest, which a reader that
// takes it over bit for bit sees as -1.
std::vector<double> integer_values(bool is_signed, double tokens, double largest) {
  std::vector<double> values = {0.0, tokens, largest, double(1 << 20),
                                double(std::numeric_limits<int32_t>::max())};
  values.push_back(is_signed ? -1.0 : double(std::numeric_limits<uint32_t>::max()));
  return values;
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

std::string case_name(const BoundaryCase& c) {
  char value[64];
  std::snprintf(value, sizeof value, "%.17g", c.value);
  return c.key + "=" + value;
}

struct CaseOutcome {
  bool loaded = false;
  bool ran = false;
  int64_t peak = 0;
};

// Loads the file, runs it once when it loads, and adds a line to `faults` for each broken rule.
CaseOutcome run_case(const GgufFixture& fixture, const std::string& name, int polls, ErrorLines& errors,
                     std::vector<std::string>& faults) {
  CaseOutcome outcome;
  const FixtureFile file(fixture);
  auto fault = [&](const std::string& what) { faults.push_back(name + ": " + what); };
  auto errors_seen = [&] {
    std::lock_guard lock(errors.mutex);
    return errors.count;
  };
  {
    std::lock_guard lock(errors.mutex);
    errors.count = 0;
  }

  zelcor_model_load_params params;
  zelcor_model_load_params_init(&params);
  params.backend = ZELCOR_BACKEND_CPU;
  zelcor_model* model = nullptr;
  zelcor_session* session = nullptr;
  HeldMemory::begin(name.c_str(), kHardCeiling);
  const zelcor_status load = zelcor_model_load_file(file.path().c_str(), &params, &model);
  if (load != ZELCOR_OK) {
    if (model != nullptr) fault("a failed load gave a model");
    if (load != ZELCOR_ERR_GGUF_LOAD)
      fault("the load failed with status " + std::to_string(load) + ", not 4");
    if (errors_seen() == 0) fault("a failed load logged no error");
  } else if (model == nullptr) {
    fault("a load reported success without a model");
  } else {
    outcome.loaded = true;
    zelcor_session_params sp;
    zelcor_session_params_init(&sp);
    sp.n_threads = 1;
    const zelcor_status made = zelcor_session_init(model, &sp, &session);
    if (made != ZELCOR_OK) {
      session = nullptr;
      if (errors_seen() == 0) fault("a failed session logged no error");
    } else {
      int left = polls;
      session->abort_callback = &stop_after_polls;
      session->abort_user_data = &left;
      const std::vector<float> audio = short_audio(model);
      const int before = errors_seen();
      const zelcor_status run = zelcor_run(session, audio.data(), static_cast<int>(audio.size()), nullptr);
      outcome.ran = run == ZELCOR_OK || run == ZELCOR_ERR_ABORTED || run == ZELCOR_ERR_OUTPUT_TRUNCATED ||
                    run == ZELCOR_ERR_REPETITION;
      const bool warned_only = run == ZELCOR_OK || run == ZELCOR_ERR_ABORTED ||
                               run == ZELCOR_ERR_OUTPUT_TRUNCATED || run == ZELCOR_ERR_REPETITION;
      if (run < ZELCOR_OK || run > ZELCOR_ERR_REPETITION)
        fault("the run gave status " + std::to_string(run) + ", which no status of the table is");
      else if (!warned_only && errors_seen() == before)
        fault("the run failed with status " + std::to_string(run) + " and logged no error");
      session->abort_callback = nullptr;
    }
  }
  if (session != nullptr) zelcor_session_free(session);
  zelcor_model_free(model);
  outcome.peak = HeldMemory::end();
  return outcome;
}

}  // namespace

std::vector<BoundaryCase> boundary_cases(const GgufFixture& seed) {
  const double tokens = static_cast<double>(seed.token_count());
  const double largest = static_cast<double>(seed.largest_dimension());
  std::vector<BoundaryCase> cases;
  for (const GgufFixture::NumberEntry& e : seed.number_entries()) {
    std::vector<double> values;
    switch (e.kind) {
      case GgufFixture::NumberKind::U32:
        values = integer_values(false, tokens, largest);
        break;
      case GgufFixture::NumberKind::I32:
        values = integer_values(true, tokens, largest);
        break;
      case GgufFixture::NumberKind::F32:
        values = {0.0, -1.0, 1e30, std::numeric_limits<double>::quiet_NaN(),
                  std::numeric_limits<double>::infinity()};
        break;
    }
    std::vector<double> seen = {e.value};
    for (double v : values) {
      const bool repeated = std::any_of(seen.begin(), seen.end(), [&](double s) { return s == v; });
      if (repeated) continue;
      if (e.kind == GgufFixture::NumberKind::U32 &&
          (v < 0.0 || v > double(std::numeric_limits<uint32_t>::max())))
        continue;
      if (e.kind == GgufFixture::NumberKind::I32 && v > double(std::numeric_limits<int32_t>::max())) continue;
      seen.push_back(v);
      cases.push_back({e.key, v});
    }
  }
  return cases;
}

BoundaryTableReport run_boundary_table(const GgufFixture& seed, int polls_before_abort) {
  const std::vector<BoundaryCase> cases = boundary_cases(seed);
  return run_boundary_files(
      seed, cases.size(),
      [&](size_t i) {
        BoundaryFile file{case_name(cases[i]), seed};
        file.file.replace_number(cases[i].key, cases[i].value);
        return file;
      },
      polls_before_abort);
}

BoundaryTableReport run_boundary_files(const GgufFixture& seed, size_t count,
                                       const std::function<BoundaryFile(size_t)>& file_at,
                                       int polls_before_abort) {
  BoundaryTableReport report;
  ErrorLines errors;
  zelcor_log_set(&count_errors, &errors);

  std::vector<std::string> seed_faults;
  const CaseOutcome reference = run_case(seed, "the seed", polls_before_abort, errors, seed_faults);
  report.seed_ran = reference.ran;
  report.seed_peak_bytes = reference.peak;
  report.faults = std::move(seed_faults);
  const int64_t bound = reference.peak + reference.peak / 4 + kBoundaryMemorySlack;

  for (size_t i = 0; i < count; ++i) {
    const BoundaryFile file = file_at(i);
    const std::string& name = file.name;
    const CaseOutcome outcome = run_case(file.file, name, polls_before_abort, errors, report.faults);
    ++report.cases;
    report.loaded += outcome.loaded ? 1 : 0;
    report.ran += outcome.ran ? 1 : 0;
    if (HeldMemory::available() && outcome.peak > bound)
      report.faults.push_back(name + ": held " + std::to_string(outcome.peak) + " bytes, more than the " +
                              std::to_string(bound) + " the seed's shapes allow");
  }
  zelcor_log_set(nullptr, nullptr);
  return report;
}

}  // namespace zelcor::testkit
