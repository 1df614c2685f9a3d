/*
 * Derives each output name from its input's by swapping the extension, matched in any case; a name
 * without the expected extension keeps all its text and gains the new one.
 */
#include "convert/output_names.h"

namespace {

bool EndsWithNoCase(const std::string& name, const std::string& lowerTail) {
    if (name.size() < lowerTail.size()) return false;
    for (std::size_t i = 0; i < lowerTail.size(); ++i) {
        char c = name[name.size() - lowerTail.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerTail[i]) return false;
    }
    return true;
}

}  // namespace

bool HasXaExtension(const std::string& name) {
    return EndsWithNoCase(name, ".xa");
}

bool HasWavExtension(const std::string& name) {
    return EndsWithNoCase(name, ".wav");
}

std::string WavNameFor(const std::string& xaName) {
    // Dropping three characters removes ".xa" whatever its case, so "Song.XA" gives "Song.wav" and
    // "song" gives "song.wav".
    return (HasXaExtension(xaName) ? xaName.substr(0, xaName.size() - 3) : xaName) + ".wav";
}

std::string XaNameFor(const std::string& wavName) {
    return (HasWavExtension(wavName) ? wavName.substr(0, wavName.size() - 4) : wavName) + ".xa";
}
