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
 * read and written bit by bit; the slice data follows it unchanged, moved
 * as whole words shifted by the difference of the two headers' lengths,
 * and the emulation prevention is taken out before and made anew after
 * (a shift makes other byte patterns). CAVLC slice data depends on byte
 * alignment only in PCM macroblocks, which the encoder set up in
 * sim_venc_h264.cpp never codes (it runs no RD analysis). A channel of
 * another size keeps x264's sets untouched. */
#include "platform/host/sim_video.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/* Z0IAHp2oKA9puAgICBA= and aM48gA==: 640x480 (40x30 macroblocks, no
 * cropping), frame_mbs_only, direct_8x8_inference, gaps in frame_num
 * allowed; VUI with only the video signal type (full range, BT.709).
 * PPS: CAVLC, one slice group, one reference by default, no weighted
 * prediction, pic_init_qp 26, deblocking control present. */
static const uint8_t k_fixed_sps[] = {0x67, 0x42, 0x00, 0x1e, 0x9d, 0xa8, 0x28,
                                      0x0f, 0x69, 0xb8, 0x08, 0x08, 0x08, 0x10};
static const uint8_t k_fixed_pps[] = {0x68, 0xce, 0x3c, 0x80};

/* Bit reader over an RBSP (emulation prevention already removed). */
struct Bits {
    const uint8_t *d;
    size_t nbits;
    size_t pos;
    bool bad;
};

static unsigned read_bits(Bits &b, int n)
{
    unsigned v = 0;
    for (int i = 0; i < n; i++) {
        if (b.pos >= b.nbits) {
            b.bad = true;
            return 0;
        }
        v = (v << 1) | ((b.d[b.pos >> 3] >> (7 - (b.pos & 7))) & 1);
        b.pos++;
    }
    return v;
}

/* ue(v); values past 2^31 are no real field of these headers. */
static unsigned read_ue(Bits &b)
{
    int zeros = 0;
    while (read_bits(b, 1) == 0) {
        if (b.bad || ++zeros > 31) {
            b.bad = true;
            return 0;
        }
    }
    return (1u << zeros) - 1 + read_bits(b, zeros);
}

/* Bit writer into an RBSP. */
struct BitOut {
    std::vector<uint8_t> d;
    size_t pos = 0;
};

static void write_bits(BitOut &o, unsigned v, int n)
{
    for (int i = n - 1; i >= 0; i--) {
        if ((o.pos & 7) == 0)
            o.d.push_back(0);
        if ((v >> i) & 1)
            o.d.back() |= (uint8_t)(0x80 >> (o.pos & 7));
        o.pos++;
    }
}

static void write_ue(BitOut &o, unsigned v)
{
    uint64_t x = (uint64_t)v + 1;
    int len = 0;
    while ((x >> len) > 1)
        len++;
    write_bits(o, 0, len);
    for (int i = len; i >= 0; i--)
        write_bits(o, (unsigned)((x >> i) & 1), 1);
}

/* Copies a ue(v) or se(v) code unchanged (both have the same form). */
static void copy_ue(Bits &b, BitOut &o)
{
    write_ue(o, read_ue(b));
}

/* The first z in [from, end - 1) with d[z] and d[z + 1] both zero, or
 * end. Sixteen bytes at a time (SSE2): a block's zero bytes as a bit
 * mask, and pairs of them where the mask meets itself shifted by one
 * (d must be readable up to end). */
static size_t find_zero_pair(const uint8_t *d, size_t from, size_t end)
{
    size_t i = from;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 17 <= end; i += 16) {
        unsigned m = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(d + i)), zero));
        unsigned pairs = m & (m >> 1);
        if (pairs != 0)
            return i + (size_t)__builtin_ctz(pairs);
        if ((m & 0x8000u) != 0 && d[i + 16] == 0)
            return i + 15;
    }
#endif
    for (; i + 1 < end; i++)
        if (d[i] == 0 && d[i + 1] == 0)
            return i;
    return end;
}

/* The RBSP of a NAL unit into rbsp, its length returned (rbsp holds
 * RBSP_PAD zero bytes behind it, so whole words may be read up to its
 * end): every 0x03 that follows two zero bytes is emulation prevention and
 * goes. The bytes between are copied whole. */
#define RBSP_PAD 16

