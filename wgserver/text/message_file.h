// Message files: numbered options and message texts, as sysops write them.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wg {

struct MessageEntry {
    enum class Kind { YesNo, Number, Character, Text };
    int number = 0;
    std::string name;
    Kind kind = Kind::Text;
    bool yes = false;             // YesNo
    long value = 0;               // Number
    unsigned char character = 0;  // Character
    std::string text;             // Text, escapes decoded, continuation lines joined
    int line = 0;                 // line of the file where the entry starts
};

class MessageFile {
public:
    // Parses a whole file. On an error returns nothing and sets `error` to one
    // line "FILE:LINE: what is wrong" (FILE is `file_name`).
    static std::optional<MessageFile> parse(std::string_view content, std::string_view file_name, std::string& error);
    // Reads and parses; a file that cannot be read is an error "FILE: cannot open: reason".
    static std::optional<MessageFile> load(const std::filesystem::path& path, std::string& error);

    const MessageEntry* find(int number) const;
    const std::string& file_name() const { return file_name_; }
    const std::map<int, MessageEntry>& entries() const { return entries_; }

private:
    std::string file_name_;
    std::map<int, MessageEntry> entries_;
};

}  // namespace wg
