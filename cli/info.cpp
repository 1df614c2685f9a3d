/*
 * Prints what each input holds without converting anything. Refused inputs are reported first,
 * then each planned input is inspected and printed as text or as one JSON record. Any refusal,
 * unreadable file, invalid header, or stream without channels gives the conversion-failure status,
 * and a failed write outranks it.
 */
#include <string>

#include "cli/run.h"
#include "convert/info_text.h"
#include "convert/xa_info.h"

int RunInfo(const Plan& plan, const CliOptions& options, Console& console) {
    int status = kExitConverted;
    for (const Refusal& refusal : plan.refusals) {
        // With --json every input has its record, one that was refused too.
        if (options.json) {
            XaFileInfo refused;
            refused.path = refusal.path;
            refused.error = refusal.path + ": " + refusal.reason;
            console.Out(InfoJson(refused));
        } else {
            console.Error(refusal.path + ": " + refusal.reason);
        }
        status = kExitConversionFailed;
    }
    for (const Job& job : plan.jobs) {
        const XaFileInfo info = InspectXaFile(job.input);
        const bool readable = info.error.empty();
        if (!readable && !options.json) console.Error(info.error);
        // A stream with bytes but 0 channels counts as a failure even when it was read.
        if (!readable || info.invalidHeader || (info.channels == 0 && info.streamLength > 0))
            status = kExitConversionFailed;
        if (options.json)
            console.Out(InfoJson(info));
        else if (readable)
            console.Out(InfoText(info));
    }
    return console.WriteFailed() ? kExitFileError : status;
}
