/* The board's encoder announces fixed parameter sets for its 640x480
 * channel (the live stream's SDP carries them before any frame arrives):
 * Baseline level 3.0, 10-bit frame numbers, picture order type 2, one
 * reference frame. libx264 writes its own SPS (4-bit frame numbers, its
 * own VUI) and has no setting for the frame number's width, so a player
 * that takes the announced sets first would read every slice header
 * wrongly. This file makes such a channel's stream agree with the fixed
 * sets: when x264's SPS and PPS describe the same picture, order type,
 * references and PPS fields, its SPS and PPS are replaced by the fixed ones
 * and each slice header is written again with the frame number at the
 * fixed width (counted on, not wrapped at x264's 16). Only the header is
 * read and written bit by bit (emulation prevention bytes stepped over as
 * they come); the slice data follows it unchanged, moved in one pass as
 * whole blocks (64, 32 or 16 bytes with the processor's vector
 * instructions, else 8-byte words) shifted by the difference of the two
 * headers' lengths, straight into the output. The emulation prevention is
 * taken out of the input and made anew in the output (a shift makes other
 * byte patterns) byte by byte only where a block has one of either; in
 * compressed data that is rare. CAVLC slice data depends on byte
 * alignment only in PCM macroblocks, which the encoder set up in
 * sim_venc_h264.cpp never codes (it runs no RD analysis). A channel of
 * another size keeps x264's sets untouched. */
#include "platform/host/sim_video.h"

#include <string.h>

#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

/* Z0IAHp2oKA9puAgICBA= and aM48gA==: 640x480 (40x30 macroblocks, no
 * cropping), frame_mbs_only, direct_8x8_inference, gaps in frame_num
 * allowed; VUI with only the video signal type (full range, BT.709).
 * PPS: CAVLC, one slice group, one reference by default, no weighted
 * prediction, pic_init_qp 26, deblocking control present. */
static const uint8_t k_fixed_sps[] = {0x67, 0x42, 0x00, 0x1e, 0x9d, 0xa8, 0x28,
                                      0x0f, 0x69, 0xb8, 0x08, 0x08, 0x08, 0x10};
static const uint8_t k_fixed_pps[] = {0x68, 0xce, 0x3c, 0x80};

/* An emulation prevention byte: a 0x03 after two zero bytes of the NAL
 * unit (a NAL unit holds 00 00 03 nowhere else). */
static inline bool is_epb(const uint8_t *d, size_t j)
{
    return j >= 2 && d[j] == 3 && d[j - 1] == 0 && d[j - 2] == 0;
}

/* Bit reader over a NAL unit's RBSP, read where it is: emulation
 * prevention bytes are stepped over as they come. It reads up to the stop
 * bit (the RBSP's last 1), not past it. */
struct Bits {
    const uint8_t *d;
    size_t len;
    size_t byte;              /* the next bit's byte (never an emulation prevention byte) */
    unsigned bit;             /* and its bit, 0 the highest */
    size_t stop_byte;         /* the stop bit */
    unsigned stop_bit;
    bool bad;
};

/* A reader over the RBSP of nal from its second byte (after the NAL
 * header); -1 where the RBSP has no stop bit there. */
static int bits_open(Bits &b, const uint8_t *nal, size_t len)
{
    size_t j = len;
    while (j > 1 && (nal[j - 1] == 0 || is_epb(nal, j - 1)))
        j--;
    if (j <= 1)
        return -1;
    b = Bits{nal, len, 1, 0, j - 1, 7u - (unsigned)__builtin_ctz(nal[j - 1]), false};
    return 0;
}

static bool at_stop(const Bits &b)
{
    return b.byte > b.stop_byte || (b.byte == b.stop_byte && b.bit >= b.stop_bit);
}

