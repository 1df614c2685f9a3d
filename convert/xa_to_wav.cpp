#include "convert/xa_to_wav.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "convert/file_conversion.h"
#include "convert/piece_pipeline.h"
#include "convert/piece_reader.h"
#include "core/little_endian.h"
#include "core/wav_layout.h"
#include "core/xa_layout.h"

namespace {

// Writes of 1 MiB at page-aligned offsets suit the page cache best; each write
// buffer has room for one more group's frames beyond that, so that the decoder
// always decodes whole groups and the overflow moves on to the next buffer.
constexpr std::size_t kWriteSize = std::size_t{1} << 20;
constexpr std::size_t kMaxGroupFrames = 255 * CXaDecoder::kBytesPerGroupAndChannel;
// The stream is read in pieces of this size; a group cut by a piece's end
// (at most one byte short of 255 channels) waits for the next.
constexpr std::uint32_t kReadSize = std::uint32_t{1} << 19;
constexpr std::uint32_t kMaxPartialGroup = 254;
// A stream of this many bytes or more is decoded on two threads, where there
// are two processors and the conversion runs alone.
constexpr std::uint64_t kSplitFrom = std::uint64_t{2} << 20;

// What decoding the stream came to.
struct Decoded {
    XaStop stop;
    std::uint64_t consumed, written, outOfRange;  // stream bytes, sample bytes, samples
    std::optional<XaInvalidHeader> invalidHeader;
};

class XaToWav {
public:
    explicit XaToWav(FileConversion& files) : m_files(files), m_result(files.Result()) {}

    void Convert() {
        CFile& input = m_files.Input();
        const std::uint64_t length = input.GetLength64();
        m_result.inputLength = length;
        std::uint8_t header[xa::kHeaderSize];
        const std::uint32_t got = input.Read(
            header, static_cast<std::uint32_t>(std::min<std::uint64_t>(length, xa::kHeaderSize)));
        // No XA file begins as a WAV file does (even one too short to be an XA
        // file): decoded, it would be noise.
        if (m_files.Options().refuseWavInput && got >= 12 && std::memcmp(header, "RIFF", 4) == 0 &&
            std::memcmp(header + 8, "WAVE", 4) == 0)
            return m_files.Refuse(ConversionOutcome::kInputIsWav);
        if (length < xa::kHeaderSize || got < xa::kHeaderSize)
            return m_files.Refuse(ConversionOutcome::kInputTooShort);
        const std::uint32_t channels = header[xa::kChannelCountOffset];
        const std::uint64_t streamLength = length - xa::kHeaderSize;
        m_result.channels = channels;
        m_result.sampleRate = le::Load32(header + xa::kWaveFormatOffset + 4);
        std::copy_n(header + xa::kWaveFormatOffset, xa::kWaveFormatSize,
                    m_result.waveFormat.emplace().begin());
        // Refuse what no WAV header could describe before anything is written. A
        // stream ending inside a block yields a little more than it announces.
        const std::uint64_t announced = xa::AnnouncedDataSize(streamLength);
        const std::uint64_t needed =
            streamLength > UINT32_MAX
                ? announced
                : std::max(announced,
                           xa::DecodedDataSize(static_cast<std::uint32_t>(streamLength), channels));
        m_result.dataSize = needed;
        // A test of the input goes on: it tells what the stream holds all the same.
        if (needed > wav::kMaxDataSize && !m_files.Options().discardOutput)
            return m_files.Refuse(ConversionOutcome::kInputTooLarge);
        if (!m_files.OutputIsNotInput() || !m_files.OpenOutput()) return;

        // Where the header cannot be revised afterwards (a pipe, a device, or
        // standard output, which need not start at the file's beginning), the
        // stream's block headers are looked at first, so that the header
        // announces exactly what follows it, and a stream that stops early
        // writes nothing unless its audio is to be kept.
        const bool revisable = m_files.OutputIsRevisable() || m_files.Options().discardOutput;
        // What a stream of valid headers gives, so that the header is revised only
        // where one is not: a stream that ends inside a block needs no second write.
        std::uint64_t promised =
            channels > 0 && streamLength <= UINT32_MAX
                ? xa::DecodedDataSize(static_cast<std::uint32_t>(streamLength), channels)
                : announced;
        std::optional<XaInvalidHeader> foreseen;
        if (!revisable) {
            const LookAhead ahead = LookAtHeaders(channels, streamLength);
            promised = ahead.dataSize;
            if (ahead.invalidHeader || ahead.noChannels) {
                if (ahead.invalidHeader) {
                    foreseen = ahead.invalidHeader;
                    m_result.invalidHeader = foreseen;
                    m_result.invalidHeader->offset += xa::kHeaderSize;
                }
                if (!m_files.Options().keepPartial || promised == 0) {
                    m_result.dataSize = 0;
                    return m_files.Refuse(ahead.noChannels
                                              ? ConversionOutcome::kNoChannels
                                              : ConversionOutcome::kInvalidBlockHeader);
                }
            }
            m_files.Reading();
            m_files.Input().Seek(xa::kHeaderSize);
        }

        const wav::Header wavHeader =
            wav::MakeHeader(header + xa::kWaveFormatOffset, static_cast<std::uint32_t>(promised));
        const ConversionOptions& options = m_files.Options();
        const bool split = options.writerThread && !options.discardOutput && channels > 0 &&
                           streamLength >= kSplitFrom && std::thread::hardware_concurrency() >= 2;
        const Decoded decoded = split ? StreamInPieces(channels, wavHeader, streamLength)
                                      : Stream(channels, wavHeader, streamLength);

        // A stream that ends inside a block, or stops at a bad header, yields another
        // count of samples than its length promised: the header says what is there.
        m_files.Writing();
        const std::uint64_t written = decoded.written;
        if (written != promised && m_files.OutputIsRevisable())
            ReviseSizes(static_cast<std::uint32_t>(written));
        m_result.dataSize = written;
        m_result.outputBytes = wav::kHeaderSize + written;
        m_result.samplesOutOfRange = decoded.outOfRange;
        m_result.framesWritten = channels ? written / (std::uint64_t{channels} * 2) : 0;

        if (decoded.stop == XaStop::kInvalidHeader) {
            XaInvalidHeader where = *decoded.invalidHeader;
            where.offset += xa::kHeaderSize;
            m_result.invalidHeader = where;
            m_result.outcome = ConversionOutcome::kInvalidBlockHeader;
        } else if (decoded.stop == XaStop::kNoChannels) {
            m_result.outcome = ConversionOutcome::kNoChannels;
        } else if (m_changedSize || m_files.InputGrew()) {
            m_result.outcome = ConversionOutcome::kInputChangedSize;
        }
        // What was written must be what the header announced before it.
        if (!revisable &&
            (written != promised || decoded.invalidHeader.has_value() != foreseen.has_value()))
            m_result.outcome = ConversionOutcome::kInputChanged;
        m_files.Finish();
    }

private:
    struct LookAhead {
        std::uint64_t dataSize = 0;                    // bytes of samples a decode writes
        std::optional<XaInvalidHeader> invalidHeader;  // where the decode will stop
        bool noChannels = false;
    };

