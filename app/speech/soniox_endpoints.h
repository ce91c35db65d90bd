#pragma once

// The two Soniox endpoints of a dictation, each with its warm slot: the provider's own (with the
// user's key) and the Quorvel cloud relay (with the account's session, at cloud_relay_url of the
// API base). Made once at start-up and registered as application state; the transcribe action,
// the connection warm-up and the history replay use it.
//
//   app.manage(std::make_shared<SonioxEndpoints>(make_soniox_endpoints(app)));

#include <memory>

#include "core/app_handle.h"
#include "speech/soniox_client.h"

namespace quorvel::speech {

struct SonioxEndpoints {
  std::shared_ptr<SonioxClient> direct;
  std::shared_ptr<SonioxClient> relay;
};

SonioxEndpoints make_soniox_endpoints(const core::AppHandle& app);

}  // namespace quorvel::speech
