#include "shell/headless/run_headless_guarded.h"

#include <exception>

#include "core/log.h"

namespace quorvel::shell::headless {
namespace {

constexpr core::log::Logger kHeadlessLog{"quorvel_lib::headless"};

}  // namespace

int run_headless_guarded(const CliArgs& args, HeadlessServices& services, const HeadlessIo& io) {
  int status = kExitFailure;
  try {
    status = run_headless_transcription(args, services, io);
  } catch (const std::exception& error) {
    io.err << "error: headless transcription panicked: " << error.what() << '\n';
  } catch (...) {
    io.err << "error: headless transcription panicked: unknown panic\n";
  }
  try {
    services.unload_model();
  } catch (const std::exception& error) {
    kHeadlessLog.error("Unloading the model after the headless run failed: {}", error.what());
  } catch (...) {
    kHeadlessLog.error("Unloading the model after the headless run failed");
  }
  io.out.flush();
  return status;
}

}  // namespace quorvel::shell::headless
