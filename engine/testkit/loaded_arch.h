#pragma once

#include <cstdint>

#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::testkit {

// A fixture loaded on the CPU with one thread and a session of the given KV type (0 default, 1 F32,
// 2 F16) and n_ctx (0 for the model's), seen as the architecture's Model and Session.
template <class Model, class Session>
class LoadedArch {
 public:
  explicit LoadedArch(const GgufFixture& fixture, int32_t kv_cache_type = 1, int32_t n_ctx = 0)
      : loaded_(fixture, single_thread_session_params(kv_cache_type, n_ctx)) {}

 private:
  LoadedModel loaded_;  // first: the fields below are its

 public:
  zelcor_status load_status = loaded_.load_status;
  zelcor_status session_status = loaded_.session_status;
  zelcor_model* handle = loaded_.model;
  zelcor_session* session_handle = loaded_.session;

  const Model& model() const { return *static_cast<const Model*>(handle); }
  Session& session() { return *static_cast<Session*>(session_handle); }
};

}  // namespace zelcor::testkit