/* n bits (up to 32), as many at a time as the byte holds. */
static unsigned read_bits(Bits &b, int n)
{
    unsigned v = 0;
    while (n > 0) {
        if (at_stop(b)) {
            b.bad = true;
            return 0;
        }
        unsigned left = b.byte == b.stop_byte ? b.stop_bit - b.bit : 8 - b.bit;
        unsigned take = (unsigned)n < left ? (unsigned)n : left;
        v = (unsigned)(((uint64_t)v << take) | ((b.d[b.byte] >> (8 - b.bit - take)) & ((1u << take) - 1)));
        n -= (int)take;
        b.bit += take;
        if (b.bit == 8) {
            b.bit = 0;
            b.byte++;
            if (b.byte < b.len && is_epb(b.d, b.byte))
                b.byte++;
        }
    }
    return v;
}

/* ue(v); values past 2^31 are no real field of these headers. The
 * leading zeros are counted a byte's bits at a time. */
static unsigned read_ue(Bits &b)
{
    unsigned zeros = 0;
    for (;;) {
        if (at_stop(b) || zeros > 31) {
            b.bad = true;
            return 0;
        }
        unsigned left = b.byte == b.stop_byte ? b.stop_bit - b.bit : 8 - b.bit;
        unsigned x = ((unsigned)b.d[b.byte] << b.bit) & (0xff00u >> left) & 0xffu; /* those bits, at the top */
        if (x != 0) {
            unsigned z = (unsigned)__builtin_clz(x) - 24;
            read_bits(b, (int)z + 1); /* the zeros and the 1 */
            zeros += z;
            break;
        }
        read_bits(b, (int)left);
        zeros += left;
    }
    if (zeros > 31) {
        b.bad = true;
        return 0;
    }
    return (1u << zeros) - 1 + read_bits(b, (int)zeros);
}

/* Bit writer of a slice header: whole bytes into d (the channel's buffer,
 * kept from slice to slice), the bits of the byte begun in acc. */
struct BitOut {
    std::vector<uint8_t> &d;
    uint64_t acc;
    unsigned pending; /* 0..7 */
};

/* The low n bits of v (n up to 64). */
static void write_bits(BitOut &o, uint64_t v, int n)
{
    if (n > 32) {
        write_bits(o, v >> 32, n - 32);
        n = 32;
    }
    o.acc = (o.acc << n) | (v & ((1ull << n) - 1));
    o.pending += (unsigned)n;
    while (o.pending >= 8) {
        o.pending -= 8;
        o.d.push_back((uint8_t)(o.acc >> o.pending));
    }
}

static void write_ue(BitOut &o, unsigned v)
{
    uint64_t x = (uint64_t)v + 1;
    int len = 63 - __builtin_clzll(x);
    write_bits(o, x, 2 * len + 1); /* len zeros, then x in len + 1 bits */
}

/* Copies a ue(v) or se(v) code unchanged (both have the same form). */
static void copy_ue(Bits &b, BitOut &o)
{
    write_ue(o, read_ue(b));
}

/* The SPS fields a slice header or the reference handling depends on. */
struct SpsFields {
    unsigned profile, log2_max_frame_num, poc_type, max_refs, mbs_w, mbs_h;
    unsigned frame_mbs_only, cropping;
};

static int parse_sps(const uint8_t *nal, size_t len, SpsFields &s)
{
    Bits b;
    if (len < 4 || bits_open(b, nal, len) != 0)
        return -1;
    s.profile = read_bits(b, 8);
    read_bits(b, 16); /* constraint flags, level */
    read_ue(b);       /* seq_parameter_set_id */
    if (s.profile != 66 && s.profile != 77 && s.profile != 88)
        return -1; /* the high profiles' chroma and scaling fields are not read here */
    s.log2_max_frame_num = read_ue(b) + 4;
    s.poc_type = read_ue(b);
    if (s.poc_type != 2)
        return -1; /* order counts in the slice header: not convertible */
    s.max_refs = read_ue(b);
    read_bits(b, 1); /* gaps_in_frame_num_value_allowed_flag */
    s.mbs_w = read_ue(b) + 1;
    s.mbs_h = read_ue(b) + 1;
    s.frame_mbs_only = read_bits(b, 1);
    if (!s.frame_mbs_only)
        read_bits(b, 1);
    read_bits(b, 1); /* direct_8x8_inference_flag */
    s.cropping = read_bits(b, 1);
    return b.bad ? -1 : 0;
}

