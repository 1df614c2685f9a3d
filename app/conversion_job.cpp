#include "app/conversion_job.h"

#include <cstdint>

#include "convert/xa_to_wav.h"

bool ConvertXaToWav(const std::string& inputPath, const std::string& outputPath,
                    const ReportFn& report) {
    ConversionOptions options;
    // Success is reported while the output is still open: a close that fails
    // afterwards is a file error of its own.
    options.beforeClose = [&report] { report(kSuccessMessage); };
    const ConversionResult result = DecodeXaFile(inputPath, outputPath, options);
    switch (result.outcome) {
        case ConversionOutcome::kConverted:
        // A file that shrank yields what it still holds, like a short read.
        case ConversionOutcome::kInputChangedSize:
            return true;
        case ConversionOutcome::kFileError:
            throw *result.fileError;
        case ConversionOutcome::kInputTooLarge:
            // An input of 4 GiB or more cannot even be measured in 32 bits.
            if (result.inputLength > UINT32_MAX) throw CFileException(CFileException::badSeek);
            break;
        default:
            break;
    }
    report(kErrorMessage);
    return false;
}
