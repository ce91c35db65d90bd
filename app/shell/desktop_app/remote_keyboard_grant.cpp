#include "shell/desktop_app/remote_keyboard_grant.h"

#include "platform/keychain/keychain.h"
#include "shell/desktop_app/desktop_app_log.h"

namespace quorvel::shell::desktop_app {

platform::wayland::portal::RemoteKeyboardGrantStore keychain_remote_keyboard_grants(const core::AppHandle& app) {
  namespace keychain = platform::keychain;
  return {
      .load =
          [app] {
            const auto store = app.try_state<keychain::Keychain>();
            if (!store) return std::string();
            auto read = store->read(kRemoteKeyboardGrantAccount);
            if (read.status == keychain::kSuccess) return std::move(read.data);
            if (read.status != keychain::kItemNotFound)
              kAppLog.warn("The remote keyboard's permission could not be read from the keychain ({})", read.status);
            return std::string();
          },
      .save =
          [app](const std::string& token) {
            const auto store = app.try_state<keychain::Keychain>();
            const int status = store ? store->write(kRemoteKeyboardGrantAccount, token) : keychain::kNotAvailable;
            if (status != keychain::kSuccess)
              kAppLog.warn("The remote keyboard's permission is not kept for the next start: keychain status {}",
                           status);
          },
  };
}

}  // namespace quorvel::shell::desktop_app
