#pragma once

#include <string>

// The names korvane-convert gives its outputs, beside or below their inputs.

// Decoding: the WAV file's name for an XA file's: its .xa extension (any
// case) becomes .wav, and a name without one gets .wav added.
std::string WavNameFor(const std::string& xaName);
// Encoding: the XA file's name for a WAV file's, the same way round.
std::string XaNameFor(const std::string& wavName);

// Whether `name` ends in .xa, or in .wav, any case.
bool HasXaExtension(const std::string& name);
bool HasWavExtension(const std::string& name);
