/*
 * Builds the header byte by byte, independent of the machine's byte order, and writes samples
 * behind it. The header goes out first, then the frames, and it may be patched at the end; nothing
 * is remembered between calls, so rate and channels must match each time.
 */
#include "common/wav.h"

#include <algorithm>
#include <bit>

namespace {

// Drops all but the low 16 bits, which lets put32 pass its value unmasked: 0x00010002 is stored as
// 02 00 01 00.
void put16(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

} // namespace

// Rounds down to whole frames: stereo gives 4294967259 / 4 = 1073741814. channels is a divisor, so
// it must not be zero.
std::uint32_t wav_max_frames(int channels) {
    // The RIFF size counts 36 header bytes besides the data.
    return (0xFFFFFFFFu - 36u) / (2u * static_cast<std::uint32_t>(channels));
}

std::array<unsigned char, wav_header_size> wav_header(int rate, int channels,
                                                      std::uint32_t frames) {
    const std::uint32_t block = 2u * static_cast<std::uint32_t>(channels);
    // Capping the frames first keeps the product within 32 bits, so too long a recording gets the
    // largest size that fits, not a wrapped one.
    const std::uint32_t data = std::min(frames, wav_max_frames(channels)) * block;
    std::array<unsigned char, wav_header_size> h{};
    std::copy_n("RIFF", 4, h.begin());
    put32(&h[4], 36 + data);
    std::copy_n("WAVEfmt ", 8, h.begin() + 8);
    put32(&h[16], 16);
    put16(&h[20], 1); // PCM
    put16(&h[22], static_cast<std::uint32_t>(channels));
    put32(&h[24], static_cast<std::uint32_t>(rate));
    put32(&h[28], static_cast<std::uint32_t>(rate) * block);
    put16(&h[32], block);
    put16(&h[34], 16);
    std::copy_n("data", 4, h.begin() + 36);
    put32(&h[40], data);
    return h;
}

bool wav_write_header(std::FILE* out, int rate, int channels, std::uint32_t frames) {
    const auto h = wav_header(rate, channels, frames);
    return std::fwrite(h.data(), 1, h.size(), out) == h.size();
}

bool wav_write_frames(std::FILE* out, const std::int16_t* samples, std::size_t frames,
                      int channels) {
    const std::size_t count = frames * static_cast<std::size_t>(channels);
    if constexpr (std::endian::native == std::endian::little) {
        return std::fwrite(samples, sizeof *samples, count, out) == count;
    } else {
        unsigned char chunk[4096];
        std::size_t done = 0;
        while (done < count) {
            // The buffer takes 2048 samples, so 5000 go out as 2048, 2048 and 904.
            const std::size_t n = std::min(count - done, sizeof chunk / 2);
            for (std::size_t i = 0; i < n; ++i)
                put16(chunk + 2 * i, static_cast<std::uint16_t>(samples[done + i]));
            if (std::fwrite(chunk, 2, n, out) != n) return false;
            done += n;
        }
        return true;
    }
}

bool wav_patch_length(std::FILE* out, int rate, int channels, std::uint32_t frames) {
    if (std::fseek(out, 0, SEEK_SET) != 0) return false;
    const bool ok = wav_write_header(out, rate, channels, frames);
    // The seek is tested first so that the position returns to the end even after a failed header
    // write.
    return std::fseek(out, 0, SEEK_END) == 0 && ok;
}
