#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

// Test sounds for the encoder's tests and its quality benchmark: each a
// channel of 16-bit samples, made from a seed or a formula, the same on every
// run. Floating point only makes the sounds; what the encoder does with them
// is integers.
namespace signals {

using Channel = std::vector<std::int16_t>;

inline std::int16_t ToSample(double value) {
    return static_cast<std::int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
}

inline Channel Tone(std::size_t frames, double hertz, double rate, double amplitude) {
    Channel out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = ToSample(amplitude * std::sin(2 * std::numbers::pi * hertz * double(i) / rate));
    return out;
}

// A sine gliding from `from` to `to` hertz, exponentially.
inline Channel Sweep(std::size_t frames, double from, double to, double rate, double amplitude) {
    Channel out(frames);
    double phase = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double hertz = from * std::pow(to / from, double(i) / double(frames));
        phase += 2 * std::numbers::pi * hertz / rate;
        out[i] = ToSample(amplitude * std::sin(phase));
    }
    return out;
}

inline Channel WhiteNoise(std::size_t frames, double amplitude, std::uint32_t seed) {
    std::mt19937 random(seed);
    Channel out(frames);
    for (auto& sample : out) sample = ToSample(amplitude * (double(random()) / 2147483648.0 - 1.0));
    return out;
}

// 1/f noise: the sum of sixteen random rows, row k renewed every 2^k samples.
inline Channel PinkNoise(std::size_t frames, double amplitude, std::uint32_t seed) {
    std::mt19937 random(seed);
    auto uniform = [&] { return double(random()) / 2147483648.0 - 1.0; };
    double rows[16];
    for (double& row : rows) row = uniform();
    Channel out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double sum = 0;
        for (std::size_t k = 0; k < 16; ++k) {
            if (i % (std::size_t{1} << k) == 0) rows[k] = uniform();
            sum += rows[k];
        }
        out[i] = ToSample(amplitude * sum / 6.0);
    }
    return out;
}

// Karplus-Strong plucked strings: a burst of noise in a delay line whose two
// neighbours are averaged, a new note every `noteFrames`.
inline Channel Plucks(std::size_t frames, double rate, std::uint32_t seed, std::size_t noteFrames) {
    static constexpr double kNotes[] = {110.0, 146.83, 196.0, 164.81, 220.0, 130.81};
    std::mt19937 random(seed);
    Channel out(frames);
    std::vector<double> line;
    std::size_t at = 0, note = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        if (i % noteFrames == 0) {
            line.assign(static_cast<std::size_t>(rate / kNotes[note++ % 6]), 0.0);
            for (double& v : line) v = 20000.0 * (double(random()) / 2147483648.0 - 1.0);
            at = 0;
        }
        const std::size_t next = (at + 1) % line.size();
        const double value = line[at];
        line[at] = 0.996 * 0.5 * (line[at] + line[next]);
        at = next;
        out[i] = ToSample(value);
    }
    return out;
}

// Full scale: +32767 and -32768 in turn, each for half a period.
inline Channel Square(std::size_t frames, std::size_t period) {
    Channel out(frames);
    for (std::size_t i = 0; i < frames; ++i) out[i] = i % period < period / 2 ? 32767 : -32768;
    return out;
}

// A kick drum driven into clipping: a falling sine under a fast decay, three
// times louder than 16 bits hold, a hit every `hitFrames`.
inline Channel ClippedDrum(std::size_t frames, double rate, std::size_t hitFrames) {
    Channel out(frames);
    double phase = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i % hitFrames) / rate;
        if (i % hitFrames == 0) phase = 0;
        phase += 2 * std::numbers::pi * (50.0 + 150.0 * std::exp(-t * 30.0)) / rate;
        out[i] = ToSample(3 * 32767.0 * std::exp(-t * 8.0) * std::sin(phase));
    }
    return out;
}

// Digital silence with one full-scale sample at `at`.
inline Channel Click(std::size_t frames, std::size_t at, std::int16_t value = 32767) {
    Channel out(frames, 0);
    if (at < frames) out[at] = value;
    return out;
}

// The two extremes in turn, sample by sample: the hardest thing for filters
// that predict from the last two samples.
inline Channel Alternation(std::size_t frames) {
    Channel out(frames);
    for (std::size_t i = 0; i < frames; ++i) out[i] = i % 2 ? -32768 : 32767;
    return out;
}

// Runs of 32767 and of -32768 of varied lengths: after them the strong
// filters predict far beyond 16 bits.
inline Channel ExtremeRuns(std::size_t frames, std::uint32_t seed) {
    std::mt19937 random(seed);
    Channel out(frames);
    std::size_t i = 0;
    bool high = true;
    while (i < frames) {
        const std::size_t run = 1 + random() % 40;
        for (std::size_t k = 0; k < run && i < frames; ++k) out[i++] = high ? 32767 : -32768;
        high = !high;
    }
    return out;
}

// Frames of the given channels, interleaved; the shortest decides the length.
inline std::vector<std::int16_t> Interleave(const std::vector<Channel>& channels) {
    std::size_t frames = SIZE_MAX;
    for (const Channel& channel : channels) frames = std::min(frames, channel.size());
    std::vector<std::int16_t> out;
    out.reserve(frames * channels.size());
    for (std::size_t i = 0; i < frames; ++i)
        for (const Channel& channel : channels) out.push_back(channel[i]);
    return out;
}

}  // namespace signals
