#pragma once

// The reservation a quorvel_cloud stream makes with the account: the session driver reserves and
// authorizes the hosted session with it, and the session it reserved is finished on `runtime`,
// without waiting, when the slot is released. The reservation holds no app handle, so a session
// task that outlives its caller never holds the runtime it runs on.
//
//   params.hosted = hosted_reservation(app.runtime(), *request, env);

#include "core/runtime.h"
#include "orvana/state/dictation_session.h"
#include "settings/preferred_language.h"
#include "speech/soniox_session.h"

namespace quorvel::speech {

// A request without a slot gets a slot of its own.
HostedReservation hosted_reservation(core::Runtime& runtime, const orvana::HostedRequest& request,
                                     settings::EnvLookup env);

}  // namespace quorvel::speech
