// korvane_encode_quality: how near the encoder comes to its input. Encodes a
// fixed set of sounds made here (and any 16-bit PCM WAV files named on the
// command line) with both searches, decodes each stream with the decoder, and
// prints per sound the SNR of each search, the decoded samples beyond 16 bits
// (must be 0) and the speed of each search; then the means.
//
//   korvane_encode_quality [FILE.wav...]
//
// Exits 1 if a decoded stream differs from the encoder's reconstruction or
// leaves 16 bits anywhere, or if a file cannot be read.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/xa_decoder.h"
#include "core/xa_encoder.h"
#include "memory_sink.h"
#include "pcm_wav_reader.h"
#include "test_signals.h"

namespace {

// One input to measure: samples are interleaved by frame, so the frame count is samples.size() /
// channels. The rate is only printed.
struct Sound {
    std::string name;
    std::uint32_t channels;
    std::uint32_t rate;
    std::vector<std::int16_t> samples;
};

// Builds the same 11 sounds (9 mono, 2 stereo) at 22050 and at 44100 Hz, 22 in all. Each name ends
// with the rate in whole kHz by integer division: 22050 / 1000 gives " 22k" and 44100 gives "
// 44k".
std::vector<Sound> MadeSounds() {
    using namespace signals;
    std::vector<Sound> sounds;
    for (const std::uint32_t rate : {22050u, 44100u}) {
        const double r = rate;
        // n counts frames, so each stereo channel has n samples too and its interleaved vector
        // holds 2n.
        const std::size_t n = 2 * rate;  // two seconds
        char at[16];
        std::snprintf(at, sizeof at, " %uk", rate / 1000);
        // The name is taken by value, so append changes this copy and not the caller's literal.
        auto mono = [&](std::string name, Channel channel) {
            sounds.push_back({name.append(at), 1, rate, std::move(channel)});
        };
        auto stereo = [&](std::string name, Channel left, Channel right) {
            sounds.push_back({name.append(at), 2, rate, Interleave({left, right})});
        };
        mono("tone 440 Hz", Tone(n, 440, r, 16000));
        mono("tone 5 kHz", Tone(n, 5000, r, 16000));
        mono("sweep", Sweep(n, 30, 0.45 * r, r, 16000));
        mono("white noise", WhiteNoise(n, 12000, 1));
        mono("pink noise", PinkNoise(n, 12000, 2));
        mono("plucked strings", Plucks(n, r, 3, rate / 2));
        mono("full-scale square", Square(n, rate / 110));
        mono("clipped drum", ClippedDrum(n, r, rate / 2));
        mono("silence, one click", Click(n, n / 3));
        stereo("stereo strings|pink", Plucks(n, r, 4, rate / 3), PinkNoise(n, 6000, 5));
        stereo("stereo tone|sweep", Tone(n, 220, r, 20000), Sweep(n, 12000, 40, r, 12000));
    }
    return sounds;
}

struct Result {
    std::optional<double> snr;  // none: no error at all
    std::uint64_t outOfRange = 0;
    double megasamples = 0;  // per second
    bool matches = false;    // decoded == reconstruction
};

// Encodes the whole sound in one Encode call plus Finish and times both together. It then decodes
// the trimmed stream into memory and compares it, sample by sample, with the reconstruction the
// encoder wrote alongside.
Result Run(const Sound& sound, XaSearch search) {
    CXaEncoder encoder;
    encoder.Init(sound.channels, search);
    const std::size_t frames = sound.samples.size() / sound.channels;
    std::vector<std::uint8_t> stream(encoder.MaxOutput(frames));
    // The reconstruction buffer is sized from the largest possible stream, so Encode and Finish
    // always have room for every sample they rebuild.
    std::vector<std::int16_t> rebuilt(CXaEncoder::ReconstructedSamples(stream.size()));
    // Processor time, not the wall clock: other work on the machine slows the
    // clock's figure, not this one.
    const std::clock_t start = std::clock();
    std::size_t written = encoder.Encode(sound.samples, stream, rebuilt);
    // Finish continues both buffers where Encode stopped. ReconstructedSamples turns the bytes
    // written so far into the count of rebuilt samples already filled.
    written +=
        encoder.Finish(std::span(stream).subspan(written),
                       std::span(rebuilt).subspan(CXaEncoder::ReconstructedSamples(written)));
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    // Only the bytes actually written are handed to the decoder.
    stream.resize(written);

    Result result;
    result.snr = encoder.GetSnrDb();
    // Counts every interleaved sample, so a stereo sound's figure covers both channels.
    result.megasamples = static_cast<double>(sound.samples.size()) / seconds / 1e6;
    MemorySink sink;
    CXaDecoder decoder;
    decoder.Init(sound.channels, stream.data(), static_cast<std::uint32_t>(stream.size()), &sink);
    decoder.Decode();
    result.outOfRange = decoder.GetSamplesOutOfRange();
    const std::vector<std::uint8_t>& bytes = sink.Bytes();
    // The sink holds little-endian 16-bit samples, two bytes each. The loop stops at the first
    // mismatch, and bytes 0x34, 0x12 read as 0x1234.
    result.matches = bytes.size() == 2 * rebuilt.size();
    for (std::size_t i = 0; result.matches && i < rebuilt.size(); ++i)
        result.matches =
            static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8) == rebuilt[i];
    return result;
}

