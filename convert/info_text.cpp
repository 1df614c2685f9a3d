/*
 * Renders an XaFileInfo in the two forms --info prints, each built by appending FormatText pieces
 * to one string. InfoJson passes every string it places through JsonQuoted and ends its object
 * with a newline, while InfoText writes the path and then one aligned line per group of fields.
 */
#include "convert/info_text.h"

#include "convert/text_format.h"

std::string JsonQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // The unsigned copy makes the test below see UTF-8 bytes above 0x7F as large values, so
        // they are copied unchanged; compared as a signed char they would be negative and escaped.
        const auto byte = static_cast<unsigned char>(c);
        // A quote or backslash gets a backslash before it, so a"b becomes "a\"b".
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20) {
            quoted += FormatText("\\u%04x", byte);
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string InfoJson(const XaFileInfo& info) {
    std::string json = "{\"file\":" + JsonQuoted(info.path);
    // A file that could not be read yields only its path and the error, with no decoded fields.
    if (!info.error.empty()) return json + ",\"error\":" + JsonQuoted(info.error) + "}\n";
    // The 64-bit counts are cast to unsigned long long to match %llu on every platform, and the
    // flag goes in as the bare word true or false.
    json += FormatText(
        ",\"channels\":%u,\"channel_field\":%u,\"format_tag\":%u,\"sample_rate\":%u,"
        "\"bytes_per_second\":%u,\"block_align\":%u,\"bits_per_sample\":%u,"
        "\"stream_bytes\":%llu,\"whole_blocks\":%llu,\"partial_block_bytes\":%u,"
        "\"short_group_bytes\":%u,\"duration_seconds\":%.6f,\"wav_data_bytes\":%llu,"
        "\"too_large_for_wav\":%s,\"samples_out_of_range\":%llu",
        info.channels, info.channelField, info.formatTag, info.sampleRate, info.bytesPerSecond,
        info.blockAlign, info.bitsPerSample, static_cast<unsigned long long>(info.streamLength),
        static_cast<unsigned long long>(info.wholeBlocks), info.partialBlockBytes,
        info.shortGroupBytes, info.durationSeconds,
        static_cast<unsigned long long>(info.wavDataSize), info.tooLargeForWav ? "true" : "false",
        static_cast<unsigned long long>(info.samplesOutOfRange));
    // The key is always present and is null when the decoder met no bad header.
    if (info.invalidHeader)
        json += FormatText(",\"invalid_header\":{\"offset\":%llu,\"channel\":%u,\"value\":%u}",
                           static_cast<unsigned long long>(info.invalidHeader->offset),
                           info.invalidHeader->channel, info.invalidHeader->value);
    else
        json += ",\"invalid_header\":null";
    // Zero channels with data after the header adds an error key after the full set of fields,
    // matching the note the text view prints.
    if (info.channels == 0 && info.streamLength > 0)
        json += ",\"error\":\"no channels, yet data follows\"";
    return json + "}\n";
}

std::string InfoText(const XaFileInfo& info) {
    std::string text = info.path + "\n";
    text += FormatText("  channels:        %u (channel field 0x%04X)\n", info.channels,
                       info.channelField);
    text += FormatText("  sample rate:     %u Hz\n", info.sampleRate);
    text += FormatText(
        "  format:          tag %u, %u bytes per second, block align %u, %u bits per sample\n",
        info.formatTag, info.bytesPerSecond, info.blockAlign, info.bitsPerSample);
    text += FormatText("  stream:          %llu bytes: %llu whole blocks",
                       static_cast<unsigned long long>(info.streamLength),
                       static_cast<unsigned long long>(info.wholeBlocks));
    if (info.partialBlockBytes > 0)
        text += FormatText(" and a partial block of %u bytes", info.partialBlockBytes);
    // The block counts come from the stream length divided by the channel count, so with two or
    // more channels they count per channel.
    text += info.channels > 1 ? " per channel" : "";
    if (info.shortGroupBytes > 0)
        text += FormatText(", %u bytes after the last whole group", info.shortGroupBytes);
    text += "\n";
    text += FormatText("  duration:        %.3f s\n", info.durationSeconds);
    text += FormatText("  WAV data:        %llu bytes%s\n",
                       static_cast<unsigned long long>(info.wavDataSize),
                       info.tooLargeForWav ? " (too large for a WAV file)" : "");
    // A bad header found by decoding is reported first; the no-channels note shows only when there
    // is none.
    if (info.invalidHeader)
        text += FormatText("  invalid header:  0x%02X at byte %llu (channel %u)\n",
                           info.invalidHeader->value,
                           static_cast<unsigned long long>(info.invalidHeader->offset),
                           info.invalidHeader->channel);
    else if (info.channels == 0 && info.streamLength > 0)
        text += "  invalid header:  none, but no channels carry the data\n";
    else
        text += "  invalid header:  none\n";
    text += FormatText("  out of range:    %llu samples beyond 16 bits\n",
                       static_cast<unsigned long long>(info.samplesOutOfRange));
    return text;
}
