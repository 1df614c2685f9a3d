// The codec with nothing but the standard library: decodes a short stream in
// memory, both ways the decoder can be driven, and checks they agree.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/xa_decoder.h"

namespace {

class VectorSink : public SampleSink {
public:
    void Write(std::span<const std::uint8_t> bytes) override {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace

int main() {
    // One channel: filter 0, shift 12, codes 1 and 15 decode to 1 and -1.
    const std::uint8_t stream[] = {0x0C, 0x1F};
    VectorSink sink;
    CXaDecoder decoder;
    decoder.Init(1, stream, sizeof stream, &sink);
    const bool whole = decoder.Decode();

    std::uint8_t frames[4] = {};
    decoder.Init(1);
    const XaStep step = decoder.DecodeStep(stream, frames);

    const std::vector<std::uint8_t> expected = {0x01, 0x00, 0xFF, 0xFF};
    const bool ok = whole && sink.m_bytes == expected && step.stop == XaStop::kInputUsed &&
                    std::vector<std::uint8_t>(frames, frames + 4) == expected;
    std::puts(ok ? "the core decodes on its own" : "the core decoded wrongly");
    return ok ? 0 : 1;
}
