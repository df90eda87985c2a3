// What tells one version of a file from the next: device, inode, size and
// modification time, so that a rename over the file and a write in place
// are both noticed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace wg {

struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const struct stat& st);
// The file's stamp now; nothing, with errno set, when it cannot be stat'ed.
std::optional<FileStamp> stamp_of(const std::filesystem::path& file);

}  // namespace wg
