// korvane-xa-random: writes an XA file of random codes under valid block
// headers, of any size, for tests and benchmarks: good for sizes, speed and odd
// histories, not for ears. The same arguments give the same bytes everywhere.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "core/xa_layout.h"
#include "random_stream.h"

namespace {

int Usage() {
    std::fputs(
        "usage: korvane-xa-random OUT.xa --bytes N [--channels C] [--seed K] [--rate R]\n"
        "  writes 24 header bytes and as many whole groups as fit in N bytes\n"
        "  (C from 1 to 255, default 2; K default 1; R default 37800 Hz)\n",
        stderr);
    return 2;
}

bool ParseNumber(const char* text, unsigned long long max, unsigned long long& value) {
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return end != text && *end == '\0' && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const char* path = argv[1];
    unsigned long long bytes = 0, channels = 2, seed = 1, rate = 37800;
    bool haveBytes = false;
    // Options come in pairs after the path, so an option with no value after it is a usage error.
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc) return Usage();
        const std::string option = argv[i];
        unsigned long long* target = option == "--bytes"      ? &bytes
                                     : option == "--channels" ? &channels
                                     : option == "--seed"     ? &seed
                                     : option == "--rate"     ? &rate
                                                              : nullptr;
        // An unknown option leaves `target` null and fails. `--channels` is capped at 255 and
        // `--bytes` takes any 64-bit value. The rest must fit the 32-bit fields they fill.
        const unsigned long long max = option == "--channels" ? 255
                                       : option == "--bytes"  ? ~0ull
                                                              : UINT32_MAX;
        if (!target || !ParseNumber(argv[i + 1], max, *target)) {
            if (option == "--channels")
                std::fputs("korvane-xa-random: --channels: from 1 to at most 255\n", stderr);
            return Usage();
        }
        // Only `--bytes` is required. A repeated option keeps its last value.
        haveBytes |= target == &bytes;
    }
    // A zero channel count passes ParseNumber, so it is refused here, before it becomes a divisor
    // below.
    if (!haveBytes || channels == 0) return Usage();

    std::FILE* out = std::fopen(path, "wb");
    if (!out) {
        std::perror(path);
        return 1;
    }
    // 8 leading bytes, then a 16-bit PCM wave-format record.
    std::uint8_t header[xa::kHeaderSize] = {};
    std::uint8_t* record = header + xa::kWaveFormatOffset;
    const auto c = static_cast<std::uint32_t>(channels), r = static_cast<std::uint32_t>(rate);
    le::Store16(record, 1);
    le::Store16(record + 2, c);
    le::Store32(record + 4, r);
    // Byte rate and block align for 16-bit samples, two bytes per channel: 2 channels at 37800 Hz
    // give 151200 and 4.
    le::Store32(record + 8, r * c * 2);
    le::Store16(record + 12, c * 2);
    le::Store16(record + 14, 16);
    bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header;

    // Only whole groups of one byte per channel follow the header. With the 24 header bytes the
    // usage names, `--bytes 1000` and 3 channels give 325 groups, so the file has 999 bytes.
    const unsigned long long groups = bytes > xa::kHeaderSize ? (bytes - xa::kHeaderSize) / c : 0;
    RandomStreamGenerator generator(c, 0, static_cast<std::uint32_t>(seed));
    // Pieces of about 1 MiB, always whole groups: 255 channels give 4112 groups each.
    const std::size_t pieceGroups = (1u << 20) / c;
    std::vector<std::uint8_t> piece(pieceGroups * c);
    for (unsigned long long done = 0; ok && done < groups;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<unsigned long long>(pieceGroups, groups - done));
        generator.Fill(piece.data(), n);
        // With item size `c`, fwrite counts whole groups written, so a short write ends the loop.
        ok = std::fwrite(piece.data(), c, n, out) == n;
        done += n;
    }
    // fclose is checked as well, since buffered write errors can first appear there. On any
    // failure the partial file is removed.
    if (std::fclose(out) != 0 || !ok) {
        std::perror(path);
        std::remove(path);
        return 1;
    }
    return 0;
}
