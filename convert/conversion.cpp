#include "convert/conversion.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "convert/background_writer.h"
#include "core/wav_layout.h"
#include "core/xa_layout.h"
#include "io/file.h"
#include "io/utf8_path.h"

namespace {

// Writes of 1 MiB at page-aligned offsets suit the page cache best; each write
// buffer has room for one more group's frames beyond that, so that the decoder
// always decodes whole groups and the overflow moves on to the next buffer.
constexpr std::size_t kWriteSize = std::size_t{1} << 20;
constexpr std::size_t kMaxGroupFrames = 255 * CXaDecoder::kBytesPerGroupAndChannel;
// The stream is read in pieces of this size into one buffer that is reused.
constexpr std::uint32_t kReadSize = std::uint32_t{1} << 19;
constexpr std::uint32_t kMaxPartialGroup = 254;

class Conversion {
public:
    Conversion(const std::string& inputPath, const std::string& outputPath,
               const ConversionOptions& options)
        : m_inputPath(inputPath), m_outputPath(outputPath), m_options(options) {}

    ConversionResult Run() {
        m_result.path = m_inputPath;
        CFileException openError(CFileException::none);
        if (IsStandard(m_inputPath)) {
            if (!m_input.OpenStandard(CFile::modeRead, "standard input"))
                return Refused(ConversionOutcome::kInputCannotOpen, m_inputPath, openError);
        } else if (!m_input.Open(m_inputPath, CFile::modeRead, &openError)) {
            std::error_code ignored;
            const bool folder = std::filesystem::is_directory(PathFromUtf8(m_inputPath), ignored);
            return Refused(openError.m_lOsError == CFile::kNotARegularFile || folder
                               ? ConversionOutcome::kInputNotRegular
                               : ConversionOutcome::kInputCannotOpen,
                           m_inputPath, openError);
        }
        try {
            Convert();
        } catch (const Cancelled&) {
            m_result.outcome = ConversionOutcome::kCancelled;
        } catch (const CFileException& error) {
            m_result.outcome = ConversionOutcome::kFileError;
            m_result.fileError = error;
            // Writes name the output; every other operation failed on the file in hand.
            m_result.path = error.m_strFileName.empty() ? *m_pCurrent : error.m_strFileName;
        }
        return m_result;
    }

private:
    struct Cancelled {};

    bool IsStandard(const std::string& path) const {
        return m_options.standardStreams && path == "-";
    }

    // A pipe cannot be measured nor read twice: what it brings is kept in an
    // unnamed file first, so that memory stays bounded however much it brings.
    void SpoolStandardInput() {
        if (m_input.IsRegularFile()) return;
        const std::string spool =
            Utf8FromPath(std::filesystem::temp_directory_path() / "korvane-input");
        CFileException error(CFileException::none);
        if (!m_spool.OpenTemporary(spool, &error)) throw error;
        const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kReadSize);
        for (;;) {
            m_pCurrent = &m_inputPath;
            const std::uint32_t got = m_input.Read(piece.get(), kReadSize);
            if (got == 0) break;
            CheckCancel();
            m_spool.Write(piece.get(), got);
        }
        m_spool.Seek(0);
        m_pInput = &m_spool;
    }

    void CheckCancel() const {
        if (m_options.cancel && m_options.cancel->load(std::memory_order_relaxed))
            throw Cancelled{};
    }

    ConversionResult Refused(ConversionOutcome outcome, const std::string& path,
                             const CFileException& error) {
        m_result.outcome = outcome;
        m_result.path = path;
        m_result.systemError = error.m_lOsError;
        return m_result;
    }

