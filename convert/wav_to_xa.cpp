#include "convert/wav_to_xa.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "convert/file_conversion.h"
#include "convert/piece_reader.h"
#include "core/wav_layout.h"
#include "core/wav_reader.h"
#include "core/xa_encoder.h"
#include "core/xa_header.h"

namespace {

// The input is read in pieces of this size; a frame cut by a piece's end (up
// to 255 channels of 8 bytes, less one byte) waits for the next.
constexpr std::uint32_t kReadSize = std::uint32_t{1} << 19;
constexpr std::uint32_t kMaxPartialFrame = 255 * 8 - 1;
// Frames converted to 16 bits and encoded at a time.
constexpr std::size_t kFramesPerStep = 28 * 256;
// Writes of 1 MiB, as the decoding side makes them; each buffer has room for
// one step's stream beyond that.
constexpr std::size_t kWriteSize = std::size_t{1} << 20;

class WavToXa {
public:
    explicit WavToXa(FileConversion& files) : m_files(files), m_result(files.Result()) {}

    void Convert() {
        m_result.direction = ConversionDirection::kEncode;
        CFile& input = m_files.Input();
        const std::uint64_t length = input.GetLength64();
        m_result.inputLength = length;
        PieceReader reader(input, length, kReadSize, kMaxPartialFrame);
        const std::optional<WavHeader> header = ReadHeader(reader);
        if (!header) return;
        const WavFormat& format = header->format;
        m_result.channels = format.channels;
        m_result.sampleRate = format.sampleRate;

        // What the data holds: to its declared end, or where unknown or beyond
        // the file's end, to the file's end.
        const std::uint64_t available = length - std::min(length, header->dataOffset);
        std::uint64_t dataBytes = available;
        if (header->dataSizeKnown) {
            if (header->dataSize <= available)
                dataBytes = header->dataSize;
            else
                m_result.dataPastEnd = true;
        }
        const std::uint64_t frames = WholeFrames(format, dataBytes);
        m_result.cutFrameBytes = static_cast<std::uint32_t>(dataBytes - frames * format.blockAlign);
        dataBytes = frames * format.blockAlign;

        // The XA file's size field and the WAV that decoding it gives must both hold
        // the decoded samples, padding included.
        const std::uint64_t blocks =
            (frames + CXaEncoder::kFramesPerBlock - 1) / CXaEncoder::kFramesPerBlock;
        const std::uint64_t decodedSize =
            blocks * CXaEncoder::kFramesPerBlock * xa::kBytesPerSample * format.channels;
        if (decodedSize > wav::kMaxDataSize) {
            m_result.dataSize = decodedSize;
            return m_files.Refuse(ConversionOutcome::kInputTooLarge);
        }
        if (const auto& like = m_files.Options().like;
            like && (like->channels != format.channels || like->sampleRate != format.sampleRate)) {
            m_result.templatePath = like->path;
            m_result.templateChannels = like->channels;
            m_result.templateRate = like->sampleRate;
            return m_files.Refuse(ConversionOutcome::kInputUnlikeTemplate);
        }
        if (!m_files.OutputIsNotInput() || !m_files.OpenOutput()) return;

        const xa::Signature signature =
            m_files.Options().like ? m_files.Options().like->signature : xa::kDefaultSignature;
        const xa::FileHeader xaHeader =
            xa::MakeFileHeader(static_cast<std::uint8_t>(format.channels), format.sampleRate,
                               static_cast<std::uint32_t>(decodedSize), signature);
        const std::uint64_t encoded = Stream(reader, format, dataBytes, xaHeader);

        m_files.Writing();
        m_result.framesWritten = m_encoder.GetFramesTaken();
        m_result.dataSize = m_encoder.GetDecodedDataSize();
        m_result.outputBytes = xa::kHeaderSize + encoded;
        m_result.snrDb = m_encoder.GetSnrDb();
        // The file shrank while it was read: the header's size must say what is there.
        if (m_result.dataSize != decodedSize) {
            if (m_files.OutputIsRevisable()) {
                std::uint8_t size[4];
                le::Store32(size, static_cast<std::uint32_t>(m_result.dataSize));
                m_files.Output().Seek(xa::kDecodedSizeOffset);
                m_files.Output().Write(size, sizeof size);
                m_result.outcome = ConversionOutcome::kInputChangedSize;
            } else {
                m_result.outcome = ConversionOutcome::kInputChanged;
            }
        } else if (reader.Shrank() || m_files.InputGrew()) {
            m_result.outcome = ConversionOutcome::kInputChangedSize;
        }
        m_files.Finish();
    }

private:
    // Feeds the parser from the front of the file; leaves the reader at the
    // first sample. None, with the result set, for a file that is refused.
    std::optional<WavHeader> ReadHeader(PieceReader& reader) {
        WavHeaderParser parser;
        m_files.Reading();
        while (parser.NeedsMore()) {
            if (reader.Unread().empty() && !reader.ReadNext()) {
                parser.Finish();
                break;
            }
            reader.Consume(parser.Feed(reader.Unread()));
        }
        if (parser.Header().problem == WavProblem::kNone) return parser.Header();
        m_result.reason = DescribeWavProblem(parser.Header());
        m_files.Refuse(ConversionOutcome::kInputNotUsableWav);
        return std::nullopt;
    }

