#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testkit/boundary_case.h"
#include "testkit/gguf_fixture.h"

// The boundary-value table test of a model file: starting from an architecture's seed model, each
// number the file holds (every UINT32, INT32 and FLOAT32 key, and the first element of every integer
// list) is set to boundary values one at a time; each file is loaded and, where it loads, run on half
// a second of audio as a whole clip and as a stream, and as a batch of two shorter utterances, where
// the architecture has them (testkit/boundary_case.h). No case may end the process, and each must end in a status: a
// refused load logs an error and gives status 4 without a model, a failed call logs an error, and no
// case holds more memory or takes more time than the bounds the seed's own case sets. A case that
// runs past twice its time bound ends the process with its name printed.
namespace zelcor::testkit {

// One case: the key and the value it is given.
struct BoundaryCase {
  std::string key;
  double value = 0.0;
};

// The cases of a seed. An integer takes 0, the token count and the largest tensor dimension (one past
// a table of that many rows), 2^20 and INT32_MAX, and UINT32_MAX for a UINT32 (what a reader taking it
// over bit for bit sees as -1) or -1 for an INT32; a FLOAT32 number takes 0, -1, 1e30, a NaN and
// infinity. Values already in the seed are left out.
std::vector<BoundaryCase> boundary_cases(const GgufFixture& seed);

struct BoundaryTableReport {
  int cases = 0;
  int loaded = 0;               // cases whose file loaded
  int ran = 0;                  // cases whose run ended in 0 or a stop (13, 18, 19)
  int streamed = 0;             // cases whose stream ran to its end
  int batched = 0;              // cases whose batch ended in 0 or a stop
  CaseOutcome seed;             // the unchanged seed's own case, the reference of the bounds
  // One line per broken rule: "<key>=<value>: <what happened>".
  std::vector<std::string> faults;
};

// Runs every case of `seed`, the seed itself first as the reference of the bounds.
BoundaryTableReport run_boundary_table(const GgufFixture& seed, const BoundaryRunRules& rules = {});

// A case given as a whole file: its name and the file.
struct BoundaryFile {
  std::string name;
  GgufFixture file;
};

// Runs `count` cases whose files `file_at` makes (one at a time, by index) as run_boundary_table runs
// its own: the seed first as the memory reference, each case held to the same rules and bound.
BoundaryTableReport run_boundary_files(const GgufFixture& seed, size_t count,
                                       const std::function<BoundaryFile(size_t)>& file_at,
                                       const BoundaryRunRules& rules = {});

}  // namespace zelcor::testkit
