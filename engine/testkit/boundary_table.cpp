#include "testkit/boundary_table.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "testkit/loaded_model.h"

namespace zelcor::testkit {
namespace {

// Zero, one past the tables (the token count and the largest tensor dimension), very large (2^20)
// and the type's largest; negative (-1) for INT32, and for UINT32 its largest, which a reader that
// takes it over bit for bit sees as -1.
std::vector<double> integer_values(bool is_signed, double tokens, double largest) {
  std::vector<double> values = {0.0, tokens, largest, double(1 << 20),
                                double(std::numeric_limits<int32_t>::max())};
  values.push_back(is_signed ? -1.0 : double(std::numeric_limits<uint32_t>::max()));
  return values;
}

std::string case_name(const BoundaryCase& c) {
  char value[64];
  std::snprintf(value, sizeof value, "%.17g", c.value);
  return c.key + "=" + value;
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

BoundaryTableReport run_boundary_table(const GgufFixture& seed, const BoundaryRunRules& rules) {
  const std::vector<BoundaryCase> cases = boundary_cases(seed);
  return run_boundary_files(
      seed, cases.size(),
      [&](size_t i) {
        BoundaryFile file{case_name(cases[i]), seed};
        file.file.replace_number(cases[i].key, cases[i].value);
        return file;
      },
      rules);
}

BoundaryTableReport run_boundary_files(const GgufFixture& seed, size_t count,
                                       const std::function<BoundaryFile(size_t)>& file_at,
                                       const BoundaryRunRules& rules) {
  BoundaryTableReport report;
  const FixtureFile seed_file(seed);
  report.seed = run_boundary_case(seed_file.path(), "the seed", seed_case_rules(rules), report.faults);
  const CaseRules case_rules = case_rules_after_seed(rules, report.seed);

  for (size_t i = 0; i < count; ++i) {
    const BoundaryFile case_file = file_at(i);
    const FixtureFile file(case_file.file);
    const CaseOutcome outcome = run_boundary_case(file.path(), case_file.name, case_rules, report.faults);
    ++report.cases;
    report.loaded += outcome.loaded ? 1 : 0;
    report.ran += outcome.ran ? 1 : 0;
    report.streamed += outcome.streamed ? 1 : 0;
    report.batched += outcome.batched ? 1 : 0;
  }
  return report;
}

}  // namespace zelcor::testkit
