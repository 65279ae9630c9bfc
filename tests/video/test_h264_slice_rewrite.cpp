/* The 640x480 channel's slice rewrite in process: slices made here under
 * the encoder's 4-bit frame numbers, with slice data full of zero runs and
 * 0x03 bytes (emulation prevention before and after the rewrite), come out
 * as valid NAL units whose header carries the 10-bit frame number and
 * whose slice data are the same bits; rewritten back, they are the very
 * bytes that went in. Headers of every length modulo 8, and frame numbers
 * of every width up to 10 bits, start and shift the data at each bit.
 * Every block width the rewrite has on this processor is tried (the data
 * move in whole shifted blocks where no emulation prevention is in the
 * way). */
#include "platform/host/sim_video.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

struct BitW {
    std::vector<uint8_t> d;
    size_t pos = 0;
    void bit(unsigned b)
    {
        if ((pos & 7) == 0)
            d.push_back(0);
        if (b)
            d.back() |= (uint8_t)(0x80 >> (pos & 7));
        pos++;
    }
    void bits(unsigned v, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            bit((v >> i) & 1);
    }
    void ue(unsigned v)
    {
        uint64_t x = (uint64_t)v + 1;
        int len = 0;
        while ((x >> len) > 1)
            len++;
        bits(0, len);
        for (int i = len; i >= 0; i--)
            bit((unsigned)((x >> i) & 1));
    }
};

struct BitR {
    const std::vector<uint8_t> &d;
    size_t pos;
    unsigned bit()
    {
        if (pos >= d.size() * 8)
            throw std::string("read past the end");
        unsigned b = (d[pos >> 3] >> (7 - (pos & 7))) & 1;
        pos++;
        return b;
    }
    unsigned bits(int n)
    {
        unsigned v = 0;
        for (int i = 0; i < n; i++)
            v = (v << 1) | bit();
        return v;
    }
    unsigned ue()
    {
        int zeros = 0;
        while (bit() == 0)
            zeros++;
        return (1u << zeros) - 1 + bits(zeros);
    }
};

