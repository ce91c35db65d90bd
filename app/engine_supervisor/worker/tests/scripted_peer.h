#pragma once

// Scripted peers: programs that speak the protocol the way a broken worker would. Each answers
// Hello (except hello-error), then on its next request:
//
//   close-stdout    closes its standard output and keeps running
//   bad-pcm         replies with a PCM section of 6 bytes
//   huge-section    announces a JSON section of 1,073,741,825 bytes
//   segv            prints "native line before the crash" and dies of SIGSEGV
//   marker-exit     writes 70 marked log lines and exits with status 3
//   silent          never answers, and keeps reading
//   no-read         stops reading its standard input at all
//   ignore-eof      answers Ok to everything and keeps running after its input ends
//   stream-reset-refused  loads anything, answers Ok to every request but a stream reset, which
//                   it refuses with "no active stream"
//   hello-error     refuses Hello with a back-end set-up error (a CPU-only worker runs normally)

#include <string_view>

inline constexpr std::string_view kPeerCrashLine = "native line before the crash";
inline constexpr std::string_view kPeerInitError = "Failed to initialize Zelcor backends: backend error";

int run_scripted_peer(std::string_view mode);
