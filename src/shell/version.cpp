/*
 * Prints a program's version with the size and checksum of the song file, read afresh on each
 * call. The checksum takes the file block by block through a table built at compile time, then the
 * file's length, and is complemented last.
 */
#include "shell/version.h"

#include <array>

#include "gfx/data_path.h"

#if !defined(ZARIMO_VERSION)
#define ZARIMO_VERSION "unknown"
#endif

const char* const zarimo_version = ZARIMO_VERSION;

namespace {

// CRC-32 with the polynomial 0x04C11DB7, most significant bit first, as cksum computes it.
constexpr std::array<std::uint32_t, 256> cksum_table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        // The byte starts in the top eight bits, so eight shifts push it out: for i = 1 the eighth
        // drops the set bit and leaves 0x04C11DB7.
        std::uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}();

std::uint32_t cksum_byte(std::uint32_t crc, unsigned char b) {
    return (crc << 8) ^ cksum_table[((crc >> 24) ^ b) & 0xFF];
}

} // namespace

bool version_cksum(const char* path, std::uint32_t& sum, std::uint64_t& bytes) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::uint32_t crc = 0;
    bytes = 0;
    unsigned char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        for (std::size_t i = 0; i < n; ++i) crc = cksum_byte(crc, buf[i]);
        bytes += n;
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must
    // be asked before fclose.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) return false;
    // The length follows the data, least significant byte first, only as many bytes as it has.
    for (std::uint64_t len = bytes; len; len >>= 8)
        crc = cksum_byte(crc, static_cast<unsigned char>(len & 0xFF));
    // An empty file feeds no bytes, not even a length, so its sum is 4294967295.
    sum = ~crc;
    return true;
}

int version_print(const char* program, std::FILE* out) {
    std::fprintf(out, "%s %s\n", program, zarimo_version);
    const char* song = data_path("data/zari.mod");
    std::uint32_t sum = 0;
    std::uint64_t bytes = 0;
    if (version_cksum(song, sum, bytes))
        std::fprintf(out, "song %s: %llu bytes, cksum %lu\n", song,
                     static_cast<unsigned long long>(bytes), static_cast<unsigned long>(sum));
    else
        std::fprintf(out, "song %s: not found\n", song);
    return 0;
}
