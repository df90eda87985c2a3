// The message files a module opens, and which one is selected.
#include "wgserver/host/messages.h"

#include <algorithm>
#include <utility>

namespace wg {

// A failed load returns before anything is stored, so the earlier selection stands.
HostMessageFile* MessageFiles::open(const std::filesystem::path& path, std::string& error) {
    std::optional<MessageFile> loaded = MessageFile::load(path, error);
    if (!loaded) return nullptr;
    // Each file sits behind its own pointer, so handles already given out keep their address when
    // the vector grows.
    files_.push_back(std::make_unique<HostMessageFile>(HostMessageFile{std::move(*loaded), true}));
    selected_ = files_.back().get();
    return selected_;
}

bool MessageFiles::known(const HostMessageFile* file) const {
    // Compares addresses without reading through `file`, so callers can test an unknown handle
    // before they look at its `open` flag.
    return std::any_of(files_.begin(), files_.end(), [file](const auto& f) { return f.get() == file; });
}

bool MessageFiles::select(HostMessageFile* file) {
    if (file == nullptr || !known(file) || !file->open) return false;
    selected_ = file;
    return true;
}

bool MessageFiles::close(HostMessageFile* file) {
    if (file == nullptr || !known(file) || !file->open) return false;
    file->open = false;
    // No earlier file is selected again in its place.
    if (selected_ == file) selected_ = nullptr;
    return true;
}

}  // namespace wg