/* The PPS fields, which must equal the fixed PPS's for a slice to be
 * read the same under either. */
struct PpsFields {
    unsigned pps_id, sps_id, cabac, bottom_field_poc, slice_groups, ref_l0, ref_l1;
    unsigned weighted, weighted_bi, qp, qs, chroma_qp, deblock_ctrl, constrained_intra, redundant;
    bool more; /* transform_8x8 and the rest follow */
};

static int parse_pps(const uint8_t *nal, size_t len, PpsFields &p)
{
    Bits b;
    if (len < 2 || bits_open(b, nal, len) != 0)
        return -1;
    p.pps_id = read_ue(b);
    p.sps_id = read_ue(b);
    p.cabac = read_bits(b, 1);
    p.bottom_field_poc = read_bits(b, 1);
    p.slice_groups = read_ue(b) + 1;
    if (p.slice_groups != 1)
        return -1;
    p.ref_l0 = read_ue(b);
    p.ref_l1 = read_ue(b);
    p.weighted = read_bits(b, 1);
    p.weighted_bi = read_bits(b, 2);
    p.qp = read_ue(b); /* se(v) codes compared as they stand */
    p.qs = read_ue(b);
    p.chroma_qp = read_ue(b);
    p.deblock_ctrl = read_bits(b, 1);
    p.constrained_intra = read_bits(b, 1);
    p.redundant = read_bits(b, 1);
    if (b.bad)
        return -1;
    /* Anything before the stop bit is the optional extension. */
    p.more = !at_stop(b);
    return 0;
}

static bool same_pps(const PpsFields &a, const PpsFields &b)
{
    return a.pps_id == b.pps_id && a.sps_id == b.sps_id && a.cabac == b.cabac &&
           a.bottom_field_poc == b.bottom_field_poc && a.slice_groups == b.slice_groups && a.ref_l0 == b.ref_l0 &&
           a.ref_l1 == b.ref_l1 && a.weighted == b.weighted && a.weighted_bi == b.weighted_bi && a.qp == b.qp &&
           a.qs == b.qs && a.chroma_qp == b.chroma_qp && a.deblock_ctrl == b.deblock_ctrl &&
           a.constrained_intra == b.constrained_intra && a.redundant == b.redundant && a.more == b.more;
}

/* Decides from one IDR's SPS and PPS whether the stream can carry the
 * fixed sets. */
void sim_h264_fixed_check(SimH264Fixed &f, const uint8_t *sps, size_t spslen, const uint8_t *pps, size_t ppslen)
{
    SpsFields fs, xs;
    PpsFields fp, xp;
    f.active = false;
    if (parse_sps(k_fixed_sps, sizeof(k_fixed_sps), fs) != 0 || parse_pps(k_fixed_pps, sizeof(k_fixed_pps), fp) != 0 ||
        parse_sps(sps, spslen, xs) != 0 || parse_pps(pps, ppslen, xp) != 0)
        return;
    /* x264's references must fit the fixed set's, and its frame numbers
     * must be narrower or as wide, so counting them on loses nothing. */
    if (xs.mbs_w != fs.mbs_w || xs.mbs_h != fs.mbs_h || xs.cropping != fs.cropping ||
        xs.frame_mbs_only != fs.frame_mbs_only || xs.max_refs > fs.max_refs ||
        xs.log2_max_frame_num > fs.log2_max_frame_num || !same_pps(xp, fp) || xp.cabac != 0)
        return;
    f.active = true;
    f.src_log2_frame_num = xs.log2_max_frame_num;
    f.dst_log2_frame_num = fs.log2_max_frame_num;
    f.deblock_ctrl = fp.deblock_ctrl != 0;
}

void sim_h264_fixed_sps(std::vector<uint8_t> &nal)
{
    nal.assign(k_fixed_sps, k_fixed_sps + sizeof(k_fixed_sps));
}

void sim_h264_fixed_pps(std::vector<uint8_t> &nal)
{
    nal.assign(k_fixed_pps, k_fixed_pps + sizeof(k_fixed_pps));
}