    // Converts the data to 16 bits a step at a time, encodes it into the
    // output's buffers and hands them over; returns the stream bytes written.
    std::uint64_t Stream(PieceReader& reader, const WavFormat& format, std::uint64_t dataBytes,
                         const xa::FileHeader& xaHeader) {
        const ConversionOptions& options = m_files.Options();
        m_encoder.Init(format.channels,
                       options.bestSearch ? XaSearch::kBest : XaSearch::kExhaustive);
        const std::size_t stepRoom = m_encoder.MaxOutput(kFramesPerStep);
        // Encoding is slow beside writing: a thread pays off only for much input.
        const std::unique_ptr<BufferOutput> output =
            m_files.OpenBuffers(kWriteSize + stepRoom, dataBytes > 16 * kWriteSize);
        const auto samples =
            std::make_unique_for_overwrite<std::int16_t[]>(kFramesPerStep * format.channels);
        const auto overflow = std::make_unique_for_overwrite<std::uint8_t[]>(stepRoom);

        m_files.Writing();
        std::span<std::uint8_t> buffer = output->Acquire();
        std::memcpy(buffer.data(), xaHeader.data(), xaHeader.size());
        std::size_t filled = xaHeader.size();
        std::uint64_t written = 0, left = dataBytes;
        const auto handOver = [&](std::size_t bytes) {
            m_files.Writing();
            output->Submit(bytes);
            written += bytes;
        };
        for (;;) {
            // Whole frames of what is read, up to a step's worth, to 16 bits.
            std::span<const std::uint8_t> raw = reader.Unread();
            raw = raw.first(static_cast<std::size_t>(std::min<std::uint64_t>(raw.size(), left)));
            const std::size_t frames = std::min<std::size_t>(
                kFramesPerStep, static_cast<std::size_t>(WholeFrames(format, raw.size())));
            if (frames == 0) {
                if (left == 0) break;
                m_files.Reading();
                if (!reader.ReadNext()) break;
                m_files.CheckCancel();
                continue;
            }
            ConvertFrames(format, raw.first(frames * format.blockAlign),
                          {samples.get(), frames * format.channels});
            reader.Consume(frames * format.blockAlign);
            left -= frames * format.blockAlign;
            filled +=
                m_encoder.Encode({samples.get(), frames * format.channels}, buffer.subspan(filled));
            if (filled >= kWriteSize) {
                // Exactly kWriteSize bytes at a time; the rest opens the next buffer.
                const std::size_t extra = filled - kWriteSize;
                std::memcpy(overflow.get(), buffer.data() + kWriteSize, extra);
                handOver(kWriteSize);
                buffer = output->Acquire();
                std::memcpy(buffer.data(), overflow.get(), extra);
                filled = extra;
                if (options.progress) options.progress(dataBytes - left, dataBytes);
                m_files.CheckCancel();
            }
        }
        filled += m_encoder.Finish(buffer.subspan(filled));
        if (filled > 0) handOver(filled);
        output->Finish();
        if (options.progress) options.progress(dataBytes - left, dataBytes);
        return written - xaHeader.size();
    }

    FileConversion& m_files;
    ConversionResult& m_result;
    CXaEncoder m_encoder;
};

}  // namespace

ConversionResult EncodeWavFile(const std::string& inputPath, const std::string& outputPath,
                               const ConversionOptions& options) {
    return FileConversion(inputPath, outputPath, options).Run([](FileConversion& files) {
        WavToXa(files).Convert();
    });
}

std::optional<XaFileTemplate> ReadXaFileTemplate(const std::string& path,
                                                 ConversionResult& failure) {
    failure.path = path;
    CFile file;
    CFileException error(CFileException::none);
    if (!file.Open(path, CFile::modeRead, &error)) {
        failure.outcome = error.m_lOsError == CFile::kNotARegularFile
                              ? ConversionOutcome::kInputNotRegular
                              : ConversionOutcome::kInputCannotOpen;
        failure.systemError = error.m_lOsError;
        return std::nullopt;
    }
    try {
        std::uint8_t header[xa::kHeaderSize];
        failure.inputLength = file.GetLength64();
        if (file.Read(header, xa::kHeaderSize) < xa::kHeaderSize) {
            failure.outcome = ConversionOutcome::kInputTooShort;
            return std::nullopt;
        }
        XaFileTemplate like;
        like.path = path;
        std::copy_n(header, like.signature.size(), like.signature.begin());
        like.channels = header[xa::kChannelCountOffset];
        like.sampleRate = le::Load32(header + xa::kWaveFormatOffset + 4);
        return like;
    } catch (const CFileException& readError) {
        failure.outcome = ConversionOutcome::kFileError;
        failure.fileError = readError;
        return std::nullopt;
    }
}
