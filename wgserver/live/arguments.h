// A cursor over the command line for the settings parsers (the live server's,
// the web endpoint's, the demo's): an option's value and an option's number
// within a range, with errors that name the option.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wg::live {

class Arguments {
public:
    explicit Arguments(const std::vector<std::string>& args) : args_(args) {}

    bool more() const { return next_ < args_.size(); }
    // The next argument, which becomes the option the calls below name.
    const std::string& take() {
        option_ = &args_[next_++];
        return *option_;
    }

    // The option taken last.
    const std::string& option() const { return *option_; }
    // The value after the option, or nullptr with `error` "OPTION: a value must follow".
    const std::string* value(std::string& error);
    // The value as a whole decimal number from lo to hi, or nothing with
    // `error` "OPTION: 'VALUE' is not WHAT from LO to HI".
    std::optional<unsigned long long> number(unsigned long long lo, unsigned long long hi, std::string& error,
                                             std::string_view what = "a number");

private:
    const std::vector<std::string>& args_;
    std::size_t next_ = 0;
    const std::string* option_ = nullptr;
};

}  // namespace wg::live
