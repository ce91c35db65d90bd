#include "testkit/boundary_pairs.h"

#include <cstdio>

#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::testkit {
namespace {

GgufFixture pair_file(const BoundaryPair& pair) {
  GgufFixture file = pair.file;
  file.replace_number(pair.key_a, pair.value_a);
  file.replace_number(pair.key_b, pair.value_b);
  return file;
}

// The fault of a pair that must be refused, or an empty text when its load is refused as named.
std::string refusal_fault(const GgufFixture& file, const std::string& refusal) {
  const FixtureFile written(file);
  const LogCapture log;
  zelcor_model_load_params params;
  zelcor_model_load_params_init(&params);
  params.backend = ZELCOR_BACKEND_CPU;
  zelcor_model* model = nullptr;
  const zelcor_status status = zelcor_model_load_file(written.path().c_str(), &params, &model);
  zelcor_model_free(model);
  if (status == ZELCOR_OK) return "loaded, where its load must be refused with \"" + refusal + "...\"";
  if (status != ZELCOR_ERR_GGUF_LOAD)
    return "the load failed with status " + std::to_string(status) + ", not 4";
  for (const std::string& line : log.lines())
    if (line.starts_with(refusal)) return {};
  const std::vector<std::string> lines = log.lines();
  return "refused without the line \"" + refusal + "...\" (last: \"" + (lines.empty() ? "" : lines.back()) +
         "\")";
}

}  // namespace

std::string boundary_pair_name(const BoundaryPair& pair) {
  char a[64], b[64];
  std::snprintf(a, sizeof a, "%.17g", pair.value_a);
  std::snprintf(b, sizeof b, "%.17g", pair.value_b);
  return pair.key_a + "=" + a + " with " + pair.key_b + "=" + b;
}

BoundaryTableReport run_boundary_pairs(const GgufFixture& seed, const std::vector<BoundaryPair>& pairs,
                                       const BoundaryRunRules& rules) {
  std::vector<std::string> refusals;
  for (const BoundaryPair& pair : pairs) {
    if (pair.refusal.empty()) continue;
    const std::string fault = refusal_fault(pair_file(pair), pair.refusal);
    if (!fault.empty()) refusals.push_back(boundary_pair_name(pair) + ": " + fault);
  }
  BoundaryTableReport report = run_boundary_files(
      seed, pairs.size(),
      [&](size_t i) {
        return BoundaryFile{boundary_pair_name(pairs[i]), pair_file(pairs[i])};
      },
      rules);
  report.faults.insert(report.faults.begin(), refusals.begin(), refusals.end());
  return report;
}

}  // namespace zelcor::testkit
