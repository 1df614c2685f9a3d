#pragma once

#include <string>

// The WAV file's name for an XA file's: its .xa extension (any case) becomes
// .wav, and a name without one gets .wav added.
std::string WavNameFor(const std::string& xaName);

// Whether `name` ends in .xa, any case.
bool HasXaExtension(const std::string& name);