/* Reads one slice header written under x264's SPS and writes it under
 * the fixed one into o; b is left at the first bit of the slice data. */
static int rewrite_slice_header(SimH264Fixed &f, int nal_type, int ref_idc, Bits &b, BitOut &o)
{
    copy_ue(b, o); /* first_mb_in_slice */
    unsigned slice_type = read_ue(b);
    write_ue(o, slice_type);
    unsigned kind = slice_type % 5;
    if (kind != 0 && kind != 2)
        return -1; /* only P and I slices in Baseline without switching slices */
    copy_ue(b, o); /* pic_parameter_set_id */
    unsigned src_fn = read_bits(b, (int)f.src_log2_frame_num);
    unsigned src_mask = (1u << f.src_log2_frame_num) - 1;
    unsigned dst_mask = (1u << f.dst_log2_frame_num) - 1;
    unsigned fn;
    if (nal_type == 5) {
        fn = 0;
    } else {
        /* The distance from the previous reference frame is the same in
         * either width; only the wrap differs. */
        unsigned step = (src_fn - f.prev_src_frame_num) & src_mask;
        fn = (f.prev_frame_num + step) & dst_mask;
    }
    write_bits(o, fn, (int)f.dst_log2_frame_num);
    if (ref_idc != 0) {
        f.prev_src_frame_num = src_fn;
        f.prev_frame_num = fn;
    }
    if (nal_type == 5)
        copy_ue(b, o); /* idr_pic_id */
    if (kind == 0) {
        unsigned override_flag = read_bits(b, 1);
        write_bits(o, override_flag, 1);
        if (override_flag)
            copy_ue(b, o);
        unsigned modify = read_bits(b, 1);
        write_bits(o, modify, 1);
        for (int n = 0; modify && n < 64; n++) {
            unsigned idc = read_ue(b);
            write_ue(o, idc);
            if (idc == 3)
                break;
            if (idc > 3 || n == 63)
                return -1;
            copy_ue(b, o);
        }
    }
    if (ref_idc != 0) {
        if (nal_type == 5) {
            write_bits(o, read_bits(b, 2), 2); /* no_output_of_prior_pics, long_term_reference */
        } else {
            unsigned adaptive = read_bits(b, 1);
            write_bits(o, adaptive, 1);
            for (int n = 0; adaptive && n < 64; n++) {
                unsigned op = read_ue(b);
                write_ue(o, op);
                if (op == 0)
                    break;
                if (op > 6 || n == 63)
                    return -1;
                if (op == 1 || op == 2 || op == 3 || op == 4 || op == 6)
                    copy_ue(b, o);
                if (op == 3)
                    copy_ue(b, o);
            }
        }
    }
    copy_ue(b, o); /* slice_qp_delta */
    if (f.deblock_ctrl) {
        unsigned idc = read_ue(b);
        write_ue(o, idc);
        if (idc != 1) {
            copy_ue(b, o); /* slice_alpha_c0_offset_div2 */
            copy_ue(b, o); /* slice_beta_offset_div2 */
        }
    }
    return b.bad ? -1 : 0;
}


/* The NAL unit being written: each byte goes in behind a 0x03 where it is
 * up to 0x03 and follows two zero bytes (emulation prevention). */
struct NalOut {
    uint8_t *d;
    size_t n;
    unsigned zeros; /* zero bytes at its end since the last 0x03 put in */
};

static inline void put_byte(NalOut &o, uint8_t c)
{
    if (o.zeros >= 2 && c <= 3) {
        o.d[o.n++] = 3;
        o.zeros = 0;
    }
    o.d[o.n++] = c;
    o.zeros = c == 0 ? o.zeros + 1 : 0;
}

/* The slice data move as blocks of W bytes, each output byte the bits
 * [sh, 8) of an input byte and [0, sh) of the one after it. A block is
 * shifted and stored whole, and checked in the same pass: it is sound up
 * to the first byte that reads an emulation prevention byte of the input
 * (00 00 03 among the input bytes from the one before the block on) or
 * that needs one put in before it in the output (a byte up to 0x03 after
 * two zero bytes, the output's zero bytes before the block counted). In
 * compressed slice data almost every block is sound whole. Each block
 * function reads from in (in[-1] readable) while a block and the byte
 * after it lie below in + avail, writes to out (which has room for every
 * block), and returns how many bytes it moved: every sound block, and of
 * the first that is not, its bytes before the first unsound one. zeros:
 * the output's zero bytes at its end since the last 0x03 put in (0, 1 or
 * 2), updated. */

