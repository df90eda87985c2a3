// Writing files whole: every byte or a failure, and replacement by rename so
// that a reader sees the old file or the new one, never half of either.
#include "wgserver/text/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace wg {

namespace {

// Replaces a file by filling a temporary sibling and renaming it over the target, reporting errors
// as text. The sibling lies in the target's own folder because rename() cannot cross file systems;
// a bare name such as "a.txt" has an empty parent, which becomes ".". The order matters: the data
// is fsynced before the rename, so the target's name is not moved to unsynced contents, and the
// folder is synced last.
std::filesystem::path parent_dir(const std::filesystem::path& file) {
    std::filesystem::path dir = file.parent_path();
    return dir.empty() ? std::filesystem::path(".") : dir;
}

}  // namespace

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so without this the caller would report a stale cause.
            if (n == 0) errno = EIO;
            return false;
        }
        // After a short write, 4 bytes of 10 say, the next round offers the remaining 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool sync_directory(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool replace_file(const std::filesystem::path& target, std::string_view data, std::string& error) {
    std::string tmpl = (parent_dir(target) / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        error = "cannot create a temporary file beside " + target.string() + ": " + std::strerror(errno);
        return false;
    }
    auto fail = [&](const std::string& what, bool close_fd) {
        // Saved first, since close() and unlink() may overwrite errno.
        int err = errno;
        if (close_fd) ::close(fd);
        ::unlink(tmpl.c_str());
        error = what + " " + tmpl + ": " + std::strerror(err);
        return false;
    };
    if (::fchmod(fd, 0600) != 0) return fail("cannot set mode 0600 on", true);
    if (!write_all(fd, data)) return fail("cannot write", true);
    if (::fsync(fd) != 0) return fail("cannot fsync", true);
    if (::close(fd) != 0) return fail("cannot close", false);
    if (::rename(tmpl.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        error = "cannot rename " + tmpl + " to " + target.string() + ": " + std::strerror(err);
        return false;
    }
    sync_directory(parent_dir(target));  // best effort: the rename is done either way
    return true;
}

}  // namespace wg
