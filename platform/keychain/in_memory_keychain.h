#pragma once

// Items held in this process, with failures that tests switch on.

#include <cstddef>
#include <functional>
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

  // Called at the start of every read, write and remove, on the caller's thread, with the
  // operation's name ("read", "write", "remove"), before any lock of this keychain is taken.
  void observe_calls(std::function<void(std::string_view operation)> observer);

  std::map<std::string, std::string> items() const;
  // Number of read() calls so far, failed ones included.
  std::size_t reads() const;

 private:
  void observe(std::string_view operation);

  mutable std::mutex mutex_;
  std::function<void(std::string_view)> observer_;
  std::map<std::string, std::string, std::less<>> items_;
  std::size_t reads_ = 0;
  std::optional<int> read_failure_;
  std::optional<int> write_failure_;
  std::optional<int> remove_failure_;
};

}  // namespace quorvel::platform::keychain
