#include "core/backend/op_profile.h"

#include <algorithm>
#include <numeric>

#include <ggml.h>

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor {

bool profile_eval_callback(ggml_tensor* node, bool ask, void* user_data) {
  auto* profile = static_cast<OpProfile*>(user_data);
  if (profile == nullptr || node == nullptr) return true;
  if (ask) {
    profile->start_us = ggml_time_us();
    return true;
  }
  const int op = static_cast<int>(node->op);
  if (op >= 0 && op < kProfiledOps) {
    profile->us[static_cast<size_t>(op)] += ggml_time_us() - profile->start_us;
    ++profile->counts[static_cast<size_t>(op)];
  }
  return true;
}

void report_op_profile(const char* phase, const OpProfile& profile) {
  const int64_t total = std::accumulate(profile.us.begin(), profile.us.end(), int64_t{0});
  log_printf(ZELCOR_LOG_DEBUG, "[profile] %s per-op wall (node-by-node) total=%.2f ms:", phase,
             static_cast<double>(total) / 1000.0);
  std::array<int, kProfiledOps> order{};
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&profile](int a, int b) {
    return profile.us[static_cast<size_t>(a)] > profile.us[static_cast<size_t>(b)];
  });
  for (int op : order) {
    const int64_t us = profile.us[static_cast<size_t>(op)];
    if (us <= 0) break;
    const double share = total > 0 ? 100.0 * static_cast<double>(us) / static_cast<double>(total) : 0.0;
    log_printf(ZELCOR_LOG_DEBUG, "[profile]   %-20s %8.2f ms  %5.1f%%  x%lld", ggml_op_name(static_cast<ggml_op>(op)),
               static_cast<double>(us) / 1000.0, share,
               static_cast<long long>(profile.counts[static_cast<size_t>(op)]));
  }
}

ScopedOpProfile::ScopedOpProfile(ggml_backend_sched_t sched, OpProfile& profile) : sched_(sched) {
  switch_to(profile);
}

ScopedOpProfile::~ScopedOpProfile() {
  if (sched_ != nullptr) ggml_backend_sched_set_eval_callback(sched_, nullptr, nullptr);
}

void ScopedOpProfile::switch_to(OpProfile& profile) {
  if (sched_ != nullptr) ggml_backend_sched_set_eval_callback(sched_, profile_eval_callback, &profile);
}

}  // namespace zelcor