    // Reads the block headers alone (one group in fifteen) to tell where a
    // decode of the stream will stop and how much it will write by then.
    LookAhead LookAtHeaders(std::uint32_t channels, std::uint64_t streamLength) {
        LookAhead ahead;
        if (channels == 0) {
            ahead.noChannels = streamLength > 0;
            return ahead;
        }
        ahead.dataSize = xa::DecodedDataSize(static_cast<std::uint32_t>(streamLength), channels);
        PieceReader reader(m_files.Input(), streamLength, kReadSize, 0);
        const std::uint64_t blockBytes = std::uint64_t{channels} * xa::kBlockSize;
        std::uint64_t start = 0;  // of the piece in hand, in the stream
        m_files.Reading();
        while (reader.ReadNext()) {
            const std::span<const std::uint8_t> piece = reader.Unread();
            // The header group of each block, where it lies in this piece and whole:
            // a header group cut short by the stream's end is never read.
            // A header group cut by the piece's end is finished in the next piece.
            for (std::uint64_t block = start / blockBytes;; ++block) {
                const std::uint64_t at = block * blockBytes;
                if (at + channels > streamLength || at >= start + piece.size()) break;
                for (std::uint32_t channel = 0; channel < channels; ++channel) {
                    const std::uint64_t offset = at + channel;
                    if (offset < start) continue;
                    if (offset >= start + piece.size()) break;
                    const std::uint8_t header = piece[static_cast<std::size_t>(offset - start)];
                    if (header >> 4 > xa::kMaxFilter) {
                        ahead.invalidHeader = XaInvalidHeader{offset, channel, header};
                        ahead.dataSize =
                            xa::DecodedDataSize(static_cast<std::uint32_t>(at), channels);
                        return ahead;
                    }
                }
            }
            start += piece.size();
            reader.Consume(piece.size());
            m_files.CheckCancel();
        }
        return ahead;
    }

