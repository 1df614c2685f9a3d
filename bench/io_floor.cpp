// The conversion's floor: the reads and writes of decoding an XA file into a
// WAV file, with the decoding left out. The input is read in the pieces the
// two-thread decode reads, and for each one the bytes its samples would take
// are written by a writer thread into an unnamed file, named when complete, as
// the conversion does; what they hold is whatever the buffers held.
//
// usage: korvane_io_floor INPUT.xa OUTPUT.wav
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "convert/background_writer.h"
#include "convert/piece_pipeline.h"
#include "core/wav_layout.h"
#include "core/xa_layout.h"
#include "io/file.h"

namespace {

// As the two-thread decode reads: whole blocks of a stereo stream.
constexpr std::size_t kPieceSize = PieceLayout::kPieceBytes / 30 * 30;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: korvane_io_floor INPUT.xa OUTPUT.wav\n");
        return 64;
    }
    try {
        CFile input, output;
        CFileException error(CFileException::none);
        if (!input.Open(argv[1], CFile::modeRead, &error) ||
            !output.OpenTemporary(argv[2], &error)) {
            std::fprintf(stderr, "korvane_io_floor: cannot open %s\n", error.m_strFileName.c_str());
            return 1;
        }
        const std::uint64_t length = input.GetLength64();
        std::uint8_t header[xa::kHeaderSize];
        if (length < xa::kHeaderSize || input.Read(header, xa::kHeaderSize) != xa::kHeaderSize) {
            std::fprintf(stderr, "korvane_io_floor: %s is too short\n", argv[1]);
            return 1;
        }
        const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kPieceSize);
        const std::size_t pieceOutput = kPieceSize / xa::kBlockSize * (xa::kBlockSize - 1) * 4;
        {
            BackgroundWriter writer(output, pieceOutput);
            std::span<std::uint8_t> buffer = writer.Acquire();
            const wav::Header wavHeader = wav::MakeHeader(header + xa::kWaveFormatOffset, 0);
            std::memcpy(buffer.data(), wavHeader.data(), wavHeader.size());
            writer.Submit(wavHeader.size());
            for (std::uint64_t left = length - xa::kHeaderSize; left > 0;) {
                const auto wanted =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(kPieceSize, left));
                const std::uint32_t got = input.Read(piece.get(), wanted);
                if (got == 0) break;
                left -= got;
                writer.Acquire();
                writer.Submit(got / xa::kBlockSize * (xa::kBlockSize - 1) * 4);
            }
            writer.Finish();
        }
        output.Commit(true);
        output.Close();
    } catch (const CFileException& error) {
        std::fprintf(stderr, "korvane_io_floor: %s: file error %d\n", error.m_strFileName.c_str(),
                     error.m_cause);
        return 2;
    }
    return 0;
}