    void Convert() {
        m_pCurrent = &m_inputPath;
        if (IsStandard(m_inputPath)) SpoolStandardInput();
        const std::uint64_t length = m_pInput->GetLength64();
        m_result.inputLength = length;
        std::uint8_t header[xa::kHeaderSize];
        if (length < xa::kHeaderSize || m_pInput->Read(header, xa::kHeaderSize) < xa::kHeaderSize) {
            m_result.outcome = ConversionOutcome::kInputTooShort;
            return;
        }
        const std::uint32_t channels = header[xa::kChannelCountOffset];
        const std::uint64_t streamLength = length - xa::kHeaderSize;
        m_result.channels = channels;
        // Refuse what no WAV header could describe before anything is written. A
        // stream ending inside a block yields a little more than it announces.
        const std::uint64_t announced = xa::AnnouncedDataSize(streamLength);
        const std::uint64_t needed =
            streamLength > UINT32_MAX
                ? announced
                : std::max(announced,
                           xa::DecodedDataSize(static_cast<std::uint32_t>(streamLength), channels));
        if (needed > wav::kMaxDataSize) {
            m_result.outcome = ConversionOutcome::kInputTooLarge;
            m_result.dataSize = needed;
            return;
        }
        std::error_code notTheSame;
        if (!IsStandard(m_outputPath) && !IsStandard(m_inputPath) &&
            std::filesystem::equivalent(PathFromUtf8(m_inputPath), PathFromUtf8(m_outputPath),
                                        notTheSame)) {
            m_result.outcome = ConversionOutcome::kOutputIsInput;
            m_result.path = m_outputPath;
            return;
        }
        if (!OpenOutput()) return;

        CXaDecoder decoder;
        decoder.Init(channels);
        decoder.SetClamp(m_options.clamp);
        // Where the header cannot be revised afterwards (a pipe, a device, or
        // standard output, which need not start at the file's beginning), it
        // announces what a valid stream of this length decodes to.
        const bool revisable = m_output.IsRegularFile() && !IsStandard(m_outputPath);
        const std::uint64_t promised =
            revisable ? announced
                      : xa::DecodedDataSize(static_cast<std::uint32_t>(streamLength), channels);
        const XaStop stop = Stream(
            decoder,
            wav::MakeHeader(header + xa::kWaveFormatOffset, static_cast<std::uint32_t>(promised)),
            streamLength);

        // A stream that ends inside a block, or stops at a bad header, yields another
        // count of samples than its length promised: the header says what is there.
        m_pCurrent = &m_outputPath;
        const std::uint64_t written = decoder.GetBytesWritten();
        if (written != promised && revisable) ReviseSizes(static_cast<std::uint32_t>(written));
        m_result.dataSize = written;
        m_result.samplesOutOfRange = decoder.GetSamplesOutOfRange();
        m_result.framesWritten = channels ? written / (std::uint64_t{channels} * 2) : 0;

        if (stop == XaStop::kInvalidHeader) {
            XaInvalidHeader where = *decoder.GetInvalidHeader();
            where.offset += xa::kHeaderSize;
            m_result.invalidHeader = where;
            m_result.outcome = ConversionOutcome::kInvalidBlockHeader;
        } else if (stop == XaStop::kNoChannels) {
            m_result.outcome = ConversionOutcome::kNoChannels;
        } else if (m_changedSize || InputGrew()) {
            m_result.outcome = ConversionOutcome::kInputChangedSize;
        }
        m_pCurrent = &m_outputPath;
        // A failed output named only when done is kept only when asked for.
        if (m_result.Succeeded() || (m_options.keepPartial && m_temporary)) {
            // Every byte reaches the file before success is claimed, so that a disk
            // that fills up on the last bytes is reported as the failure it is.
            m_output.Flush();
            if (m_temporary &&
                !m_output.Commit(m_options.output == OutputPolicy::kReplaceWhenDone)) {
                m_result.outcome = ConversionOutcome::kOutputExists;
                m_result.path = m_outputPath;
            } else if (m_result.Succeeded() && m_options.beforeClose) {
                m_options.beforeClose();
            }
        }
        // A temporary file closed without being named leaves nothing behind.
        m_output.Close();
    }

    bool OpenOutput() {
        CFileException openError(CFileException::none);
        if (IsStandard(m_outputPath)) {
            if (m_output.OpenStandard(CFile::modeCreateKeep, "standard output")) return true;
            Refused(ConversionOutcome::kOutputCannotOpen, m_outputPath, openError);
            return false;
        }
        // A device or a pipe is written where it is: it cannot be renamed.
        std::error_code unknown;
        const auto status = std::filesystem::status(PathFromUtf8(m_outputPath), unknown);
        const bool special = !unknown && std::filesystem::exists(status) &&
                             !std::filesystem::is_regular_file(status);
        m_temporary = m_options.output != OutputPolicy::kInPlace && !special;
        const bool opened = m_temporary
                                ? m_output.OpenTemporary(m_outputPath, &openError)
                                : m_output.Open(m_outputPath, CFile::modeCreateKeep, &openError);
        if (!opened) Refused(ConversionOutcome::kOutputCannotOpen, m_outputPath, openError);
        return opened;
    }

