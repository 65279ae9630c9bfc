/* MD5 (RFC 1321): the usual init, update, final over a caller-owned
 * context; no state of its own. */
#include "librtsp/md5.h"

#include <stdio.h>
#include <string.h>

// Its first byte is the single 1 bit the standard appends; the rest are zero, so any prefix serves
// as padding.
static const uint8_t md5_padding[64] = {0x80};

// Only called with amounts from md5_shift, 4 to 23, so neither shift reaches 32, which would be
// undefined.
static inline uint32_t rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

static uint32_t get_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static void put_le32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* Shift amounts and the sine-derived constants of the four rounds. */
static const int md5_shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
static const uint32_t md5_k[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Each of the 64 steps picks message word g by its round's schedule: step 17 uses (5*17+1)&15 = 6,
// step 33 uses (3*33+5)&15 = 8.
static void md5_transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = get_le32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // Registers shift one place: a takes the old d, d the old c, c the old b, and b the new
        // sum.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + md5_k[i] + x[g], md5_shift[i]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

md5_ctx_t *md5_init(md5_ctx_t *ctx)
{
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    return ctx;
}

void md5_update(md5_ctx_t *ctx, const void *data, size_t len)
{
    const uint8_t *in = (const uint8_t *)data;
    // Bytes already buffered from earlier calls, taken from the bit count modulo 512 bits.
    size_t index = (ctx->count[0] >> 3) & 0x3F;
    // len << 3 keeps only the low 32 bits of the bit length; the carry out of count[0] and len >>
    // 29 add what overflows into count[1].
    uint32_t bits = (uint32_t)(len << 3);
    ctx->count[0] += bits;
    if (ctx->count[0] < bits)
        ctx->count[1]++;
    ctx->count[1] += (uint32_t)((uint64_t)len >> 29);

    size_t part = 64 - index;
    size_t i = 0;
    // Example: with 60 bytes buffered and len 10, part is 4, those 4 fill and hash the buffer, no
    // full block follows, and the last 6 bytes are kept from index 0.
    if (len >= part) {
        memcpy(ctx->buffer + index, in, part);
        md5_transform(ctx->state, ctx->buffer);
        for (i = part; i + 63 < len; i += 64)
            md5_transform(ctx->state, in + i);
        index = 0;
    }
    memcpy(ctx->buffer + index, in + i, len - i);
}

void md5_final(md5_ctx_t *ctx, uint8_t digest[16])
{
    uint8_t bits[8];
    // The length is encoded before padding, as the padding updates change count.
    put_le32(bits, ctx->count[0]);
    put_le32(bits + 4, ctx->count[1]);
    size_t index = (ctx->count[0] >> 3) & 0x3F;
    // Pads to 56 bytes past a block boundary so the 8-byte length ends the block: index 60 takes
    // 60 bytes, reaching 120, which is 56 modulo 64.
    size_t pad = index < 56 ? 56 - index : 120 - index;
    md5_update(ctx, md5_padding, pad);
    md5_update(ctx, bits, 8);
    for (int i = 0; i < 4; i++)
        put_le32(digest + 4 * i, ctx->state[i]);
}

void md5_hex(const uint8_t digest[16], char out[33])
{
    for (int i = 0; i < 16; i++)
        snprintf(out + 2 * i, 3, "%02x", digest[i]);
}
