// A cursor over the command line for the settings parsers (the live server's,
// the web endpoint's, the demo's): an option's value and an option's number
// within a range, with errors that name the option.
#include "wgserver/live/arguments.h"

#include "wgserver/text/ascii.h"

namespace wg::live {

const std::string* Arguments::value(std::string& error) {
    if (!more()) {
        error = *option_ + ": a value must follow";
        return nullptr;
    }
    return &args_[next_++];
}

std::optional<unsigned long long> Arguments::number(unsigned long long lo, unsigned long long hi, std::string& error,
                                                    std::string_view what) {
    const std::string* v = value(error);
    if (!v) return std::nullopt;
    std::optional<unsigned long long> n = parse_decimal(*v, lo, hi);
    if (!n)
        error = *option_ + ": '" + *v + "' is not " + std::string(what) + " from " + std::to_string(lo) + " to " +
                std::to_string(hi);
    return n;
}

}  // namespace wg::live
