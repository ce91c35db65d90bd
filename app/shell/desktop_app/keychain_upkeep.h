#pragma once

// The desktop's keychain kept off the main loop and out of the dictation's way: every secret that
// a dictation or a page asks for is read once in the background, the settings' key calls made
// on the main loop run on the blocking pool, and a change of the Secret Service (unlocked or
// locked, an item changed, the service came or went) makes the answers be read again.

#include <memory>

#include "core/app_handle.h"
#include "platform/keychain/caching_keychain.h"
#include "platform/keychain/secret_service_keychain.h"

namespace quorvel::shell::desktop_app {

struct DesktopKeychain {
  std::shared_ptr<platform::keychain::SecretServiceKeychain> service;
  std::shared_ptr<platform::keychain::CachingKeychain> cache;  // over `service`; the app's Keychain
};

// Registers the keychain (the cache) and the settings store whose keys it holds, and starts
// reading the secrets in the background. Called on the main thread before the main loop runs.
void manage_desktop_keychain(const core::AppHandle& app, DesktopKeychain keychain);

// Watches the Secret Service from the main loop; called on it.
void watch_desktop_keychain(const core::AppHandle& app);

}  // namespace quorvel::shell::desktop_app
