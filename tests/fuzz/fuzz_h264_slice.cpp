// Fuzz target for the 640x480 channel's slice rewrite: the input's first
// byte chooses the encoder's frame-number width (4..10 bits), the block
// width the slice data move in and the deblocking control; the rest is a
// slice NAL unit (no start code). A slice it rewrites comes out with valid
// emulation prevention and ends in its stop bit, and rewritten back to the
// encoder's width and forward again it is the same bytes. Links
// cdr_platform.
#include "platform/host/sim_video.h"

#include <stdint.h>
#include <stdlib.h>

#include <vector>

static void check(bool ok)
{
    if (!ok)
        abort();
}

static SimH264Fixed rewriter(unsigned from, unsigned to, bool deblock_ctrl)
{
    SimH264Fixed f;
    f.active = true;
    f.deblock_ctrl = deblock_ctrl;
    f.src_log2_frame_num = from;
    f.dst_log2_frame_num = to;
    return f;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const unsigned blocks[] = {0, 64, 32, 16, 8};
    unsigned from = 4 + data[0] % 7;
    sim_h264_fixed_block_limit(blocks[(data[0] >> 3) % 5]);
    bool deblock_ctrl = (data[0] & 0x80) == 0;
    std::vector<uint8_t> nal(data + 1, data + size), out, back, again;
    SimH264Fixed f = rewriter(from, 10, deblock_ctrl);
    if (sim_h264_fixed_slice(f, nal.data(), nal.size(), out) != 0)
        return 0;
    check(!out.empty() && out.back() != 0);
    for (size_t i = 0; i + 2 < out.size(); i++)
        check(out[i] != 0 || out[i + 1] != 0 || out[i + 2] > 2);
    SimH264Fixed b = rewriter(10, from, deblock_ctrl);
    check(sim_h264_fixed_slice(b, out.data(), out.size(), back) == 0);
    SimH264Fixed g = rewriter(from, 10, deblock_ctrl);
    check(sim_h264_fixed_slice(g, back.data(), back.size(), again) == 0);
    check(again == out);
    return 0;
}
