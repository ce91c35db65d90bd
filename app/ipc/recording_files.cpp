#include "ipc/recording_files.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

#include "context/scope.h"

namespace quorvel::ipc {

namespace {

// The first and last byte of a "bytes=first-[last]" range within `size` bytes; none for any
// other range.
std::optional<std::pair<std::size_t, std::size_t>> byte_range(std::string_view range, std::size_t size) {
  if (!range.starts_with("bytes=") || size == 0) return std::nullopt;
  range.remove_prefix(6);
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  std::size_t first = 0, last = size - 1;
  const auto number = [](std::string_view text, std::size_t& out) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
  };
  if (!number(range.substr(0, dash), first)) return std::nullopt;
  if (dash + 1 < range.size() && !number(range.substr(dash + 1), last)) return std::nullopt;
  if (first >= size || last < first) return std::nullopt;
  return std::pair{first, std::min(last, size - 1)};
}

}  // namespace

std::optional<PageFile> recording_file(const std::filesystem::path& data_dir, std::string_view path) {
  const std::filesystem::path file{std::string(path)};
  if (!context::local_file_protocol_scope(data_dir).allows(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const bool wav = file.extension() == ".wav";
  return PageFile{wav ? "audio/wav" : "application/octet-stream", std::move(body)};
}

FileReply file_reply(std::optional<PageFile> file, std::string_view range) {
  if (!file) return {404, "text/plain", "not found", {}};
  FileReply reply{200, std::move(file->content_type), std::move(file->body), {{"Accept-Ranges", "bytes"}}};
  // Media elements seek by asking for the bytes from a position on.
  if (auto part = byte_range(range, reply.body.size())) {
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(part->first) + "-" +
                                                    std::to_string(part->second) + "/" +
                                                    std::to_string(reply.body.size()));
    reply.status = 206;
    reply.body = reply.body.substr(part->first, part->second - part->first + 1);
  }
  return reply;
}

}  // namespace quorvel::ipc