/* The zero bytes at the output's end before a block: the last (z1) and
 * the one before it (z2), each 0 or 1. */
struct ZerosBefore {
    uint64_t z1, z2;
};

static inline ZerosBefore zeros_before(unsigned zeros)
{
    return ZerosBefore{zeros >= 1 ? 1u : 0u, zeros >= 2 ? 1u : 0u};
}

static inline unsigned zeros_count(uint64_t z1, uint64_t z2)
{
    return z1 != 0 ? 1 + (unsigned)z2 : 0;
}

/* Of a block of w bytes (masks, bit i for its byte i: the bytes that read
 * an emulation prevention byte, the output's zero bytes and those up to
 * 0x03): the bytes before the first to go by the exact path (one that
 * reads an emulation prevention byte or that is up to 0x03 after two zero
 * bytes of the output), w if none. zb becomes the zero bytes before the
 * next block, zeros the output's zero bytes after the bytes returned. */
static inline unsigned sound_bytes(unsigned w, uint64_t epb_in, uint64_t zero_out, uint64_t small_out,
                                   ZerosBefore &zb, unsigned &zeros)
{
    uint64_t prev1 = (zero_out << 1) | zb.z1;                  /* bit i: byte i - 1 is zero */
    uint64_t prev2 = (zero_out << 2) | (zb.z1 << 1) | zb.z2;   /* bit i: byte i - 2 is zero */
    uint64_t stop = epb_in | (prev1 & prev2 & small_out);
    if (__builtin_expect(stop == 0, 1)) {
        zb = ZerosBefore{(zero_out >> (w - 1)) & 1, (zero_out >> (w - 2)) & 1};
        return w;
    }
    unsigned k = (unsigned)__builtin_ctzll(stop);
    zeros = zeros_count((prev1 >> k) & 1, (prev2 >> k) & 1);
    return k;
}

#if defined(__x86_64__)
__attribute__((target("avx512bw"))) static size_t move_blocks_64(const uint8_t *in, size_t avail, uint8_t *out,
                                                                 unsigned &zeros, unsigned sh)
{
    const __m512i zero = _mm512_setzero_si512(), three = _mm512_set1_epi8(3);
    const __m128i up = _mm_cvtsi32_si128((int)sh), down = _mm_cvtsi32_si128((int)(8 - sh));
    const __m512i keep_up = _mm512_set1_epi8((char)(uint8_t)(0xFFu << sh));
    const __m512i keep_down = _mm512_set1_epi8((char)(uint8_t)(0xFFu >> (8 - sh)));
    ZerosBefore zb = zeros_before(zeros);
    size_t i = 0;
    for (; i + 64 < avail; i += 64) {
        __m512i before = _mm512_loadu_si512((const void *)(in + i - 1));
        __m512i a = _mm512_loadu_si512((const void *)(in + i));
        __m512i b = _mm512_loadu_si512((const void *)(in + i + 1));
        __m512i v = _mm512_or_si512(_mm512_and_si512(_mm512_sll_epi16(a, up), keep_up),
                                    _mm512_and_si512(_mm512_srl_epi16(b, down), keep_down));
        _mm512_storeu_si512((void *)(out + i), v);
        uint64_t epb = _mm512_cmpeq_epi8_mask(before, zero) & _mm512_cmpeq_epi8_mask(a, zero) &
                       _mm512_cmpeq_epi8_mask(b, three);
        unsigned k = sound_bytes(64, epb, _mm512_cmpeq_epi8_mask(v, zero), _mm512_cmple_epu8_mask(v, three), zb,
                                 zeros);
        if (k < 64)
            return i + k;
    }
    zeros = zeros_count(zb.z1, zb.z2);
    return i;
}