static size_t unescape(const uint8_t *nal, size_t len, std::vector<uint8_t> &rbsp)
{
    rbsp.clear();
    rbsp.reserve(len + RBSP_PAD);
    size_t from = 0;
    /* memchr finds each 0x03 (rare in slice data); those after two zero
     * bytes go. */
    for (size_t i = 2; i < len;) {
        const uint8_t *p = (const uint8_t *)memchr(nal + i, 3, len - i);
        if (p == NULL)
            break;
        size_t at = (size_t)(p - nal);
        if (nal[at - 1] == 0 && nal[at - 2] == 0) {
            rbsp.insert(rbsp.end(), nal + from, nal + at);
            from = at + 1;
        }
        i = at + 1;
    }
    rbsp.insert(rbsp.end(), nal + from, nal + len);
    size_t n = rbsp.size();
    rbsp.insert(rbsp.end(), RBSP_PAD, 0);
    return n;
}

static bool has_emulation_prevention(const uint8_t *nal, size_t len)
{
    for (size_t i = 2; i < len;) {
        const uint8_t *p = (const uint8_t *)memchr(nal + i, 3, len - i);
        if (p == NULL)
            return false;
        if (p[-1] == 0 && p[-2] == 0)
            return true;
        i = (size_t)(p - nal) + 1;
    }
    return false;
}

/* The NAL unit of an RBSP of len bytes, appended to nal: a 0x03 goes in
 * before any byte up to 0x03 that follows two zero bytes. The runs between
 * are copied whole. */
static void escape(const uint8_t *rbsp, size_t len, std::vector<uint8_t> &nal)
{
    nal.reserve(nal.size() + len + len / 64 + 16);
    size_t from = 0;
    for (size_t i = 0; len >= 3 && i < len - 2;) {
        size_t z = find_zero_pair(rbsp, i, len - 1);
        if (z >= len - 2)
            break;
        if (rbsp[z + 2] <= 3) {
            nal.insert(nal.end(), rbsp + from, rbsp + z + 2);
            nal.push_back(3);
            from = z + 2;
            i = z + 2;
        } else {
            i = z + 1;
        }
    }
    nal.insert(nal.end(), rbsp + from, rbsp + len);
}

/* The SPS fields a slice header or the reference handling depends on. */
struct SpsFields {
    unsigned profile, log2_max_frame_num, poc_type, max_refs, mbs_w, mbs_h;
    unsigned frame_mbs_only, cropping;
};

