/* A bounded reader of a request body: every read stays inside the body the
 * frame holds, and a read past it marks the reader bad and yields zeros. */
#ifndef BB_BODY_H
#define BB_BODY_H

#include "vehicle/bb_frame.h"

#include <stddef.h>
#include <stdint.h>

typedef struct {
    const uint8_t *p;
    int len;       /* body bytes the frame holds */
    int pos;
    int bad;       /* 1 once a read went past the body */
} bb_body_t;

/* The body of an unescaped frame: from byte 1 + iHeaderLen up to the check
 * code, and no longer than the header's body length. */
bb_body_t bb_body_of(BBMsgBag frame, sBBMsgHeaderPack hdr);
uint8_t bb_body_u8(bb_body_t *b);
uint16_t bb_body_u16(bb_body_t *b);   /* big-endian */
/* n bytes into out (room for n); zeros and bad when they are not there. */
void bb_body_bytes(bb_body_t *b, uint8_t *out, int n);
/* A text of n bytes into out (room for cap), terminated: bad, and out
 * empty, when n exceeds cap - 1 or the body; an embedded zero byte also
 * makes it bad (the text would not be what was sent). */
void bb_body_text(bb_body_t *b, char *out, size_t cap, int n);
/* A length byte, then a text of that many bytes, as bb_body_text; returns
 * the length byte. */
uint8_t bb_body_sized_text(bb_body_t *b, char *out, size_t cap);
/* Six BCD bytes as the 15-byte time text "20YYMMDDhhmmss". */
void bb_body_bcd_time(bb_body_t *b, char *text);

#endif
