#include "commands/reply_handle.h"

#include <utility>

#include "core/log.h"

namespace quorvel::commands {

namespace {
constexpr core::log::Logger logger{"quorvel_lib::commands"};
}  // namespace

std::string no_reply_text(std::string_view command) {
  return "Command " + std::string(command) + " ended without a reply";
}

ReplyHandle::ReplyHandle(std::string command, core::CommandRegistry::Reply reply)
    : command_(std::move(command)), reply_(std::move(reply)) {}

ReplyHandle::ReplyHandle(ReplyHandle&& other) noexcept
    : command_(std::move(other.command_)), reply_(std::exchange(other.reply_, nullptr)) {}

ReplyHandle::~ReplyHandle() {
  if (!reply_) return;
  logger.warn("command {} ended without a reply", command_);
  try {
    send(core::CommandOutcome::failure(no_reply_text(command_)));
  } catch (const std::exception& e) {
    logger.error("reply of command {} failed: {}", command_, e.what());
  }
}

void ReplyHandle::send(core::CommandOutcome outcome) {
  core::CommandRegistry::Reply reply = std::exchange(reply_, nullptr);
  if (reply) reply(std::move(outcome));
}

}  // namespace quorvel::commands
