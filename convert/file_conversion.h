#pragma once

#include <functional>
#include <memory>
#include <string>

#include "convert/buffer_output.h"
#include "convert/conversion_options.h"
#include "convert/outcome.h"
#include "io/file.h"

// What a conversion does with its files, whichever way it converts: it opens
// the input (a file, or standard input kept in an unnamed file when that is a
// pipe), opens the output as the policy says, knows which file the operation
// in hand works on, and at the end names the output or leaves nothing behind.
// The direction's own work runs in between, as Run's `convert`.
class FileConversion {
public:
    FileConversion(const std::string& inputPath, const std::string& outputPath,
                   const ConversionOptions& options);

    // Opens the input and runs `convert`, which reads the input, fills the
    // result and, unless it stops early, opens the output and calls Finish.
    // File errors and a cancellation end up in the result; never throws.
    ConversionResult Run(const std::function<void(FileConversion&)>& convert);

    const ConversionOptions& Options() const { return m_options; }
    ConversionResult& Result() { return m_result; }
    CFile& Input() { return *m_pInput; }
    CFile& Output() { return m_output; }
    bool InputIsStandard() const { return IsStandard(m_inputPath); }
    bool OutputIsStandard() const { return IsStandard(m_outputPath); }

    // Ends the conversion with `outcome` before anything was written.
    void Refuse(ConversionOutcome outcome);
    // False (with the result set) when the output names the input file.
    bool OutputIsNotInput();
    // Opens the output as the policy says; false with the result set when it
    // cannot be. With discardOutput, opens nothing.
    bool OpenOutput();
    // The output is named only once it is complete.
    bool OutputIsTemporary() const { return m_temporary; }
    // The output can be written again at its start once done: a regular file
    // that is not standard output, which need not start at the file's beginning.
    bool OutputIsRevisable() const;
    // The output was opened where it is, over what a file of its name held.
    bool OutputReplacesContent();

    // Where the conversion puts its bytes, `bufferSize` at a time: the output
    // file, written on a thread of its own when `threaded` (its old content, if
    // it was opened over some, cut there first), or with discardOutput nowhere.
    std::unique_ptr<BufferOutput> OpenBuffers(std::size_t bufferSize, bool threaded);

    // Which file the operations from now on work on, for the result's path.
    void Reading() { m_pCurrent = &m_inputPath; }
    void Writing() { m_pCurrent = &m_outputPath; }
    // Throws to the end of Run once the conversion is asked to stop.
    void CheckCancel() const;
    // Whether more can be read beyond what the input was measured to hold.
    bool InputGrew();

    // The output is complete (or, failed, is kept as asked): every byte reaches
    // the file, then it takes its name. Otherwise it is left unnamed; either
    // way it is closed.
    void Finish();

private:
    struct Cancelled {};

    bool IsStandard(const std::string& path) const {
        return m_options.standardStreams && path == "-";
    }
    bool OpenInput();
    void SpoolStandardInput();
    void KeepPartial();
    void RefuseOpen(ConversionOutcome outcome, const std::string& path,
                    const CFileException& error);

    const std::string& m_inputPath;
    const std::string& m_outputPath;
    const ConversionOptions& m_options;
    ConversionResult m_result;
    CFile m_input;
    CFile m_spool;  // standard input's bytes, when it is a pipe
    CFile* m_pInput = &m_input;
    CFile m_output;
    std::string m_outputTarget;  // the file the output's name leads to, through any link
    bool m_temporary = false;
    const std::string* m_pCurrent = nullptr;  // the file the operation in hand works on
};
