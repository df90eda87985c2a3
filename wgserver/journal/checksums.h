// The journal's checksums: CRC-32C over each entry's frame, SHA-256 over the
// files the module read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wg::journal {

// CRC-32C (Castagnoli), continuing from `crc` (0 to begin).
uint32_t crc32c(std::string_view bytes, uint32_t crc = 0);

// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// The SHA-256 of a file's content; nothing when it cannot be read.
std::optional<std::string> file_sha256(const std::filesystem::path& file);

}  // namespace wg::journal
