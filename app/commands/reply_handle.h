#pragma once

// The reply to one page call. It is answered once: later sends are ignored, and a handle that is
// dropped unanswered (a task destroyed at shutdown) answers with an error, so a page's call never
// waits forever.

#include <memory>
#include <string>

#include "core/command_registry.h"

namespace quorvel::commands {

// "Command {name} ended without a reply"
std::string no_reply_text(std::string_view command);

class ReplyHandle {
 public:
  ReplyHandle(std::string command, core::CommandRegistry::Reply reply);
  ReplyHandle(ReplyHandle&& other) noexcept;
  ReplyHandle& operator=(ReplyHandle&&) = delete;
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle();

  // Only the first send reaches the caller.
  void send(core::CommandOutcome outcome);
  bool sent() const noexcept { return !reply_; }

 private:
  std::string command_;
  core::CommandRegistry::Reply reply_;
};

}  // namespace quorvel::commands
