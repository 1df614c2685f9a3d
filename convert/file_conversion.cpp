#include "convert/file_conversion.h"

#include <filesystem>
#include <memory>

#include "convert/background_writer.h"
#include "io/utf8_path.h"

namespace {

constexpr std::uint32_t kSpoolPieceSize = std::uint32_t{1} << 19;

}  // namespace

FileConversion::FileConversion(const std::string& inputPath, const std::string& outputPath,
                               const ConversionOptions& options)
    : m_inputPath(inputPath), m_outputPath(outputPath), m_options(options) {}

ConversionResult FileConversion::Run(const std::function<void(FileConversion&)>& convert) {
    m_result.path = m_inputPath;
    m_result.clamped = m_options.clamp;
    if (!OpenInput()) return m_result;
    try {
        Reading();
        if (InputIsStandard()) SpoolStandardInput();
        convert(*this);
        // Closing can fail too (a full disk found late): a file error of the output's.
        Writing();
        if (m_output.IsOpen()) m_output.Close();
    } catch (const Cancelled&) {
        m_result.outcome = ConversionOutcome::kCancelled;
    } catch (const CFileException& error) {
        m_result.outcome = ConversionOutcome::kFileError;
        m_result.fileError = error;
        // The output is named as the user named it, not by the target of a link.
        if (!m_outputTarget.empty() && error.m_strFileName == m_outputTarget)
            m_result.fileError->m_strFileName = m_outputPath;
        // Writes name the output; every other operation failed on the file in hand.
        m_result.path = m_result.fileError->m_strFileName.empty()
                            ? *m_pCurrent
                            : m_result.fileError->m_strFileName;
    }
    // Left open by a failure: a temporary file closed unnamed leaves nothing behind.
    return m_result;
}

bool FileConversion::OpenInput() {
    CFileException openError(CFileException::none);
    if (InputIsStandard()) {
        if (m_input.OpenStandard(CFile::modeRead, "standard input")) return true;
        RefuseOpen(ConversionOutcome::kInputCannotOpen, m_inputPath, openError);
        return false;
    }
    if (m_input.Open(m_inputPath, CFile::modeRead, &openError)) return true;
    std::error_code ignored;
    const bool folder = std::filesystem::is_directory(PathFromUtf8(m_inputPath), ignored);
    RefuseOpen(openError.m_lOsError == CFile::kNotARegularFile || folder
                   ? ConversionOutcome::kInputNotRegular
                   : ConversionOutcome::kInputCannotOpen,
               m_inputPath, openError);
    return false;
}

// A pipe cannot be measured nor read twice: what it brings is kept in an
// unnamed file first, so that memory stays bounded however much it brings.
void FileConversion::SpoolStandardInput() {
    if (m_input.IsRegularFile()) return;
    const std::string spool =
        Utf8FromPath(std::filesystem::temp_directory_path() / "korvane-input");
    CFileException error(CFileException::none);
    if (!m_spool.OpenTemporary(spool, &error)) throw error;
    const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kSpoolPieceSize);
    for (;;) {
        Reading();
        const std::uint32_t got = m_input.Read(piece.get(), kSpoolPieceSize);
        if (got == 0) break;
        CheckCancel();
        m_spool.Write(piece.get(), got);
    }
    m_spool.Seek(0);
    m_pInput = &m_spool;
}

void FileConversion::CheckCancel() const {
    if (m_options.cancel && m_options.cancel->load(std::memory_order_relaxed)) throw Cancelled{};
}

void FileConversion::Refuse(ConversionOutcome outcome) {
    m_result.outcome = outcome;
}

void FileConversion::RefuseOpen(ConversionOutcome outcome, const std::string& path,
                                const CFileException& error) {
    m_result.outcome = outcome;
    m_result.path = path;
    m_result.systemError = error.m_lOsError;
}

bool FileConversion::OutputIsNotInput() {
    if (m_options.discardOutput || OutputIsStandard() || InputIsStandard()) return true;
    std::error_code notTheSame;
    if (!std::filesystem::equivalent(PathFromUtf8(m_inputPath), PathFromUtf8(m_outputPath),
                                     notTheSame))
        return true;
    m_result.outcome = ConversionOutcome::kOutputIsInput;
    m_result.path = m_outputPath;
    return false;
}

