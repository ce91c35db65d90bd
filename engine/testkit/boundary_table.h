#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testkit/gguf_fixture.h"

// The boundary-value table test of a model file: starting from an architecture's seed model, each
// number the file holds (every UINT32, INT32 and FLOAT32 key, and the first element of every integer
// list) is set to boundary values one at a time; each file is loaded and, where it loads, run once on
// half a second of audio. No case may end the process, and each must end in a status: a refused load
// logs an error and gives status 4 without a model, a failed run logs an error, and no case holds more
// memory than the seed's own load and run did (a quarter more, plus kBoundaryMemorySlack for buffers
// sized by a value within its caps). A hang is caught by the test's time limit in CTest.
namespace zelcor::testkit {

inline constexpr int64_t kBoundaryMemorySlack = int64_t{64} << 20;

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
  int64_t seed_peak_bytes = 0;  // held by the seed's own load and run (0 without the sanitizer's hooks)
  bool seed_ran = false;        // the unchanged seed loaded and its run ended in 0 or a stop
  // One line per broken rule: "<key>=<value>: <what happened>".
  std::vector<std::string> faults;
};

// Runs every case of `seed` (the seed itself first, as the memory reference). A decode is stopped
// through the session's abort poll after `polls_before_abort` polls, which keeps random-weight
// decoders from running to their budgets; a run stopped so gives status 13.
BoundaryTableReport run_boundary_table(const GgufFixture& seed, int polls_before_abort = 8);

// A case given as a whole file: its name and the file.
struct BoundaryFile {
  std::string name;
  GgufFixture file;
};

// Runs `count` cases whose files `file_at` makes (one at a time, by index) as run_boundary_table runs
// its own: the seed first as the memory reference, each case held to the same rules and bound.
BoundaryTableReport run_boundary_files(const GgufFixture& seed, size_t count,
                                       const std::function<BoundaryFile(size_t)>& file_at,
                                       int polls_before_abort = 8);

}  // namespace zelcor::testkit