/* With 32 or 16 bytes, the zero pairs of the output are found in the
 * vector: its zero bytes moved up by one and by two bytes (those of the
 * block before coming in), so that a byte and the two before it are side
 * by side. */
__attribute__((target("avx2"))) static size_t move_blocks_32(const uint8_t *in, size_t avail, uint8_t *out,
                                                             unsigned &zeros, unsigned sh)
{
    const __m256i zero = _mm256_setzero_si256(), three = _mm256_set1_epi8(3);
    const __m128i up = _mm_cvtsi32_si128((int)sh), down = _mm_cvtsi32_si128((int)(8 - sh));
    const __m256i keep_up = _mm256_set1_epi8((char)(uint8_t)(0xFFu << sh));
    const __m256i keep_down = _mm256_set1_epi8((char)(uint8_t)(0xFFu >> (8 - sh)));
    /* the output's zero bytes at its end, as bytes 30 and 31 of the block before */
    __m256i zero_before = _mm256_set_epi64x(
        (long long)((zeros >= 1 ? 0xFF00000000000000ull : 0) | (zeros >= 2 ? 0x00FF000000000000ull : 0)), 0, 0, 0);
    size_t i = 0;
    for (; i + 32 < avail; i += 32) {
        __m256i before = _mm256_loadu_si256((const __m256i *)(in + i - 1));
        __m256i a = _mm256_loadu_si256((const __m256i *)(in + i));
        __m256i b = _mm256_loadu_si256((const __m256i *)(in + i + 1));
        /* each byte's own bits moved up (16-bit lanes, the bits carried
         * over from the lane's other byte masked off), the next byte's
         * top bits moved in below them */
        __m256i v = _mm256_or_si256(_mm256_and_si256(_mm256_sll_epi16(a, up), keep_up),
                                    _mm256_and_si256(_mm256_srl_epi16(b, down), keep_down));
        _mm256_storeu_si256((__m256i *)(out + i), v);
        __m256i epb = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(before, zero), _mm256_cmpeq_epi8(a, zero)),
                                       _mm256_cmpeq_epi8(b, three));
        __m256i zero_out = _mm256_cmpeq_epi8(v, zero);
        __m256i carry = _mm256_permute2x128_si256(zero_before, zero_out, 0x21);
        __m256i prev1 = _mm256_alignr_epi8(zero_out, carry, 15); /* byte i: output byte i - 1 is zero */
        __m256i prev2 = _mm256_alignr_epi8(zero_out, carry, 14); /* byte i: output byte i - 2 is zero */
        __m256i stop = _mm256_or_si256(epb, _mm256_and_si256(_mm256_and_si256(prev1, prev2),
                                                             _mm256_cmpeq_epi8(_mm256_min_epu8(v, three), v)));
        if (!_mm256_testz_si256(stop, stop)) {
            unsigned k = (unsigned)__builtin_ctz((unsigned)_mm256_movemask_epi8(stop));
            zeros = zeros_count(((unsigned)_mm256_movemask_epi8(prev1) >> k) & 1,
                                ((unsigned)_mm256_movemask_epi8(prev2) >> k) & 1);
            return i + k;
        }
        zero_before = zero_out;
    }
    unsigned z = (unsigned)_mm256_movemask_epi8(zero_before);
    zeros = zeros_count(z >> 31, (z >> 30) & 1);
    return i;
}

