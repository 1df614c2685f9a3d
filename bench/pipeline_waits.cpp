// Where the threads of the two-thread decode spend their time: an XA file
// decoded into a WAV file as the conversion decodes a large file alone (the
// same pieces, the same pipeline, an unnamed output named when complete), and
// for each thread the pieces it handled, the time it worked and the time it
// waited for the others.
//
// usage: korvane_pipeline_waits INPUT.xa OUTPUT.wav [PIECE_BYTES [SLOTS]]
// (by default the conversion's own)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "convert/piece_pipeline.h"
#include "core/wav_layout.h"
#include "core/xa_layout.h"
#include "io/file.h"

namespace {

// Converts a duration into fractional milliseconds for printing.
double Milliseconds(std::chrono::nanoseconds time) {
    return std::chrono::duration<double, std::milli>(time).count();
}

// Prints one thread's line. The label says what its piece count means, decoded or written.
void Show(const char* name, const PipelineResult::Thread& thread, const char* pieces) {
    std::printf("  %-8s %4llu pieces %-9s busy %7.1f ms, waited %7.1f ms\n", name,
                static_cast<unsigned long long>(thread.pieces), pieces, Milliseconds(thread.busy),
                Milliseconds(thread.waited));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr,
                     "usage: korvane_pipeline_waits INPUT.xa OUTPUT.wav [PIECE_BYTES [SLOTS]]\n");
        return 64;
    }
    // Without a third argument, the conversion's own piece size is used.
    const std::size_t pieceBytes =
        argc >= 4 ? std::strtoul(argv[3], nullptr, 10) : PieceLayout::kPieceBytes;
    // A slot count of 0 stands for "keep the layout's own".
    const unsigned long slots = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 0;
    // The total time starts before the files are opened, so opening and reading the header count
    // in it.
    const auto start = std::chrono::steady_clock::now();
    try {
        CFile input, output;
        if (!input.Open(argv[1], CFile::modeRead) || !output.OpenTemporary(argv[2])) {
            std::fprintf(stderr, "korvane_pipeline_waits: cannot open the files\n");
            return 1;
        }
        const std::uint64_t length = input.GetLength64();
        std::uint8_t header[xa::kHeaderSize];
        // Refuses a file shorter than the header, a short header read, or a header whose channel
        // count is 0.
        if (length < xa::kHeaderSize || input.Read(header, xa::kHeaderSize) != xa::kHeaderSize ||
            header[xa::kChannelCountOffset] == 0) {
            std::fprintf(stderr, "korvane_pipeline_waits: %s is no XA file with channels\n",
                         argv[1]);
            return 1;
        }
        const std::uint32_t channels = header[xa::kChannelCountOffset];
        // The WAV header is built from the XA header's wave format bytes, with 0 as the value of
        // its second argument. The pipeline's first callback writes it ahead of the samples.
        const wav::Header wavHeader = wav::MakeHeader(header + xa::kWaveFormatOffset, 0);
        PieceLayout layout = PieceLayout::Of(channels, pieceBytes);
        // Only 2 or more overrides the layout's slot count, so 0 or 1 leaves it as computed.
        if (slots >= 2) layout.slots = static_cast<std::uint32_t>(slots);
        PipelineResult result;
        std::chrono::nanoseconds reading{};
        std::uint64_t pieces = 0;
        {
            // The first callback writes the WAV header and the second writes each span of decoded
            // samples it is handed, both into the unnamed output.
            PiecePipeline pipeline(
                channels, false, layout, [&] { output.Write(wavHeader.data(), wav::kHeaderSize); },
                [&](std::span<const std::uint8_t> samples) {
                    output.Write(samples.data(), static_cast<std::uint32_t>(samples.size()));
                });
            // The caller takes a free piece, reads into it and submits the byte count. It stops
            // when the stream is read, the pipeline has stopped, no piece is returned, or a read
            // comes up short.
            for (std::uint64_t left = length - xa::kHeaderSize; left > 0 && !pipeline.Stopped();) {
                const std::span<std::uint8_t> piece = pipeline.NextPiece();
                if (piece.empty()) break;
                const auto wanted =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(piece.size(), left));
                const auto readStart = std::chrono::steady_clock::now();
                const std::uint32_t got = input.Read(piece.data(), wanted);
                // Time spent only in reading is kept apart, since the caller's own figures come
                // from the pipeline.
                reading += std::chrono::steady_clock::now() - readStart;
                pipeline.Submit(got);
                ++pieces;
                left -= got;
                // A short read means the file ended before its length said, and nothing more is
                // read.
                if (got < wanted) break;
            }
            // Finish returns each thread's piece count and its busy and waiting times, plus the
            // count of blocks decoded again.
            result = pipeline.Finish();
        }
        // The output is committed only after Finish has returned, so it takes its name once
        // complete.
        output.Commit(true);
        output.Close();
        std::printf(
            "%s: %llu pieces of %zu bytes in %u slots, %llu blocks decoded again, "
            "%.1f ms in all\n",
            argv[1], static_cast<unsigned long long>(pieces), pieceBytes, layout.slots,
            static_cast<unsigned long long>(result.redecodedBlocks),
            Milliseconds(std::chrono::steady_clock::now() - start));
        std::printf("  caller   reading %.1f ms\n", Milliseconds(reading));
        Show("caller", result.caller, "decoded");
        Show("decoder", result.decoder, "decoded");
        Show("writer", result.writer, "written");
    } catch (const CFileException& error) {
        std::fprintf(stderr, "korvane_pipeline_waits: %s: file error %d\n",
                     error.m_strFileName.c_str(), error.m_cause);
        return 2;
    }
    return 0;
}
