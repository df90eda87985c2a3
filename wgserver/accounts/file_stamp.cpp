// What tells one version of a file from the next: device, inode, size and
// modification time, so that a rename over the file and a write in place
// are both noticed.
#include "wgserver/accounts/file_stamp.h"

namespace wg {

FileStamp stamp_of(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return stamp_of(st);
}

}  // namespace wg
