#pragma once

// Items held in this process, with failures that tests switch on.

#include <cstddef>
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
  // A reason while reads are switched to kNotAvailable, none otherwise.
  std::optional<std::string> unavailable_reason() override;

  // Every later call of that kind answers `status` without touching the items; none: normal.
  void fail_reads(std::optional<int> status);
  void fail_writes(std::optional<int> status);
  void fail_removes(std::optional<int> status);

  std::map<std::string, std::string> items() const;
  // Number of read() calls so far, failed ones included.
  std::size_t reads() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> items_;
  std::size_t reads_ = 0;
  std::optional<int> read_failure_;
  std::optional<int> write_failure_;
  std::optional<int> remove_failure_;
};

}  // namespace quorvel::platform::keychain
