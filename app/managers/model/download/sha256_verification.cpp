#include "managers/model/download/sha256_verification.h"

#include <system_error>

#include "core/runtime.h"
#include "managers/model/download/file_digest.h"
#include "managers/model/model_log.h"

namespace quorvel::managers {
namespace {

std::optional<std::string> check_file(const std::string& model_id, const std::optional<std::string>& expected,
                                      const std::filesystem::path& file) {
  if (!expected) return std::nullopt;
  std::error_code error;
  const std::string actual = sha256_file_hex(file, error);
  std::error_code ignored;
  if (error) {
    std::filesystem::remove(file, ignored);
    return "Failed to verify download for model " + model_id + ": " + error.message() + ". Please retry.";
  }
  if (actual == *expected) {
    kModelDownloadLog.info("SHA256 verified for model {}", model_id);
    return std::nullopt;
  }
  kModelDownloadLog.warn("SHA256 mismatch for model {}: expected {}, got {}", model_id, *expected, actual);
  std::filesystem::remove(file, ignored);
  return "Download verification failed for model " + model_id + ": file is corrupt. Please retry.";
}

}  // namespace

core::Task<std::optional<std::string>> verify_sha256(DownloadEvents events, std::optional<std::string> expected,
                                                     std::filesystem::path file) {
  events.verification_started();
  auto handle = events.app().runtime().spawn_blocking(
      [id = events.model_id(), expected, file] { return check_file(id, expected, file); });
  std::optional<std::string> outcome;
  std::optional<std::string> failed;
  try {
    outcome = co_await handle.join();
  } catch (const core::JoinError& error) {
    failed = "SHA256 task panicked: " + std::string(error.what());
  }
  if (failed) co_return failed;
  if (!outcome) events.verification_completed();
  co_return outcome;
}

}  // namespace quorvel::managers
