#include "models/whisper/whisper_perf.h"

#include <utility>

#include "core/api/log.h"
#include "models/whisper/whisper_compute.h"
#include "zelcor.h"

namespace zelcor::whisper {
namespace {

double ms(int64_t us) { return static_cast<double>(us) / 1000.0; }
double avg(int64_t us, int32_t count) { return count >= 1 ? static_cast<double>(us) / count : 0.0; }
int64_t total(const StageTimes& t) { return t.build + t.alloc + t.compute + t.tget + t.cpu; }

void log_choice(const char* stage, const ChoiceTimes& c) {
  log_printf(ZELCOR_LOG_DEBUG, "[whisper-perf] %s cpu  suppress=%7.2f  ts=%7.2f  sample=%7.2f  logprob=%7.2f  (ms)",
             stage, ms(c.suppress), ms(c.ts), ms(c.sample), ms(c.logprob));
}

}  // namespace

Stopwatch::Stopwatch() : mark_(now_us()) {}

int64_t Stopwatch::lap() {
  const int64_t now = now_us();
  const int64_t elapsed = now - mark_;
  mark_ = now;
  return elapsed;
}

bool wants_step_ops(std::string_view mode) {
  return mode.find("ops") != std::string_view::npos;
}

void log_whisper_perf(const WhisperPerf& p, std::string_view mode) {
  log_printf(ZELCOR_LOG_DEBUG, "[whisper-perf] chunks=%d  encs=%d  crosses=%d  prompts=%d  steps=%d", p.chunks, p.encs,
             p.crosses, p.prompts, p.steps);
  log_printf(ZELCOR_LOG_DEBUG, "[whisper-perf] enc    total=%7.2f ms  build=%7.2f  alloc=%7.2f  compute=%7.2f  tget=%7.2f",
             ms(total(p.enc)), ms(p.enc.build), ms(p.enc.alloc), ms(p.enc.compute), ms(p.enc.tget));
  log_printf(ZELCOR_LOG_DEBUG, "[whisper-perf] cross  total=%7.2f ms  build=%7.2f  alloc=%7.2f  compute=%7.2f",
             ms(total(p.cross)), ms(p.cross.build), ms(p.cross.alloc), ms(p.cross.compute));
  for (const auto& [name, t] : {std::pair{"prompt", &p.prompt}, std::pair{"step  ", &p.step}}) {
    log_printf(ZELCOR_LOG_DEBUG,
               "[whisper-perf] %s total=%7.2f ms  build=%7.2f  alloc=%7.2f  compute=%7.2f  tget=%7.2f  cpu=%7.2f", name,
               ms(total(*t)), ms(t->build), ms(t->alloc), ms(t->compute), ms(t->tget), ms(t->cpu));
  }
  log_printf(ZELCOR_LOG_DEBUG,
             "[whisper-perf] step avg us  build=%6.1f  alloc=%6.1f  compute=%6.1f  tget=%6.1f  cpu=%6.1f",
             avg(p.step.build, p.steps), avg(p.step.alloc, p.steps), avg(p.step.compute, p.steps),
             avg(p.step.tget, p.steps), avg(p.step.cpu, p.steps));
  if (wants_step_ops(mode)) report_op_profile("whisper step", p.step_ops);
  if (mode.find("cpu") == std::string_view::npos && mode.find("all") == std::string_view::npos) return;
  log_choice("prompt", p.prompt_choice);
  log_choice("step  ", p.step_choice);
  const ChoiceTimes& s = p.step_choice;
  log_printf(ZELCOR_LOG_DEBUG, "[whisper-perf] step avg us  suppress=%6.1f  ts=%6.1f  sample=%6.1f  logprob=%6.1f",
             avg(s.suppress, p.steps), avg(s.ts, p.steps), avg(s.sample, p.steps), avg(s.logprob, p.steps));
}

}  // namespace zelcor::whisper
