#pragma once

#include <string>

#include "core/model/arch_ops.h"
#include "core/model/model.h"
#include "core/model/session.h"

// A minimal architecture for engine tests: its loader builds a model from a fixture file's
// capability and language keys on the CPU backend, its sessions keep their parameters.
// Tests that use it link zelcor_objects as well as zelcor_testkit.
namespace zelcor::testkit {

inline constexpr const char* kStubArchName = "zelcor_stub";

// How the stub's loader or session set-up ends.
enum class StubOutcome {
  kSucceed,
  kFailAfterModel,        // builds the model, stores it in *out, then returns `fail_status`
  kThrowRuntimeError,     // throws std::runtime_error("stub failure")
  kThrowBadAlloc,         // throws std::bad_alloc
  kSucceedWithoutModel,   // returns 0 and leaves *out empty
};

struct StubBehaviour {
  StubOutcome load = StubOutcome::kSucceed;
  StubOutcome session = StubOutcome::kSucceed;
  int fail_status = 4;
  int load_calls = 0;
};

// The process-wide behaviour of the stub; reset it in each test.
StubBehaviour& stub_behaviour();

// The stub's operation record (slots 0 to 2 filled).
const arch_ops& stub_ops();

struct StubModel : zelcor_model {
  std::string file_path;
};

struct StubSession : zelcor_session {};

}  // namespace zelcor::testkit
