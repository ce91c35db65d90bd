#pragma once

// The credential store of the platform as a few primitives on items named by an account text
// within one service, each answering with a keychain status code: 0 for success, negative
// codes for failures. The Linux implementation uses the Secret Service; tests use the
// in-memory one.

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform::keychain {

inline constexpr int kSuccess = 0;
inline constexpr int kItemNotFound = -25300;
inline constexpr int kDuplicateItem = -25299;
inline constexpr int kBadParameter = -50;
inline constexpr int kNotAvailable = -25291;           // no credential store answers
inline constexpr int kInteractionNotAllowed = -25308;  // the store is locked
inline constexpr int kInternalComponent = -2070;       // any other failure of the store

struct ReadResult {
  int status = kItemNotFound;
  std::string data;  // the item's bytes when status is kSuccess
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  virtual ReadResult read(std::string_view account) = 0;
  // Creates the item or replaces its data.
  virtual int write(std::string_view account, std::string_view data) = 0;
  // kItemNotFound when there was no such item.
  virtual int remove(std::string_view account) = 0;
  // Why no credential store can hold items now (every operation answers kNotAvailable), or none.
  virtual std::optional<std::string> unavailable_reason() = 0;
};

}  // namespace quorvel::platform::keychain
