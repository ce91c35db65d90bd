#pragma once

// Digests of whole files, read in one pass with a 64 KiB buffer, as lower-case hexadecimal.

#include <filesystem>
#include <string>
#include <system_error>

namespace quorvel::managers {

// SHA-256 of the file's bytes; empty with `error` set when it cannot be read.
std::string sha256_file_hex(const std::filesystem::path& path, std::error_code& error);

// SHA-1 of "blob <size>\0" and the bytes: the object id a git repository gives the file.
std::string git_blob_sha1_hex(const std::filesystem::path& path, std::error_code& error);

}  // namespace quorvel::managers
