#include "managers/model/download/archive_unpack.h"

#include <memory>
#include <string_view>

#include <archive.h>
#include <archive_entry.h>

#include "managers/model/model_log.h"

namespace quorvel::managers {
namespace {

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string error_of(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr ? std::string(text) : std::string(fallback);
}

// The entry's path with "./" parts dropped, or nullopt when it is absolute, empty or uses "..".
std::optional<std::filesystem::path> contained_path(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::filesystem::path out;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> copy_data(archive* in, archive* out) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int status = archive_read_data_block(in, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return std::nullopt;
    if (status < ARCHIVE_WARN) return error_of(in, "read error");
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) return error_of(out, "write error");
  }
}

}  // namespace

std::optional<std::string> unpack_tar_gz(const std::filesystem::path& archive_path,
                                         const std::filesystem::path& target) {
  ReadArchive in(archive_read_new(), &archive_read_free);
  WriteArchive out(archive_write_disk_new(), &archive_write_free);
  if (!in || !out) return "out of memory";
  // Links in the target's own path (a home folder on another disk) are the user's: the entries
  // are written below the resolved folder, so only a link inside it counts as one to refuse.
  std::error_code resolve_error;
  const std::filesystem::path root = std::filesystem::weakly_canonical(target, resolve_error);
  if (resolve_error) return resolve_error.message();
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Our own path check comes first; these keep libarchive from following a link or ".." as well.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 65536) != ARCHIVE_OK) {
    return error_of(in.get(), "cannot open archive");
  }
  bool checked_filter = false;
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(in.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return error_of(in.get(), "invalid archive");
    if (!checked_filter) {
      if (archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP) return "archive is not gzip-compressed";
      checked_filter = true;
    }
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    const auto relative = contained_path(name);
    if (!relative) {
      if (name == "." || name == "./") continue;  // the archive's own top folder
      return "entry '" + name + "' lies outside the target folder";
    }
    const auto type = archive_entry_filetype(entry);
    const bool hardlink = archive_entry_hardlink(entry) != nullptr;
    if ((type != AE_IFDIR && type != AE_IFREG) || hardlink) {
      kModelLog.warn("Skipping archive entry '{}': only folders and regular files are unpacked", name);
      continue;
    }
    const std::string destination = (root / *relative).string();
    archive_entry_set_pathname(entry, destination.c_str());
    const auto mode = archive_entry_perm(entry);
    archive_entry_set_perm(entry, type == AE_IFDIR || (mode & 0111) != 0 ? 0755 : 0644);
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return error_of(out.get(), "cannot create entry");
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      if (auto error = copy_data(in.get(), out.get())) return error;
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return error_of(out.get(), "cannot finish entry");
  }
  if (!checked_filter && archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP) {
    return "archive is not gzip-compressed";
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return error_of(out.get(), "cannot finish writing");
  return std::nullopt;
}

}  // namespace quorvel::managers