static size_t move_blocks_16(const uint8_t *in, size_t avail, uint8_t *out, unsigned &zeros, unsigned sh)
{
    const __m128i zero = _mm_setzero_si128(), three = _mm_set1_epi8(3);
    const __m128i up = _mm_cvtsi32_si128((int)sh), down = _mm_cvtsi32_si128((int)(8 - sh));
    const __m128i keep_up = _mm_set1_epi8((char)(uint8_t)(0xFFu << sh));
    const __m128i keep_down = _mm_set1_epi8((char)(uint8_t)(0xFFu >> (8 - sh)));
    __m128i zero_before = _mm_set_epi64x(
        (long long)((zeros >= 1 ? 0xFF00000000000000ull : 0) | (zeros >= 2 ? 0x00FF000000000000ull : 0)), 0);
    size_t i = 0;
    for (; i + 16 < avail; i += 16) {
        __m128i before = _mm_loadu_si128((const __m128i *)(in + i - 1));
        __m128i a = _mm_loadu_si128((const __m128i *)(in + i));
        __m128i b = _mm_loadu_si128((const __m128i *)(in + i + 1));
        __m128i v = _mm_or_si128(_mm_and_si128(_mm_sll_epi16(a, up), keep_up),
                                 _mm_and_si128(_mm_srl_epi16(b, down), keep_down));
        _mm_storeu_si128((__m128i *)(out + i), v);
        __m128i epb = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(before, zero), _mm_cmpeq_epi8(a, zero)),
                                    _mm_cmpeq_epi8(b, three));
        __m128i zero_out = _mm_cmpeq_epi8(v, zero);
        __m128i prev1 = _mm_or_si128(_mm_slli_si128(zero_out, 1), _mm_srli_si128(zero_before, 15));
        __m128i prev2 = _mm_or_si128(_mm_slli_si128(zero_out, 2), _mm_srli_si128(zero_before, 14));
        __m128i stop =
            _mm_or_si128(epb, _mm_and_si128(_mm_and_si128(prev1, prev2), _mm_cmpeq_epi8(_mm_min_epu8(v, three), v)));
        unsigned m = (unsigned)_mm_movemask_epi8(stop);
        if (m != 0) {
            unsigned k = (unsigned)__builtin_ctz(m);
            zeros = zeros_count(((unsigned)_mm_movemask_epi8(prev1) >> k) & 1,
                                ((unsigned)_mm_movemask_epi8(prev2) >> k) & 1);
            return i + k;
        }
        zero_before = zero_out;
    }
    unsigned z = (unsigned)_mm_movemask_epi8(zero_before);
    zeros = zeros_count(z >> 15, (z >> 14) & 1);
    return i;
}
#endif

static uint64_t load_be64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

static void store_be64(uint8_t *p, uint64_t v)
{
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}

/* The high bit of each zero byte of x. */
static inline uint64_t zero_bytes(uint64_t x)
{
    const uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
    return ~(((x & low7) + low7) | x) & ~low7;
}

/* The same with 8-byte words (the first byte the highest), on any
 * processor; more cautious: a block with two zero bytes side by side in
 * what it reads or writes, or after the output's zero byte, or after two
 * zero bytes of the output, moves none of its bytes. */
static size_t move_blocks_8(const uint8_t *in, size_t avail, uint8_t *out, unsigned &zeros, unsigned sh)
{
    unsigned z = zeros;
    if (z >= 2)
        return 0;
    size_t i = 0;
    for (; i + 8 < avail; i += 8) {
        uint64_t before = load_be64(in + i - 1), a = load_be64(in + i);
        uint64_t v = (a << sh) | (uint64_t)(in[i + 8] >> (8 - sh));
        uint64_t zo = zero_bytes(v);
        if ((zero_bytes(before) & zero_bytes(a)) != 0 || (zo & (zo << 8)) != 0 || ((zo >> 63) & z) != 0)
            break;
        store_be64(out + i, v);
        z = (unsigned)(zo >> 7) & 1;
    }
    zeros = z;
    return i;
}

/* 0: none; set by a test or the benchmark while channels may run */
static std::atomic<unsigned> s_block_limit{0};

/* The widest block this processor moves, or the narrower one a test
 * chose. */
static unsigned block_bytes(void)
{
#if defined(__x86_64__)
    static const unsigned widest = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? 64
                                   : __builtin_cpu_supports("avx2")                                         ? 32
                                                                                                            : 16;
#else
    static const unsigned widest = 8;
#endif
    const unsigned limit = s_block_limit.load(std::memory_order_relaxed);
    return limit != 0 && limit < widest ? limit : widest;
}

unsigned sim_h264_fixed_block_limit(unsigned limit)
{
    s_block_limit.store(limit, std::memory_order_relaxed);
    return block_bytes();
}

