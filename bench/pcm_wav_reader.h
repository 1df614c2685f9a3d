#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/little_endian.h"

// Just enough of a WAV reader for the quality benchmark: 16-bit PCM in any
// channel count, its chunks walked to "fmt " and "data" so that files with
// other chunks in between read too. Anything else is refused with a reason.
struct PcmWav {
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::vector<std::int16_t> samples;  // interleaved by frame
};

inline std::optional<PcmWav> ReadPcmWav(const std::string& path, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot open it";
        return std::nullopt;
    }
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
    auto tag = [&](std::size_t at, const char* name) {
        return file.size() >= at + 4 &&
               std::equal(name, name + 4, file.begin() + std::ptrdiff_t(at));
    };
    if (!tag(0, "RIFF") || !tag(8, "WAVE")) {
        why = "not a RIFF WAVE file";
        return std::nullopt;
    }
    PcmWav wav;
    bool haveFormat = false;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint32_t size = le::Load32(&file[at + 4]);
        const std::size_t body = at + 8,
                          available = std::min<std::size_t>(size, file.size() - body);
        if (tag(at, "fmt ") && available >= 16) {
            const std::uint16_t format = le::Load16(&file[body]);
            const std::uint16_t bits = le::Load16(&file[body + 14]);
            // 0xFFFE: the extensible record, whose sub-format we take on trust.
            if ((format != 1 && format != 0xFFFE) || bits != 16) {
                why = "not 16-bit PCM";
                return std::nullopt;
            }
            wav.channels = le::Load16(&file[body + 2]);
            wav.rate = le::Load32(&file[body + 4]);
            haveFormat = wav.channels > 0;
        } else if (tag(at, "data") && haveFormat) {
            const std::size_t frames = available / (2 * std::size_t{wav.channels});
            wav.samples.resize(frames * wav.channels);
            for (std::size_t i = 0; i < wav.samples.size(); ++i)
                wav.samples[i] = static_cast<std::int16_t>(le::Load16(&file[body + 2 * i]));
            return wav;
        }
        at = body + size + (size & 1);
    }
    why = haveFormat ? "no data chunk" : "no 16-bit PCM format chunk";
    return std::nullopt;
}
