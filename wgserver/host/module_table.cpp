// The module table: registration, look-up by name, description files, the
// channel hooks, and loading the module library.
#include "wgserver/host/host_core.h"
#include "wgserver/text/ascii.h"
#include "wgserver/text/fixed_field.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "wgserver/text/mdf.h"

namespace wg {

namespace {

constexpr const char* MODULE_ENTRY = "_INIT__GAVRY";
using ModuleEntry = void (*)();

std::string dl_error() {
    const char* error = dlerror();
    return error != nullptr ? error : "unknown error";
}

}  // namespace

void set_module_name(ModuleRecord& record, std::string_view name) {
    const std::size_t length = std::min(name.size(), sizeof record.name - 1);
    std::memcpy(record.name, name.data(), length);
    record.name[length] = '\0';
}

int16_t Host::register_module(ModuleRecord* record) {
    if (record == nullptr) {
        warn("host_register_module: no record given");
        return -1;
    }
    if (static_cast<std::size_t>(module_count_) >= MAX_MODULES) {
        warn("host_register_module: the module table is full (" + std::to_string(MAX_MODULES) + " modules)");
        return -1;
    }
    modules_[static_cast<std::size_t>(module_count_)] = record;
    return module_count_++;
}

int16_t Host::find_module(const char* name) const {
    if (name == nullptr) return -1;
    for (int16_t m = 0; m < module_count_; ++m) {
        const ModuleRecord* record = module(m);
        if (record == nullptr) continue;
        const std::string_view record_name = field_text(record->name);
        if (equal_ignoring_case(record_name, name)) return m;
    }
    return -1;
}

const char* Host::mdf_module_name(const char* file) {
    std::string error;
    const std::optional<std::string> name = read_mdf_module_name(file != nullptr ? file : "", error);
    if (!name) config_error(error);
    kept_texts_.push_back(*name);
    return kept_texts_.back().c_str();
}

void Host::add_channel_hook(HostChannelHook hook) {
    if (hook == nullptr) {
        warn("host_add_channel_hook: no routine given");
        return;
    }
    channel_hooks_.push_back(hook);
}

void Host::load_module(const std::filesystem::path& path) {
    dlerror();
    // RTLD_LOCAL: the module's own symbols stay its own; its references to
    // the host operations resolve against the executable's exports.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) config_error("wgserver: cannot load the module " + path.string() + ": " + dl_error());
    dlerror();
    void* entry = dlsym(handle, MODULE_ENTRY);
    if (entry == nullptr) {
        config_error("wgserver: the module " + path.string() + " has no " + MODULE_ENTRY + ": " + dl_error());
    }
    // The library stays loaded for the host's life: its routines sit in the
    // host's tables.
    const auto init = reinterpret_cast<ModuleEntry>(entry);
    const int16_t first = module_count_;
    call_module(-1, [init] { init(); });
    if (module_count_ > first && auction_module_ < 0) auction_module_ = first;
}

std::string Host::module_display_name() const {
    // While its start-up routine runs, a module is the last one registered.
    int16_t number = auction_module_ >= 0 ? auction_module_ : static_cast<int16_t>(module_count_ - 1);
    const ModuleRecord* record = number > TELECONFERENCE_MODULE ? module(number) : nullptr;
    if (!record) return "the module";
    return "\"" + std::string(field_text(record->name)) + "\"";
}

}  // namespace wg