    // Reads the stream piece by piece, decodes it into the writer's buffers and
    // hands them over; returns why the decoding stopped.
    XaStop Stream(CXaDecoder& decoder, const wav::Header& wavHeader, std::uint64_t streamLength) {
        // Replacing a file waits for the disk to let go of its blocks: the writer
        // does it while the first buffers are decoded. A new file is empty already.
        const bool replacing =
            !m_temporary && m_output.IsRegularFile() && m_output.GetLength64() != 0;
        // A stream whose samples fit in a few buffers is done before a thread would pay off.
        const bool threaded = m_options.writerThread && streamLength > kWriteSize;
        BackgroundWriter writer(
            m_output, kWriteSize + kMaxGroupFrames,
            [this, replacing] {
                if (replacing) m_output.SetLength(0);
            },
            threaded);
        const auto input =
            std::make_unique_for_overwrite<std::uint8_t[]>(kReadSize + kMaxPartialGroup);
        std::uint32_t inputEnd = 0, inputPosition = 0;
        std::uint64_t unread = streamLength;

        m_pCurrent = &m_outputPath;
        std::span<std::uint8_t> buffer = writer.Acquire();
        std::memcpy(buffer.data(), wavHeader.data(), wavHeader.size());
        std::size_t filled = wavHeader.size();
        XaStop stop;
        for (;;) {
            const XaStep step = decoder.DecodeStep(
                {input.get() + inputPosition, inputEnd - inputPosition}, buffer.subspan(filled));
            inputPosition += step.consumed;
            filled += step.produced;
            stop = step.stop;
            if (filled >= kWriteSize) {
                // Hand over exactly kWriteSize bytes, so that every write starts at a
                // page-aligned offset; the rest opens the next buffer.
                std::uint8_t overflow[kMaxGroupFrames];
                const std::size_t extra = filled - kWriteSize;
                std::memcpy(overflow, buffer.data() + kWriteSize, extra);
                m_pCurrent = &m_outputPath;
                writer.Submit(kWriteSize);
                buffer = writer.Acquire();
                std::memcpy(buffer.data(), overflow, extra);
                filled = extra;
                if (m_options.progress)
                    m_options.progress(decoder.GetBytesConsumed(), streamLength);
                CheckCancel();
            }
            if (stop == XaStop::kInvalidHeader || stop == XaStop::kNoChannels) break;
            if (stop == XaStop::kOutputFull) continue;
            if (unread == 0) break;
            // Keep the unread part of a group and read the stream's next piece behind it.
            const std::uint32_t kept = inputEnd - inputPosition;
            std::memmove(input.get(), input.get() + inputPosition, kept);
            const auto wanted =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(kReadSize, unread));
            m_pCurrent = &m_inputPath;
            const std::uint32_t got = m_pInput->Read(input.get() + kept, wanted);
            inputPosition = 0;
            inputEnd = kept + got;
            unread -= got;
            // The file shrank since it was measured: what it still holds is the stream.
            if (got < wanted) {
                m_changedSize = true;
                unread = 0;
            }
        }
        m_pCurrent = &m_outputPath;
        if (filled > 0) writer.Submit(filled);
        writer.Finish();
        if (m_options.progress) m_options.progress(decoder.GetBytesConsumed(), streamLength);
        return stop;
    }

    bool InputGrew() {
        m_pCurrent = &m_inputPath;
        std::uint8_t byte;
        return m_pInput->Read(&byte, 1) != 0;
    }

    void ReviseSizes(std::uint32_t dataSize) {
        std::uint8_t size[4];
        le::Store32(size, dataSize + wav::kRiffSizeOverData);
        m_output.Seek(wav::kRiffSizeOffset);
        m_output.Write(size, sizeof size);
        le::Store32(size, dataSize);
        m_output.Seek(wav::kDataSizeOffset);
        m_output.Write(size, sizeof size);
    }

    const std::string& m_inputPath;
    const std::string& m_outputPath;
    const ConversionOptions& m_options;
    ConversionResult m_result;
    CFile m_input;
    CFile m_spool;  // standard input's bytes, when it is a pipe
    CFile* m_pInput = &m_input;
    CFile m_output;
    bool m_temporary = false;                 // the output is named only once it is complete
    const std::string* m_pCurrent = nullptr;  // the file the operation in hand works on
    bool m_changedSize = false;
};

}  // namespace

ConversionResult ConvertFile(const std::string& inputPath, const std::string& outputPath,
                             const ConversionOptions& options) {
    return Conversion(inputPath, outputPath, options).Run();
}