bool FileConversion::OpenOutput() {
    if (m_options.discardOutput) return true;
    CFileException openError(CFileException::none);
    if (OutputIsStandard()) {
        if (m_output.OpenStandard(CFile::modeCreateKeep, "standard output")) return true;
        RefuseOpen(ConversionOutcome::kOutputCannotOpen, m_outputPath, openError);
        return false;
    }
    // A symbolic link is written through, as cp writes through one: its target
    // is replaced and the link stays. One that leads nowhere is refused.
    const std::filesystem::path named = PathFromUtf8(m_outputPath);
    std::error_code unknown;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(named, unknown))) {
        std::error_code missing;
        const std::filesystem::path target = std::filesystem::canonical(named, missing);
        if (missing) {
            m_result.outcome = ConversionOutcome::kOutputDanglingLink;
            m_result.path = m_outputPath;
            m_result.linkTarget = Utf8FromPath(std::filesystem::read_symlink(named, unknown));
            return false;
        }
        m_outputTarget = Utf8FromPath(target);
    } else {
        m_outputTarget = m_outputPath;
    }
    // A device or a pipe is written where it is: it cannot be renamed.
    const auto status = std::filesystem::status(PathFromUtf8(m_outputTarget), unknown);
    const bool special =
        !unknown && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
    m_temporary = m_options.output != OutputPolicy::kInPlace && !special;
    const bool opened = m_temporary
                            ? m_output.OpenTemporary(m_outputTarget, &openError)
                            : m_output.Open(m_outputTarget, CFile::modeCreateKeep, &openError);
    if (!opened) RefuseOpen(ConversionOutcome::kOutputCannotOpen, m_outputPath, openError);
    return opened;
}

bool FileConversion::OutputIsRevisable() const {
    return m_output.IsOpen() && m_output.IsRegularFile() && !OutputIsStandard();
}

bool FileConversion::OutputReplacesContent() {
    return !m_temporary && m_output.IsRegularFile() && m_output.GetLength64() != 0;
}

bool FileConversion::InputGrew() {
    Reading();
    std::uint8_t byte;
    return m_pInput->Read(&byte, 1) != 0;
}

void FileConversion::Finish() {
    Writing();
    if (m_options.discardOutput) return;
    if (!m_result.Succeeded()) return KeepPartial();
    // Every byte reaches the file before success is claimed, so that a disk
    // that fills up on the last bytes is reported as the failure it is.
    m_output.Flush();
    if (m_temporary && !m_output.Commit(m_options.output == OutputPolicy::kReplaceWhenDone)) {
        m_result.outcome = ConversionOutcome::kOutputExists;
        m_result.path = m_outputPath;
    } else if (m_result.Succeeded() && m_options.beforeClose) {
        m_options.beforeClose();
    }
}

// A failed output named only when done is kept only when asked for, and only
// when it holds audio: an empty file would pass for a conversion that worked.
void FileConversion::KeepPartial() {
    if (!m_options.keepPartial || m_result.dataSize == 0) return;
    m_output.Flush();
    // Written where it is (standard output, a device): there it stays.
    if (!m_temporary) {
        m_result.partialKeptIn = m_outputPath;
        return;
    }
    const bool replace = m_options.output == OutputPolicy::kReplaceWhenDone;
    const bool apart = !m_options.partialOutput.empty();
    // The kept file is named beside the output's target, as the output would be.
    const std::string name = apart ? Utf8FromPath(PathFromUtf8(m_outputTarget).parent_path() /
                                                  PathFromUtf8(m_options.partialOutput).filename())
                                   : m_outputTarget;
    if (apart ? m_output.CommitAs(name, true) : m_output.Commit(replace))
        m_result.partialKeptIn = apart ? m_options.partialOutput : m_outputPath;
}

std::unique_ptr<BufferOutput> FileConversion::OpenBuffers(std::size_t bufferSize, bool threaded) {
    if (m_options.discardOutput) return std::make_unique<DiscardedOutput>(bufferSize);
    // Replacing a file waits for the disk to let go of its blocks: the writer
    // does it while the first buffers are filled. A new file is empty already.
    CFile& file = m_output;
    const bool replacing = OutputReplacesContent();
    return std::make_unique<BackgroundWriter>(
        file, bufferSize,
        [&file, replacing] {
            if (replacing) file.SetLength(0);
        },
        threaded && m_options.writerThread);
}
