// Feeds arbitrary bytes to the two readers of what other processes send the application: the
// pages' envelope texts and a later launch's frames. The first byte picks the reader.
// A page's invoke must be answerable: the reply to its id reads back as JSON with that id. A
// complete launch frame must be exactly what encode_launch writes for it, and every shorter
// part of it must still ask for more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "core/command_registry.h"
#include "core/json.h"
#include "instance/launch_frame.h"
#include "ipc/page_envelope.h"

namespace {

constexpr std::size_t kMaxLaunchBytes = 64 * 1024;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_reply(std::uint64_t id, const std::string& error) {
  const std::string text = quorvel::ipc::reply_text(id, quorvel::core::CommandOutcome::failure(error));
  const quorvel::core::json::Value reply = quorvel::core::json::parse(text);
  const quorvel::core::json::Value* read_id = reply.find("id");
  check(read_id != nullptr && read_id->as_unsigned() == id);
}

void page_text(std::string_view text) {
  const quorvel::ipc::ParsedPageText parsed = quorvel::ipc::parse_page_text(text);
  if (const auto* invoke = std::get_if<quorvel::ipc::PageInvoke>(&parsed))
    check_reply(invoke->id, invoke->command);
  if (const auto* bad = std::get_if<quorvel::ipc::BadInvoke>(&parsed)) check_reply(bad->id, bad->error);
}

void launch_frame(std::string_view bytes) {
  namespace instance = quorvel::instance;
  const instance::DecodedFrame frame = instance::decode_launch(bytes, kMaxLaunchBytes);
  if (frame.state == instance::FrameState::Invalid) check(!frame.error.empty());
  if (frame.state != instance::FrameState::Complete) return;
  check(instance::encode_launch(frame.launch) == bytes);
  for (std::size_t cut : {std::size_t{0}, bytes.size() / 2, bytes.size() - 1})
    check(instance::decode_launch(bytes.substr(0, cut), kMaxLaunchBytes).state ==
          instance::FrameState::NeedMore);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    launch_frame(rest);
  } else {
    page_text(rest);
  }
  return 0;
}
