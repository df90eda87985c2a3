// Script mode's front end: every event a transcript line on standard output,
// "@SECOND", then tab-separated, escaped fields.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "wgserver/host/clock.h"
#include "wgserver/host/frontend.h"

namespace wg {

// A transcript field: \r, \n, \t and \\ as such, every other byte below 0x20
// or above 0x7E as \xHH (two upper-case hex digits).
std::string escape_field(std::string_view text);

class Transcript final : public Frontend {
public:
    Transcript(const Clock& clock, std::FILE* out) : clock_(clock), out_(out) {}

    // One line: "@T", then each field escaped, separated by tabs.
    void line(std::initializer_list<std::string_view> fields);

    void text(int16_t channel, std::string_view text) override;
    void client(int16_t channel, std::string_view app, std::string_view kind, std::string_view recipient,
                std::string_view text) override;
    void client_reply(int16_t channel) override;
    void chat(int16_t channel, std::string_view typed, std::string_view line) override;
    void csapp(std::string_view app, int16_t channel, std::string_view kind, std::string_view text) override;
    void console(std::string_view title, std::string_view text) override;
    void mail(std::string_view winner, std::string_view contact, std::string_view subject,
              std::string_view body) override;
    void fatal(std::string_view text) override;
    void menu(int16_t channel, std::string_view line) override;
    void flush() override;

    // Answers of the script's own commands.
    void pending(std::size_t count);
    void file(std::string_view name, std::string_view content);
    void no_file(std::string_view name);

private:
    const Clock& clock_;
    std::FILE* out_;
};

}  // namespace wg
