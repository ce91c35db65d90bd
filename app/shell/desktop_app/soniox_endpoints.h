#pragma once

// The two Soniox endpoints of a dictation, each with its warm slot: the provider's own (with the
// user's key) and the Quorvel cloud relay (with the account's session). Made once at start-up and
// shared by the transcribe action, the finish and the history replay.

#include <memory>

#include "core/app_handle.h"
#include "speech/soniox_client.h"

namespace quorvel::shell::desktop_app {

struct SonioxEndpoints {
  std::shared_ptr<speech::SonioxClient> direct;
  std::shared_ptr<speech::SonioxClient> relay;
};

SonioxEndpoints make_soniox_endpoints(const core::AppHandle& app);

}  // namespace quorvel::shell::desktop_app
