#pragma once

// The recordings the pages may play, for every route that serves local files to them (the
// webviews' "asset" scheme, the loopback bridge's file route): only a file that the local-file
// protocol's scope allows (the data folder's recordings), read whole, and the reply to a request
// for it with the byte range a media element asks for.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/loopback_bridge.h"

namespace quorvel::ipc {

std::optional<PageFile> recording_file(const std::filesystem::path& data_dir, std::string_view path);

struct FileReply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// 404 without a file; 206 with the bytes of a "bytes=first-[last]" `range` within the file;
// otherwise 200 with the whole file (a range that cannot be met gets the whole file too).
FileReply file_reply(std::optional<PageFile> file, std::string_view range);

}  // namespace quorvel::ipc
