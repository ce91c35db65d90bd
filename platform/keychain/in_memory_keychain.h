#pragma once

// Items held in this process, with failures that tests switch on.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keychain/keychain.h"

namespace quorvel::platform::keychain {

class InMemoryKeychain final : public Keychain {
 public:
  ReadResult read(std::string_view account) override;
  int write(std::string_view account, std::string_view data) override;
  int remove(std::string_view account) override;

  // Every later call of that kind answers `status` without touching the items; none: normal.
  void fail_reads(std::optional<int> status);
  void fail_writes(std::optional<int> status);
  void fail_removes(std::optional<int> status);

  std::map<std::string, std::string> items() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> items_;
  std::optional<int> read_failure_;
  std::optional<int> write_failure_;
  std::optional<int> remove_failure_;
};

}  // namespace quorvel::platform::keychain