    // Reads the stream piece by piece, decodes it into the output's buffers and
    // hands them over.
    Decoded Stream(std::uint32_t channels, const wav::Header& wavHeader,
                   std::uint64_t streamLength) {
        const ConversionOptions& options = m_files.Options();
        CXaDecoder decoder;
        decoder.Init(channels);
        decoder.SetClamp(options.clamp);
        // A stream whose samples fit in a few buffers is done before a thread would pay off.
        const std::unique_ptr<BufferOutput> output =
            m_files.OpenBuffers(kWriteSize + kMaxGroupFrames, streamLength > kWriteSize);
        PieceReader reader(m_files.Input(), streamLength, kReadSize, kMaxPartialGroup);

        m_files.Writing();
        std::span<std::uint8_t> buffer = output->Acquire();
        std::memcpy(buffer.data(), wavHeader.data(), wavHeader.size());
        std::size_t filled = wavHeader.size();
        XaStop stop;
        for (;;) {
            const XaStep step = decoder.DecodeStep(reader.Unread(), buffer.subspan(filled));
            reader.Consume(step.consumed);
            filled += step.produced;
            stop = step.stop;
            if (filled >= kWriteSize) {
                // Hand over exactly kWriteSize bytes, so that every write starts at a
                // page-aligned offset; the rest opens the next buffer.
                std::uint8_t overflow[kMaxGroupFrames];
                const std::size_t extra = filled - kWriteSize;
                std::memcpy(overflow, buffer.data() + kWriteSize, extra);
                m_files.Writing();
                output->Submit(kWriteSize);
                buffer = output->Acquire();
                std::memcpy(buffer.data(), overflow, extra);
                filled = extra;
                if (options.progress) options.progress(decoder.GetBytesConsumed(), streamLength);
                m_files.CheckCancel();
            }
            if (stop == XaStop::kInvalidHeader || stop == XaStop::kNoChannels) break;
            if (stop == XaStop::kOutputFull) continue;
            m_files.Reading();
            if (!reader.ReadNext()) break;
        }
        // The file shrank since it was measured: what it still held was the stream.
        m_changedSize = reader.Shrank();
        m_files.Writing();
        if (filled > 0) output->Submit(filled);
        output->Finish();
        if (options.progress) options.progress(decoder.GetBytesConsumed(), streamLength);
        return {stop, decoder.GetBytesConsumed(), decoder.GetBytesWritten(),
                decoder.GetSamplesOutOfRange(), decoder.GetInvalidHeader()};
    }

    // The same on two threads: pieces of the stream are read here and decoded
    // side by side, here and on a thread of the pipeline's, and written in order
    // by a third, which replaces the old content first where it must.
    Decoded StreamInPieces(std::uint32_t channels, const wav::Header& wavHeader,
                           std::uint64_t streamLength) {
        const ConversionOptions& options = m_files.Options();
        CFile& file = m_files.Output();
        const bool replacing = m_files.OutputReplacesContent();
        m_files.Writing();
        PiecePipeline pipeline(
            channels, options.clamp, PieceLayout::Of(channels),
            [&file, &wavHeader, replacing] {
                if (replacing) file.SetLength(0);
                file.Write(wavHeader.data(), static_cast<std::uint32_t>(wavHeader.size()));
            },
            [&file](std::span<const std::uint8_t> samples) {
                file.Write(samples.data(), static_cast<std::uint32_t>(samples.size()));
            });
        CFile& input = m_files.Input();
        for (std::uint64_t left = streamLength; left > 0 && !pipeline.Stopped();) {
            const std::span<std::uint8_t> piece = pipeline.NextPiece();
            if (piece.empty()) break;
            const auto wanted =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(piece.size(), left));
            m_files.Reading();
            const std::uint32_t got = input.Read(piece.data(), wanted);
            m_files.Writing();
            pipeline.Submit(got);
            left -= got;
            // The file shrank since it was measured: what it still held was the stream.
            if (got < wanted) {
                m_changedSize = true;
                break;
            }
            if (options.progress) options.progress(pipeline.Settled(), streamLength);
            m_files.CheckCancel();
        }
        const PipelineResult result = pipeline.Finish();
        if (options.progress) options.progress(result.consumed, streamLength);
        return {result.stop, result.consumed, result.written, result.outOfRange,
                result.invalidHeader};
    }

    void ReviseSizes(std::uint32_t dataSize) {
        CFile& output = m_files.Output();
        std::uint8_t size[4];
        le::Store32(size, dataSize + wav::kRiffSizeOverData);
        output.Seek(wav::kRiffSizeOffset);
        output.Write(size, sizeof size);
        le::Store32(size, dataSize);
        output.Seek(wav::kDataSizeOffset);
        output.Write(size, sizeof size);
    }

    FileConversion& m_files;
    ConversionResult& m_result;
    bool m_changedSize = false;
};

}  // namespace

ConversionResult DecodeXaFile(const std::string& inputPath, const std::string& outputPath,
                              const ConversionOptions& options) {
    return FileConversion(inputPath, outputPath, options).Run([](FileConversion& files) {
        XaToWav(files).Convert();
    });
}
