// Feeds arbitrary text to the readers of the updater's downloaded files: the first byte picks the
// reader ("0" the release manifest, "1" a public key file, "2" a signature file), the rest is the
// file. Each must give its record or its error, never a crash; a manifest read under the https
// rule reads the same without it, and a signature that verifies the fixture's artifact verifies no
// other data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "updater/minisign.h"
#include "updater/updater.h"

namespace updater = quorvel::updater;

namespace {

// The key that signed the artifact in the committed seeds (its secret part was not kept).
constexpr std::string_view kReleaseKey = "RWQ5zPbbu095FUDz6BYu5I9bkfGoquHCGiNeBt0YVLx55w81CkORl/cQ";
constexpr std::string_view kArtifact = "quorvel updater fuzz artifact\n";
constexpr const char* kCurrentVersion = "0.1.3";

void check(bool condition) {
  if (!condition) std::abort();
}

const updater::MinisignPublicKey& release_key() {
  static const updater::MinisignPublicKey key = [] {
    auto parsed = updater::parse_minisign_public_key(kReleaseKey);
    check(std::holds_alternative<updater::MinisignPublicKey>(parsed));
    return std::get<updater::MinisignPublicKey>(parsed);
  }();
  return key;
}

void signature_file(std::string_view text) {
  if (updater::verify_minisign(release_key(), text, kArtifact)) return;
  std::string other(kArtifact);
  other.back() = '!';
  check(updater::verify_minisign(release_key(), text, other).has_value());
  check(updater::verify_minisign(release_key(), text, kArtifact.substr(1)).has_value());
  check(updater::verify_minisign(release_key(), text, "").has_value());
}

std::optional<updater::UpdateInfo> read(std::string_view body, bool require_https, bool& failed) {
  try {
    return updater::read_update_manifest(body, kCurrentVersion, require_https);
  } catch (const updater::UpdateError&) {
    failed = true;
    return std::nullopt;
  }
}

void manifest(std::string_view body) {
  bool strict_failed = false, lax_failed = false;
  const std::optional<updater::UpdateInfo> strict = read(body, true, strict_failed);
  const std::optional<updater::UpdateInfo> lax = read(body, false, lax_failed);
  if (!strict_failed) {
    check(!lax_failed && strict.has_value() == lax.has_value());
    if (strict) {
      check(strict->url.starts_with("https://"));
      check(strict->url == lax->url && strict->signature == lax->signature && strict->version == lax->version);
    }
  }
  const std::optional<updater::UpdateInfo>& found = lax_failed ? strict : lax;
  if (!found) return;
  check(updater::is_newer_version(found->version, kCurrentVersion));
  check(!updater::is_newer_version(kCurrentVersion, found->version));
  check(!found->version.starts_with('v'));
  signature_file(found->signature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case '0':
      manifest(body);
      break;
    case '1':
      (void)updater::parse_minisign_public_key(body);
      break;
    case '2':
      signature_file(body);
      break;
    default:
      break;
  }
  return 0;
}
