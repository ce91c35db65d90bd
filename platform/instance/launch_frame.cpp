#include "instance/launch_frame.h"

#include <algorithm>
#include <utility>

namespace quorvel::instance {

namespace {

constexpr std::string_view kMagic = "QVL1";

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool get_u32(std::string_view bytes, std::size_t& at, std::uint32_t& value) {
  if (bytes.size() - at < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  at += 4;
  return true;
}

}  // namespace

std::string encode_launch(const Launch& launch) {
  std::string out(kMagic);
  put_u32(out, static_cast<std::uint32_t>(launch.args.size()));
  for (const auto& arg : launch.args) {
    put_u32(out, static_cast<std::uint32_t>(arg.size()));
    out += arg;
  }
  put_u32(out, static_cast<std::uint32_t>(launch.working_dir.size()));
  out += launch.working_dir;
  return out;
}

DecodedFrame decode_launch(std::string_view bytes, std::size_t max_bytes) {
  DecodedFrame frame;
  auto invalid = [&](std::string error) {
    frame.state = FrameState::Invalid;
    frame.error = std::move(error);
    return frame;
  };
  if (bytes.size() > max_bytes) return invalid("the message is longer than " + std::to_string(max_bytes) + " bytes");
  if (bytes.substr(0, std::min(bytes.size(), kMagic.size())) != kMagic.substr(0, std::min(bytes.size(), kMagic.size()))) {
    return invalid("the message does not start with the launch marker");
  }
  if (bytes.size() < kMagic.size()) return frame;
  std::size_t at = kMagic.size();
  std::uint32_t count = 0;
  if (!get_u32(bytes, at, count)) return frame;
  // Each argument takes at least its length field.
  if (count > max_bytes / 4) return invalid("the message announces " + std::to_string(count) + " arguments");
  auto read_text = [&](std::string& text) -> std::optional<bool> {
    std::uint32_t length = 0;
    if (!get_u32(bytes, at, length)) return false;
    if (length > max_bytes) return std::nullopt;
    if (bytes.size() - at < length) return false;
    text.assign(bytes.substr(at, length));
    at += length;
    return true;
  };
  for (std::uint32_t i = 0; i <= count; ++i) {
    std::string text;
    auto read = read_text(text);
    if (!read) return invalid("a field is longer than " + std::to_string(max_bytes) + " bytes");
    if (!*read) return frame;
    if (i < count) {
      frame.launch.args.push_back(std::move(text));
    } else {
      frame.launch.working_dir = std::move(text);
    }
  }
  if (at != bytes.size()) return invalid("bytes follow the message");
  frame.state = FrameState::Complete;
  return frame;
}

}  // namespace quorvel::instance
