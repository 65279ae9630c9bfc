/* MD5 message digest (RFC 1321): the RTSP server's random identifiers and
 * the push client's Digest authentication. The caller owns the context. */
#ifndef MD5_H
#define MD5_H

#include <stddef.h>
#include <stdint.h>

typedef struct {
    uint32_t count[2];      /* message bits, low word first */
    uint32_t state[4];      /* A, B, C, D */
    uint8_t buffer[64];     /* bytes not yet hashed */
} md5_ctx_t;

md5_ctx_t *md5_init(md5_ctx_t *ctx);
void md5_update(md5_ctx_t *ctx, const void *data, size_t len);
void md5_final(md5_ctx_t *ctx, uint8_t digest[16]);
/* The digest as 32 lower-case hex digits and a terminator (33 bytes). */
void md5_hex(const uint8_t digest[16], char out[33]);

#endif