/* Emulation prevention, one byte at a time. */
std::vector<uint8_t> escape(const std::vector<uint8_t> &rbsp)
{
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t c : rbsp) {
        if (zeros >= 2 && c <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(c);
        zeros = c == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::vector<uint8_t> unescape(const std::vector<uint8_t> &nal)
{
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t c : nal) {
        if (zeros >= 2 && c == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(c);
        zeros = c == 0 ? zeros + 1 : 0;
    }
    return out;
}

struct Slice {
    bool idr;
    unsigned ref_idc, frame_num, qp_delta;   /* qp_delta as its se(v) code number */
    std::vector<uint8_t> data;               /* slice data, whole bytes */
    unsigned data_tail;                      /* and this many bits of one more (0..7) */
};

/* The slice header (deblocking control present, as in the fixed PPS),
 * frame number at `width` bits. */
void header(BitW &w, const Slice &s, int width)
{
    w.bits((s.ref_idc << 5) | (s.idr ? 5 : 1), 8);
    w.ue(0);                 /* first_mb_in_slice */
    w.ue(s.idr ? 7 : 5);     /* slice_type: I or P, all slices alike */
    w.ue(0);                 /* pic_parameter_set_id */
    w.bits(s.frame_num, width);
    if (s.idr)
        w.ue(s.frame_num);   /* idr_pic_id */
    else
        w.bits(0, 2);        /* no override, no list modification */
    if (s.ref_idc != 0)
        w.bits(0, s.idr ? 2 : 1);
    w.ue(s.qp_delta);
    w.ue(0);                 /* deblocking on */
    w.ue(1);                 /* alpha offset */
    w.ue(2);                 /* beta offset */
}

std::vector<uint8_t> make_nal(const Slice &s, int width)
{
    BitW w;
    header(w, s, width);
    for (uint8_t c : s.data)
        w.bits(c, 8);
    w.bits(0x5a >> (8 - s.data_tail), (int)s.data_tail);
    w.bit(1);   /* stop bit */
    return escape(w.d);
}

/* Where the slice data start in an RBSP written by header(). */
size_t data_start(const Slice &s, int width)
{
    BitW w;
    header(w, s, width);
    return w.pos;
}

/* Slice data: random bytes, zero runs of every length up to 5 followed by
 * each of 0..4, and 0x03 bytes; dense, or sparse (one item in about 50
 * not a random byte: long stretches of blocks to move whole between). */
std::vector<uint8_t> data_of(size_t n, unsigned seed, bool sparse = false)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> d;
    while (d.size() < n) {
        unsigned r = rng();
        if (sparse && r % 50 != 0) {
            d.push_back((uint8_t)(16 + rng() % 240));
            continue;
        }
        switch ((r >> 8) % 4) {
        case 0:
            d.push_back((uint8_t)rng());
            break;
        case 1: {
            unsigned run = 1 + rng() % 5;
            d.insert(d.end(), run, 0);
            d.push_back((uint8_t)(rng() % 5));
            break;
        }
        case 2:
            d.push_back(3);
            break;
        default:
            d.push_back(0x80 >> (rng() % 8));
        }
    }
    d.resize(n);
    return d;
}

/* From frame numbers of `from` bits (the encoder's) to `to` bits. */
SimH264Fixed rewriter(unsigned from, unsigned to)
{
    SimH264Fixed f;
    f.active = true;
    f.deblock_ctrl = true;
    f.src_log2_frame_num = from;
    f.dst_log2_frame_num = to;
    return f;
}

SimH264Fixed to_fixed()
{
    return rewriter(4, 10);
}

/* Each block width the rewrite can use on this processor (the widest
 * first); the limit is lifted again at the end. */
std::vector<unsigned> block_widths()
{
    std::vector<unsigned> w;
    for (unsigned limit : {0u, 64u, 32u, 16u, 8u}) {
        unsigned b = sim_h264_fixed_block_limit(limit);
        if ((limit == 0 || b == limit) && std::find(w.begin(), w.end(), b) == w.end())
            w.push_back(b);
    }
    sim_h264_fixed_block_limit(0);
    return w;
}

/* No start code or forbidden sequence inside a NAL unit: 00 00 followed
 * by 00, 01 or 02 never appears, and 00 00 03 only before a byte up to 3
 * (or at the end). */
bool valid_escaping(const std::vector<uint8_t> &nal)
{
    for (size_t i = 0; i + 2 < nal.size(); i++) {
        if (nal[i] != 0 || nal[i + 1] != 0)
            continue;
        if (nal[i + 2] <= 2)
            return false;
        if (nal[i + 2] == 3 && i + 3 < nal.size() && nal[i + 3] > 3)
            return false;
    }
    return true;
}

/* Checks one slice made under frame numbers of `from` bits, rewritten to
 * the fixed 10 bits and back: the IDR before it (to count frame numbers
 * from), then the slice. */
void check_slice(const Slice &idr, const Slice &p, int from)
{
    SimH264Fixed f = rewriter((unsigned)from, 10);
    std::vector<uint8_t> out_idr, out;
    std::vector<uint8_t> in_idr = make_nal(idr, from), in = make_nal(p, from);
    ASSERT_EQ(0, sim_h264_fixed_slice(f, in_idr.data(), in_idr.size(), out_idr));
    ASSERT_EQ(0, sim_h264_fixed_slice(f, in.data(), in.size(), out));
    EXPECT_TRUE(valid_escaping(out));
    /* Exactly the slice written with the 10-bit number. */
    EXPECT_EQ(make_nal(idr, 10), out_idr);
    EXPECT_EQ(make_nal(p, 10), out);
    /* Its slice data, bit for bit, behind the new header. */
    std::vector<uint8_t> rbsp = unescape(out);
    BitR r{rbsp, data_start(p, 10)};
    try {
        for (size_t i = 0; i < p.data.size(); i++)
            ASSERT_EQ(p.data[i], r.bits(8)) << "byte " << i;
        ASSERT_EQ((0x5au >> (8 - p.data_tail)) & ((1u << p.data_tail) - 1), r.bits((int)p.data_tail));
        ASSERT_EQ(1u, r.bit()) << "stop bit";
    } catch (const std::string &e) {
        FAIL() << e;
    }
    /* And back: the encoder's own bytes again. */
    SimH264Fixed g = rewriter(10, (unsigned)from);
    std::vector<uint8_t> back_idr, back;
    ASSERT_EQ(0, sim_h264_fixed_slice(g, out_idr.data(), out_idr.size(), back_idr));
    ASSERT_EQ(0, sim_h264_fixed_slice(g, out.data(), out.size(), back));
    EXPECT_EQ(in_idr, back_idr);
    EXPECT_EQ(in, back);
}

}  // namespace

