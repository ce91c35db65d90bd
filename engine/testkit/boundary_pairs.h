#pragma once

#include <string>
#include <vector>

#include "testkit/boundary_table.h"
#include "testkit/gguf_fixture.h"

// Boundary cases that change two related keys of a seed together (a context and its position table,
// a window and its rope length, a cache length and its layer count): each key alone is refused or
// harmless, together they could size a run's memory past what the file's shapes imply. Each case is
// held to the rules of the boundary table (boundary_table.h) and, where it names a refusal, must be
// refused at load with that error line.
namespace zelcor::testkit {

struct BoundaryPair {
  // The file the two keys are set in: the seed, or one its architecture wrote with tensors shaped for
  // the values (a position table of the context's length), so that only the two keys are at issue.
  GgufFixture file;
  std::string key_a;
  double value_a = 0.0;
  std::string key_b;
  double value_b = 0.0;
  // The start of the error line its load must be refused with (status 4); empty when it may load.
  std::string refusal;
};

// "<key_a>=<value_a> with <key_b>=<value_b>".
std::string boundary_pair_name(const BoundaryPair& pair);

// Runs the pairs as cases of `seed`'s table; a pair whose refusal is named and whose load gives
// another status, a model, or no error line starting with it adds the fault
// "<name>: <what happened>".
BoundaryTableReport run_boundary_pairs(const GgufFixture& seed, const std::vector<BoundaryPair>& pairs,
                                       const BoundaryRunRules& rules = {});

}  // namespace zelcor::testkit
