// Fuzzes the items file reader: the bounded scanner must accept exactly the
// lines the items format "%d,%d,%[^,],%[^\n]s" accepts (with 16-bit numbers)
// and give the same fields, and the piece reader must cut any file into pieces
// of at most 249 characters with CR LF read as one line end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gavry/engine/catalogue.h"

namespace {

void check_scan(const std::string& piece) {
    AuctionItem item{};
    bool contact_cut = false;
    const ScanResult result = scan_item_line(piece, item, contact_cut);

    // The reference: the C library's scan of the same text (up to its first NUL).
    const std::string text(piece.c_str());
    long number = 0;
    long start_bid = 0;
    std::string contact(text.size() + 1, '\0');
    std::string description(text.size() + 1, '\0');
    const int assigned =
        std::sscanf(text.c_str(), "%ld,%ld,%[^,],%[^\n]s", &number, &start_bid, contact.data(), description.data());
    const bool in_range = number >= -32768 && number <= 32767 && start_bid >= -32768 && start_bid <= 32767;

    if (assigned != 4 || !in_range) {
        if (result != ScanResult::Bad) std::abort();
        return;
    }
    if (result != ScanResult::Good) std::abort();
    contact.resize(std::strlen(contact.c_str()));
    description.resize(std::strlen(description.c_str()));
    if (item.number != number || item.start_bid != start_bid) std::abort();
    if (contact_cut != (contact.size() > 79)) std::abort();
    if (contact.substr(0, 79) != item.contact) std::abort();
    if (description != item.description) std::abort();
}

void check_pieces(const uint8_t* data, size_t size) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return;
    std::fwrite(data, 1, size, file);
    std::rewind(file);
    std::string joined;
    char buffer[ITEM_PIECE_MAX + 1];
    std::size_t length;
    while ((length = read_item_piece(file, buffer)) > 0) {
        if (length > ITEM_PIECE_MAX || buffer[length] != '\0') std::abort();
        const std::string piece(buffer, length);
        const std::size_t line_end = piece.find('\n');
        if (line_end != std::string::npos && line_end != length - 1) std::abort();
        joined += piece;
    }
    std::fclose(file);

    std::string expected;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') continue;  // CR LF reads as LF
        expected += static_cast<char>(data[i]);
    }
    if (joined != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::size_t piece_size = size < ITEM_PIECE_MAX ? size : ITEM_PIECE_MAX;
    check_scan(std::string(reinterpret_cast<const char*>(data), piece_size));
    check_pieces(data, size);
    return 0;
}