/* Every block width this processor has, each with dense and sparse data
 * of lengths around the block sizes; the encoder's 4-bit frame numbers
 * (its own), and every width up to 10 bits once, so that the slice data
 * are shifted by each number of bits. */
TEST(H264SliceRewrite, FrameNumberWidenedSliceDataKeptEveryShift)
{
    for (unsigned width : block_widths()) {
        for (bool sparse : {false, true}) {
            for (int from = 4; from <= 10; from++) {
                int starts_seen = 0;
                for (unsigned qp = 0; qp < (from == 4 ? 40u : 8u); qp++) {
                    for (size_t len : {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 64, 65, 127, 333, 8600}) {
                        if (len > 333 && from != 4)
                            continue; /* the other widths: the shifts, on shorter data */
                        for (unsigned tail : {0u, 3u, 7u}) {
                            SCOPED_TRACE(std::to_string(width) + "-byte blocks, " + (sparse ? "sparse" : "dense") +
                                         " data, " + std::to_string(from) + "-bit frame numbers, qp code " +
                                         std::to_string(qp) + ", " + std::to_string(len) + " bytes + " +
                                         std::to_string(tail) + " bits");
                            sim_h264_fixed_block_limit(width);
                            Slice idr{true, 3, 0, 1, data_of(40, 7), 2};
                            Slice p{false, qp % 3 == 0 ? 0u : 2u, 1, qp,
                                    data_of(len, (unsigned)(qp * 131 + len + tail + from), sparse), tail};
                            check_slice(idr, p, from);
                            starts_seen |= 1 << (data_start(p, from) % 8);
                        }
                    }
                }
                if (from == 4) {
                    EXPECT_EQ(0xff, starts_seen) << "the slice data did not start at every bit of a byte";
                }
            }
        }
    }
    sim_h264_fixed_block_limit(0);
}

TEST(H264SliceRewrite, EmulationPreventionAtTheSeams)
{
    /* Zero bytes that meet only once the data are shifted, and data that
     * end in zeros just before the stop bit. */
    std::vector<std::vector<uint8_t>> datas = {
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
        {0x00, 0x03, 0x00, 0x00, 0x03, 0x03, 0x00, 0x00, 0x00, 0x03},
        {0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x40, 0x00, 0x00, 0x20},
        {0xff, 0x00, 0x00, 0x00},
        {0x00, 0x00},
        std::vector<uint8_t>(100, 0x00),
        std::vector<uint8_t>(100, 0x03),
    };
    /* Two zero bytes and a byte 0..4 at every place in and across the
     * blocks of long data with no zero byte elsewhere. */
    for (size_t at = 0; at < 140; at++) {
        std::vector<uint8_t> d(150, 0x5a);
        d[at] = d[at + 1] = 0;
        d[at + 2] = (uint8_t)(at % 5);
        datas.push_back(d);
    }
    for (unsigned width : block_widths()) {
        sim_h264_fixed_block_limit(width);
        for (size_t k = 0; k < datas.size(); k++) {
            for (unsigned qp = 0; qp < 16; qp++) {
                SCOPED_TRACE(std::to_string(width) + "-byte blocks, data " + std::to_string(k) + ", qp code " +
                             std::to_string(qp));
                Slice p{false, 2, 5, qp, datas[k], 0};
                SimH264Fixed f = to_fixed();
                f.prev_src_frame_num = 4;
                f.prev_frame_num = 4;
                std::vector<uint8_t> in = make_nal(p, 4), out;
                ASSERT_EQ(0, sim_h264_fixed_slice(f, in.data(), in.size(), out));
                EXPECT_TRUE(valid_escaping(out));
                EXPECT_EQ(make_nal(p, 10), out);
            }
        }
    }
    sim_h264_fixed_block_limit(0);
}
