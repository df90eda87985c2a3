// The message files a module opens, and which one is selected.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gavry/host/host.h"
#include "wgserver/text/message_file.h"

// An open message file, as modules hold it (opaque to them). Never freed
// before the host ends: option texts handed out from it stay valid.
struct HostMessageFile {
    wg::MessageFile file;
    bool open = true;
};

namespace wg {

class MessageFiles {
public:
    // Loads and selects the file; nullptr with `error` set ("FILE:LINE: what"
    // or "FILE: cannot open: reason") on failure.
    HostMessageFile* open(const std::filesystem::path& path, std::string& error);
    // False (nothing changes) for a handle the host did not give out or closed.
    bool select(HostMessageFile* file);
    bool close(HostMessageFile* file);
    // The selected open file, or nullptr.
    HostMessageFile* selected() const { return selected_; }

private:
    bool known(const HostMessageFile* file) const;

    std::vector<std::unique_ptr<HostMessageFile>> files_;
    HostMessageFile* selected_ = nullptr;
};

}  // namespace wg