static size_t move_blocks(unsigned w, const uint8_t *in, size_t avail, uint8_t *out, unsigned &zeros, unsigned sh)
{
#if defined(__x86_64__)
    if (w == 64)
        return move_blocks_64(in, avail, out, zeros, sh);
    if (w == 32)
        return move_blocks_32(in, avail, out, zeros, sh);
    if (w == 16)
        return move_blocks_16(in, avail, out, zeros, sh);
#else
    (void)w; /* 8 is the only width */
#endif
    return move_blocks_8(in, avail, out, zeros, sh);
}

/* Writes the slice data from bit sh of the NAL byte at p up to the stop
 * bit (in the byte `last`, at bit `stop`), then the stop bit and zeros to
 * the byte's end, into out from o on (o.d within out). Blocks move
 * whole while they can; the rest, and each block that cannot, goes one
 * byte at a time, emulation prevention stepped over in the input and put
 * in anew in the output. out has room for every byte from p on and 160
 * more at every step (at most two bytes go out for each one read). */
static void move_slice_data(const uint8_t *nal, size_t p, size_t last, unsigned sh, unsigned stop,
                            std::vector<uint8_t> &out, NalOut &o)
{
    unsigned w = block_bytes();
    for (;;) {
        while (w > 8 && p + w >= last)
            w /= 2; /* narrower blocks near the end */
        size_t k = move_blocks(w, nal + p, last - p, o.d + o.n, o.zeros, sh);
        p += k;
        o.n += k;
        for (unsigned i = 0; i < 4; i++) {
            uint8_t cur = nal[p];
            if (p == last) {
                put_byte(o, (uint8_t)(cur << sh)); /* the last data bits, the stop bit, zeros */
                return;
            }
            size_t q = p + 1;
            if (is_epb(nal, q))
                q++; /* never `last`, which is no emulation prevention byte */
            uint8_t next = nal[q];
            put_byte(o, (uint8_t)((cur << sh) | (next >> (8 - sh))));
            if (q == last && sh > stop)
                return; /* that byte held the stop bit */
            p = q;
        }
        if (out.size() - o.n < last - p + 160) {
            out.resize(o.n + (last - p) * 2 + 160);
            o.d = out.data();
        }
    }
}

int sim_h264_fixed_slice(SimH264Fixed &f, const uint8_t *nal, size_t len, std::vector<uint8_t> &out)
{
    Bits b;
    if (len < 2 || bits_open(b, nal, len) != 0)
        return -1;
    int nal_type = nal[0] & 0x1f, ref_idc = (nal[0] >> 5) & 3;
    f.bits.clear();
    BitOut h{f.bits, 0, 0};
    write_bits(h, nal[0], 8);
    if (rewrite_slice_header(f, nal_type, ref_idc, b, h) != 0)
        return -1;
    /* The new header, then the slice data behind it, shifted by the
     * difference of the two headers' lengths, then the stop bit and zeros
     * to the byte's end. The data's bits up to the output's next byte
     * boundary go one at a time; if the stop bit comes first, the slice
     * ends in the header's last byte. */
    bool ended = false;
    while (h.pending != 0 && !ended) {
        if (at_stop(b)) {
            write_bits(h, 1, 1);
            write_bits(h, 0, (int)(8 - h.pending) & 7);
            ended = true;
        } else if (b.byte + 2 < b.stop_byte) {
            int n = (int)(8 - h.pending); /* there are more bits than that: of two bytes, one is data */
            write_bits(h, read_bits(b, n), n);
        } else {
            write_bits(h, read_bits(b, 1), 1);
        }
    }
    /* Room for the header and every NAL byte left, with emulation
     * prevention added; grown where the exact path adds more. The vector
     * is the caller's, kept from slice to slice, so this seldom fills
     * anything. */
    out.resize(h.d.size() * 2 + (len - b.byte) + 160);
    NalOut o{out.data(), 0, 0};
    for (uint8_t c : h.d)
        put_byte(o, c);
    if (!ended)
        move_slice_data(nal, b.byte, b.stop_byte, b.bit, b.stop_bit, out, o);
    out.resize(o.n);
    return 0;
}
