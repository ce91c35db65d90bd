#include "speech/hosted_reservation.h"

#include <memory>
#include <utility>

namespace quorvel::speech {

HostedReservation hosted_reservation(core::Runtime& runtime, const orvana::HostedRequest& request,
                                     settings::EnvLookup env) {
  auto slot = request.slot ? request.slot : std::make_shared<orvana::HostedSessionSlot>();
  return HostedReservation{.access_token = request.token,
                           .idempotency_key = request.idempotency_key,
                           .slot = std::move(slot),
                           .env = env,
                           .http = nullptr,
                           .finish = [&runtime, token = request.token, env](std::string session_id) {
                             spawn_finish_cloud_session(runtime, token, std::move(session_id), env);
                           }};
}

}  // namespace quorvel::speech