// Two decimals for a measured figure, or "exact" when the optional is empty. The gain column
// passes a plain difference, which converts into a filled optional.
std::string Db(const std::optional<double>& snr) {
    if (!snr) return "exact";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *snr);
    return text;
}

}  // namespace

// The made sounds come first, then each readable WAV file. A file that cannot be read sets the
// exit status to 1 but does not stop the others.
int main(int argc, char** argv) {
    std::vector<Sound> sounds = MadeSounds();
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        std::string why;
        const std::optional<PcmWav> wav = ReadPcmWav(argv[i], why);
        if (!wav) {
            std::fprintf(stderr, "korvane_encode_quality: %s: %s\n", argv[i], why.c_str());
            ok = false;
            continue;
        }
        std::string name = argv[i];
        // Keeps what follows the last '/'. With no '/', npos + 1 wraps to 0 and the whole argument
        // stays.
        name = name.substr(name.find_last_of('/') + 1);
        sounds.push_back({name, wav->channels, wav->rate, wav->samples});
    }

    std::printf("%-32s %2s %6s %9s %9s %6s %7s %6s %8s %7s\n", "sound", "ch", "rate", "exhaust.",
                "best", "gain", "beyond", "", "M/s exh.", "best");
    double sumExhaustive = 0, sumBest = 0, sumSpeed = 0, sumBestSpeed = 0;
    int measured = 0;
    for (const Sound& sound : sounds) {
        const Result exhaustive = Run(sound, XaSearch::kExhaustive);
        const Result best = Run(sound, XaSearch::kBest);
        // A sound passes only if both searches decode exactly to their reconstruction and leave no
        // sample outside 16 bits.
        const bool fine = exhaustive.matches && best.matches && exhaustive.outOfRange == 0 &&
                          best.outOfRange == 0;
        ok = ok && fine;
        // The gain is best minus exhaustive, so a positive figure means the deeper search came
        // closer. It is shown only when both searches have an error.
        const std::string gain =
            exhaustive.snr && best.snr ? Db(*best.snr - *exhaustive.snr) : std::string("-");
        std::printf("%-32s %2u %6u %9s %9s %6s %7llu %6s %8.2f %7.2f\n", sound.name.c_str(),
                    sound.channels, sound.rate, Db(exhaustive.snr).c_str(), Db(best.snr).c_str(),
                    gain.c_str(),
                    static_cast<unsigned long long>(exhaustive.outOfRange + best.outOfRange),
                    fine ? "" : "WRONG", exhaustive.megasamples, best.megasamples);
        sumSpeed += exhaustive.megasamples;
        sumBestSpeed += best.megasamples;
        // The SNR means cover only sounds where both searches have an error, while the speed means
        // cover every sound.
        if (exhaustive.snr && best.snr) {
            sumExhaustive += *exhaustive.snr;
            sumBest += *best.snr;
            ++measured;
        }
    }
    const double count = static_cast<double>(sounds.size());
    std::printf("%-32s %2s %6s %9.2f %9.2f %6.2f %7s %6s %8.2f %7.2f\n", "mean", "", "",
                sumExhaustive / measured, sumBest / measured, (sumBest - sumExhaustive) / measured,
                "", "", sumSpeed / count, sumBestSpeed / count);
    std::printf(
        "(SNR in dB; means over the %d sounds with any error; beyond: decoded samples "
        "outside 16 bits, both searches)\n",
        measured);
    // Exit status 1 covers both an unreadable file and a WRONG row.
    if (!ok) std::fputs("korvane_encode_quality: something above is WRONG\n", stderr);
    return ok ? 0 : 1;
}