static int parse_sps(const uint8_t *rbsp, size_t len, SpsFields &s)
{
    if (len < 4)
        return -1;
    Bits b{rbsp + 1, (len - 1) * 8, 0, false};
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

static int parse_pps(const uint8_t *rbsp, size_t len, PpsFields &p)
{
    if (len < 2)
        return -1;
    Bits b{rbsp + 1, (len - 1) * 8, 0, false};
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
    size_t last = b.nbits;
    while (last > b.pos && ((b.d[(last - 1) >> 3] >> (7 - ((last - 1) & 7))) & 1) == 0)
        last--;
    p.more = last > b.pos + 1;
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
    std::vector<uint8_t> r;
    SpsFields fs, xs;
    PpsFields fp, xp;
    f.active = false;
    /* each set unescaped before r.data() is taken: unescape may move r */
    size_t n = unescape(k_fixed_sps, sizeof(k_fixed_sps), r);
    if (parse_sps(r.data(), n, fs) != 0)
        return;
    n = unescape(k_fixed_pps, sizeof(k_fixed_pps), r);
    if (parse_pps(r.data(), n, fp) != 0)
        return;
    n = unescape(sps, spslen, r);
    if (parse_sps(r.data(), n, xs) != 0)
        return;
    n = unescape(pps, ppslen, r);
    if (parse_pps(r.data(), n, xp) != 0)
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

static void put_bit(uint8_t *dst, size_t pos, unsigned bit)
{
    uint8_t mask = (uint8_t)(0x80 >> (pos & 7));
    if (bit)
        dst[pos >> 3] |= mask;
    else
        dst[pos >> 3] &= (uint8_t)~mask;
}

/* Writes bits [from, to) of src into dst from bit pos on; the new bit
 * position. The bits up to dst's next byte boundary go one at a time; the
 * rest as whole words (16 or 8 bytes), each shifted by the difference
 * between the two bit positions. Nothing of src past the byte of bit `to`
 * is read; dst must be writable for 16 bytes past the last bit written. */
static size_t put_bits(uint8_t *dst, size_t pos, const uint8_t *src, size_t from, size_t to)
{
    for (; (pos & 7) != 0 && from < to; pos++, from++)
        put_bit(dst, pos, (src[from >> 3] >> (7 - (from & 7))) & 1);
    if (from >= to)
        return pos;
    const size_t bytes = (to - from) / 8;
    uint8_t *d = dst + (pos >> 3);
    const uint8_t *s = src + (from >> 3);
    const unsigned shift = (unsigned)(from & 7);
    size_t k = 0;
    if (shift == 0) {
        memcpy(d, s, bytes);
        k = bytes;
    } else {
#if defined(__SSE2__)
        /* Sixteen bytes at a time: each byte's own bits moved up, the next
         * byte's top bits moved in below them. */
        const __m128i up = _mm_cvtsi32_si128((int)shift), down = _mm_cvtsi32_si128((int)(8 - shift));
        const __m128i keep_up = _mm_set1_epi8((char)(uint8_t)(0xFFu << shift));
        const __m128i keep_down = _mm_set1_epi8((char)(uint8_t)(0xFFu >> (8 - shift)));
        for (; k + 16 <= bytes; k += 16) {
            __m128i a = _mm_loadu_si128((const __m128i *)(s + k));
            __m128i b = _mm_loadu_si128((const __m128i *)(s + k + 1));
            __m128i v = _mm_or_si128(_mm_and_si128(_mm_sll_epi16(a, up), keep_up),
                                     _mm_and_si128(_mm_srl_epi16(b, down), keep_down));
            _mm_storeu_si128((__m128i *)(d + k), v);
        }
#endif
        for (; k + 8 <= bytes; k += 8)
            store_be64(d + k, (load_be64(s + k) << shift) | (s[k + 8] >> (8 - shift)));
        for (; k < bytes; k++)
            d[k] = (uint8_t)((s[k] << shift) | (s[k + 1] >> (8 - shift)));
    }
    pos += bytes * 8;
    from += bytes * 8;
    for (; from < to; pos++, from++)
        put_bit(dst, pos, (src[from >> 3] >> (7 - (from & 7))) & 1);
    return pos;
}

int sim_h264_fixed_slice(SimH264Fixed &f, const uint8_t *nal, size_t len, std::vector<uint8_t> &out)
{
    /* Most slices hold no emulation prevention: they are read where they
     * are (nothing past the stop bit's byte is read). */
    const uint8_t *rbsp = nal;
    size_t n = len;
    if (has_emulation_prevention(nal, len)) {
        n = unescape(nal, len, f.rbsp);   /* the channel's buffer, kept from slice to slice */
        rbsp = f.rbsp.data();
    }
    if (n < 2)
        return -1;
    int nal_type = rbsp[0] & 0x1f, ref_idc = (rbsp[0] >> 5) & 3;
    Bits b{rbsp + 1, (n - 1) * 8, 0, false};
    /* The slice data ends before the stop bit: the last 1 of the RBSP. */
    while (b.nbits > 0 && ((b.d[(b.nbits - 1) >> 3] >> (7 - ((b.nbits - 1) & 7))) & 1) == 0)
        b.nbits--;
    if (b.nbits == 0)
        return -1;
    b.nbits--;
    BitOut o;
    o.d.reserve(64);
    write_bits(o, rbsp[0], 8);
    int rc = rewrite_slice_header(f, nal_type, ref_idc, b, o);
    if (rc == 0) {
        /* The new header, then the slice data behind it, shifted by the
         * difference of the two headers' lengths, then the stop bit and
         * zeros to the byte's end. The channel's buffer is kept from slice
         * to slice (grown, never shrunk). */
        size_t need = o.d.size() + (b.nbits - b.pos) / 8 + 1 + RBSP_PAD;
        if (f.bits.size() < need)
            f.bits.resize(need);
        uint8_t *d = f.bits.data();
        memcpy(d, o.d.data(), o.d.size());
        size_t pos = put_bits(d, o.pos, b.d, b.pos, b.nbits);
        put_bit(d, pos++, 1);
        for (; (pos & 7) != 0; pos++)
            put_bit(d, pos, 0);
        out.clear();
        escape(d, pos / 8, out);
    }
    return rc;
}
