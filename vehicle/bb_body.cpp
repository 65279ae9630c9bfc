/* The bounded body reader of the request handlers (see bb_body.h). */
#include "vehicle/bb_body.h"

#include <string.h>

bb_body_t bb_body_of(BBMsgBag frame, sBBMsgHeaderPack hdr)
{
    // A zeroed reader has len 0, so when the frame has no body every later read marks it bad and
    // yields zeros.
    bb_body_t b = {NULL, 0, 0, 0};
    int start = 1 + (int)hdr.iHeaderLen;
    // With a 12-byte header and a 20-byte unescaped frame, start is 13 and avail is 20 - 13 - 2 =
    // 5.
    int avail = frame.len - start - 2;   /* check code and closing flag */
    if (frame.data == NULL || avail <= 0)
        return b;
    b.p = frame.data + start;
    // The smaller of what the frame holds and what the header claims, so an overstated body length
    // never reaches the check code.
    b.len = avail < (int)hdr.sMsgBodyAttr.MsgBodyLen ? avail : (int)hdr.sMsgBodyAttr.MsgBodyLen;
    return b;
}

void bb_body_bytes(bb_body_t *b, uint8_t *out, int n)
{
    // Testing n against len - pos avoids overflowing pos + n, and once bad the reader stays bad
    // and every later read zeroes its output.
    if (n < 0 || b->bad || n > b->len - b->pos) {
        b->bad = 1;
        if (n > 0)
            memset(out, 0, (size_t)n);
        return;
    }
    memcpy(out, b->p + b->pos, (size_t)n);
    b->pos += n;
}

uint8_t bb_body_u8(bb_body_t *b)
{
    uint8_t v;
    bb_body_bytes(b, &v, 1);
    return v;
}

uint16_t bb_body_u16(bb_body_t *b)
{
    uint8_t v[2];
    bb_body_bytes(b, v, 2);
    return (uint16_t)(v[0] << 8 | v[1]);
}

void bb_body_text(bb_body_t *b, char *out, size_t cap, int n)
{
    out[0] = '\0';
    if (n < 0 || (size_t)n >= cap || b->bad || n > b->len - b->pos) {
        b->bad = 1;
        return;
    }
    memcpy(out, b->p + b->pos, (size_t)n);
    out[n] = '\0';
    b->pos += n;
    // A shorter strlen means the text held a zero byte.
    if (strlen(out) != (size_t)n) {
        b->bad = 1;
        out[0] = '\0';
    }
}

uint8_t bb_body_sized_text(bb_body_t *b, char *out, size_t cap)
{
    // If the length byte cannot be read, n is 0 and out stays empty; the reader is already bad.
    uint8_t n = bb_body_u8(b);
    bb_body_text(b, out, cap, n);
    return n;
}

void bb_body_bcd_time(bb_body_t *b, char *text)
{
    uint8_t bcd[6];
    bb_body_bytes(b, bcd, 6);
    bb_bcd_to_time(bcd, text);
}
