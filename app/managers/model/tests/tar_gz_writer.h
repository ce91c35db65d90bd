#pragma once

// Writes gzip-compressed tar archives for the extraction tests, hostile entries included
// (absolute names, "..", links), through libarchive's writer.

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::managers::testing {

struct TarEntry {
  enum class Kind { File, Folder, Symlink };
  Kind kind = Kind::File;
  std::string name;
  std::string content;  // a file's bytes, or a link's target
};

inline TarEntry tar_file(std::string name, std::string content) {
  return {TarEntry::Kind::File, std::move(name), std::move(content)};
}
inline TarEntry tar_folder(std::string name) { return {TarEntry::Kind::Folder, std::move(name), ""}; }
inline TarEntry tar_symlink(std::string name, std::string target) {
  return {TarEntry::Kind::Symlink, std::move(name), std::move(target)};
}

inline void write_tar_gz(const std::filesystem::path& path, const std::vector<TarEntry>& entries) {
  archive* out = archive_write_new();
  archive_write_add_filter_gzip(out);
  archive_write_set_format_pax_restricted(out);
  archive_write_open_filename(out, path.c_str());
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    switch (e.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
    }
    archive_write_header(out, entry);
    if (e.kind == TarEntry::Kind::File) archive_write_data(out, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
}

}  // namespace quorvel::managers::testing
