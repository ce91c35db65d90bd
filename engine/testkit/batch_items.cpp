#include "testkit/batch_items.h"

#include "core/model/session.h"

namespace zelcor::testkit {

void PrintTo(const BatchItem& item, std::ostream* os) {
  *os << "{" << item.status << ", \"" << item.raw_text << "\"}";
}

BatchItem single_item(LoadedModel& m, const std::vector<float>& samples) {
  const zelcor_status status =
      zelcor_run(m.session, samples.data(), static_cast<int>(samples.size()), nullptr);
  return {status, m.session->raw_text};
}

int run_batch_items(LoadedModel& m, RunBatch run_batch, const std::vector<std::vector<float>>& audio,
                    std::vector<BatchItem>& items) {
  std::vector<const float*> pointers;
  std::vector<int> counts;
  for (const auto& a : audio) {
    pointers.push_back(a.empty() ? nullptr : a.data());
    counts.push_back(static_cast<int>(a.size()));
  }
  zelcor_session& s = *m.session;
  s.batch_results.clear();
  s.capped = false;
  const int status =
      run_batch(m.session, pointers.data(), counts.data(), static_cast<int>(audio.size()), nullptr);
  items.clear();
  for (const BatchItemResult& r : s.batch_results) items.push_back({r.status, r.raw_text});
  return status;
}

}  // namespace zelcor::testkit
