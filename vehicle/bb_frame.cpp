/* Vehicle-platform frame codec: escaping, check code, header parse and
 * encode, reply headers and BCD times.
 *
 * Everything here works on the caller's buffers and never reads past the
 * length it is given. The one shared state is the reply serial number
 * usResponseSerialNm, taken by bb_build_reply_header; its callers hold the
 * reply lock of bb_reply.cpp, so serial numbers are unique and go out in
 * the order the frames are queued. */
#include "vehicle/bb_frame.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

/* The serial number of the next frame the recorder sends; 65535 wraps to 0.
 * Atomic only so that bb_peek_response_serial may read it from anywhere. */
static std::atomic<uint16_t> usResponseSerialNm{0};

uint16_t bb_peek_response_serial(void)
{
    // A concurrent bb_build_reply_header may take this value right after it is read.
    return usResponseSerialNm.load();
}

void bb_unescape(BBMsgBag *frame)
{
    if (frame == NULL || frame->data == NULL || frame->len <= 0)
        return;
    /* In place: the write position never passes the read position. */
    uint8_t *p = frame->data;
    // w never passes r, so writing over the bytes already read is sound.
    int n = frame->len, w = 0;
    for (int r = 0; r < n; r++) {
        // Only 7d 01 and 7d 02 form pairs: 7e 7d 02 7d 01 7e becomes 7e 7e 7d 7e, and the length
        // goes from 6 to 4.
        if (p[r] == BB_ESCAPE && r + 1 < n && (p[r + 1] == 0x01 || p[r + 1] == 0x02)) {
            p[w++] = p[r + 1] == 0x01 ? BB_ESCAPE : BB_FLAG;
            r++;
        } else {
            p[w++] = p[r];
        }
    }
    frame->len = w;
}

uint8_t bb_check_code(const uint8_t *bytes, int len)
{
    uint8_t x = 0;
    // Starting at 1 skips the opening flag; callers pass a len that stops before the check code.
    for (int i = 1; i < len; i++)
        x ^= bytes[i];
    return x;
}

int bb_verify_check_code(int len, const uint8_t *frame)
{
    /* Flag, at least one byte, check code, flag. */
    if (frame == NULL || len < 4 || bb_check_code(frame, len - 2) != frame[len - 2])
        printf("bubiao check code fails\n");
    return 0;
}

static uint16_t be16_at(const BBMsgBag *f, int i)
{
    // Bytes at or past len read as 0, so a short frame yields zeros instead of a read outside it.
    uint8_t hi = i < f->len ? f->data[i] : 0;
    uint8_t lo = i + 1 < f->len ? f->data[i + 1] : 0;
    return (uint16_t)(hi << 8 | lo);
}

int bb_parse_header(const BBMsgBag *frame, sBBMsgHeaderPack *hdr)
{
    // Cleared first, so the pack items stay 0 when the sub-package bit is off.
    memset(hdr, 0, sizeof(*hdr));
    BBMsgBag empty = {0, NULL};
    // A null frame is read as an empty bag: every field comes out 0 and iHeaderLen is still 12.
    const BBMsgBag *f = frame != NULL && frame->data != NULL ? frame : &empty;
    hdr->usMsgID = be16_at(f, 1);
    uint16_t a = be16_at(f, 3);
    // The attribute 0x2105 gives body length 0x105 (261), encryption 0 and sub-package 1.
    hdr->sMsgBodyAttr.MsgBodyLen = a & 0x3ff;
    hdr->sMsgBodyAttr.DataEncryption = (a >> 10) & 0x7;
    hdr->sMsgBodyAttr.SubPackage = (a >> 13) & 0x1;
    hdr->sMsgBodyAttr.Reserved = (a >> 14) & 0x3;
    for (int i = 0; i < 6; i++)
        hdr->ucTerminalPhoneNm[i] = 5 + i < f->len ? f->data[5 + i] : 0;
    hdr->usMsgSerialNm = be16_at(f, 11);
    hdr->iHeaderLen = BB_HEADER_LEN;
    // The pack items at bytes 13-16 are read only with the sub-package bit set, which also makes
    // the header 16 bytes.
    if (hdr->sMsgBodyAttr.SubPackage) {
        hdr->sMsgPackItem.usMsgTotalPackageNm = be16_at(f, 13);
        hdr->sMsgPackItem.usMsgPackIndex = be16_at(f, 15);
        hdr->iHeaderLen = BB_HEADER_LEN_SUB;
    }
    return 0;
}

int bb_frame_holds_header(BBMsgBag frame)
{
    // Zeroed, so that reads past the copied frame find zeros.
    uint8_t buf[BB_RECV_FRAME_MAX + 1] = {0};
    BBMsgBag f;
    sBBMsgHeaderPack hdr;
    bb_open_frame(frame, buf, &f, &hdr);
    /* The header's own length needs its attribute word: a frame without
     * one is too short for the 12-byte header anyway. */
    return f.len >= 1 + (int)hdr.iHeaderLen + 1 + 1;
}

void bb_open_frame(BBMsgBag frame, uint8_t *buf, BBMsgBag *out, sBBMsgHeaderPack *hdr)
{
    // A length of 500 is cut to 400, and a negative length or null data gives 0.
    int len = frame.len < 0 || frame.data == NULL ? 0 : frame.len > BB_RECV_FRAME_MAX ? BB_RECV_FRAME_MAX : frame.len;
    if (len > 0)
        memcpy(buf, frame.data, (size_t)len);
    out->len = len;
    out->data = buf;
    // Unescaping works on the copy in buf, so the caller's frame is left as it was.
    bb_unescape(out);
    bb_verify_check_code(out->len, out->data);
    bb_parse_header(out, hdr);
}

static void put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

int bb_encode_header(BBMsgBag *out, sBBMsgHeaderPack hdr)
{
    uint8_t *p = out->data;
    // Offsets are counted from the header's own first byte, with no flag; bb_pack_message adds the
    // flag in front.
    put16(p, hdr.usMsgID);
    // The inverse of the split in bb_parse_header: length in bits 0-9, encryption 10-12,
    // sub-package 13, reserved 14-15.
    uint16_t a = (uint16_t)(hdr.sMsgBodyAttr.MsgBodyLen | hdr.sMsgBodyAttr.DataEncryption << 10 |
                            hdr.sMsgBodyAttr.SubPackage << 13 | hdr.sMsgBodyAttr.Reserved << 14);
    put16(p + 2, a);
    memcpy(p + 4, hdr.ucTerminalPhoneNm, 6);
    put16(p + 10, hdr.usMsgSerialNm);
    out->len = BB_HEADER_LEN;
    if (hdr.sMsgBodyAttr.SubPackage) {
        put16(p + 12, hdr.sMsgPackItem.usMsgTotalPackageNm);
        put16(p + 14, hdr.sMsgPackItem.usMsgPackIndex);
        out->len = BB_HEADER_LEN_SUB;
    }
    return 0;
}

int bb_build_reply_header(sBBMsgHeaderPack req, sBBMsgHeaderPack *reply, uint8_t sub_package,
                          uint16_t body_len, uint16_t total, uint16_t index)
{
    *reply = req;
    // Every other request maps by subtraction, so 0x9102 becomes 0x8102.
    if (req.usMsgID == 0x9101)
        reply->usMsgID = 0x0001;
    else if (req.usMsgID == 0x9205)
        reply->usMsgID = 0x1205;
    else
        reply->usMsgID = (uint16_t)(req.usMsgID - 0x1000);
    reply->sMsgBodyAttr.MsgBodyLen = body_len & 0x3ff;
    reply->sMsgBodyAttr.SubPackage = sub_package ? 1 : 0;
    // fetch_add returns the value before the increment, so this reply gets the current number;
    // after 65535 the counter wraps to 0.
    reply->usMsgSerialNm = usResponseSerialNm.fetch_add(1);
    // Cleared, so the pack items of a sub-packaged request do not carry into a reply sent whole.
    reply->sMsgPackItem.usMsgTotalPackageNm = 0;
    reply->sMsgPackItem.usMsgPackIndex = 0;
    reply->iHeaderLen = BB_HEADER_LEN;
    if (sub_package) {
        reply->sMsgPackItem.usMsgTotalPackageNm = total;
        reply->sMsgPackItem.usMsgPackIndex = index;
        reply->iHeaderLen = BB_HEADER_LEN_SUB;
    }
    return 0;
}

int bb_escape(const uint8_t *image, uint8_t *out, int count)
{
    int n = 0;
    out[n++] = BB_FLAG;
    // The flags at 0 and count-1 are skipped; each 7d or 7e inside becomes two bytes, so the
    // output is at most 2 * (count - 2) + 2.
    for (int i = 1; i < count - 1; i++) {
        if (image[i] == BB_ESCAPE) {
            out[n++] = BB_ESCAPE;
            out[n++] = 0x01;
        } else if (image[i] == BB_FLAG) {
            out[n++] = BB_ESCAPE;
            out[n++] = 0x02;
        } else {
            out[n++] = image[i];
        }
    }
    out[n++] = BB_FLAG;
    return n;
}

int bb_pack_message(int hdr_len, const uint8_t *hdr, int body_len, const uint8_t *body, BBMsgBag *out)
{
    if (hdr_len < 0 || hdr_len > BB_HEADER_LEN_SUB || body_len < 0 || body_len > BB_BODY_MAX)
        return -1;
    // Room for the longest image: flag, 16-byte header, 1023-byte body, check code and flag.
    uint8_t image[1 + BB_HEADER_LEN_SUB + BB_BODY_MAX + 2] = {0};
    int n = 0;
    image[n++] = BB_FLAG;
    memcpy(image + n, hdr, (size_t)hdr_len);
    n += hdr_len;
    if (body_len > 0)
        memcpy(image + n, body, (size_t)body_len);
    n += body_len;
    // The check code covers bytes 1 .. n-1, the header and the body.
    image[n] = bb_check_code(image, n);
    n++;
    image[n++] = BB_FLAG;
    // Escaping comes after the check code, so a check code of 7e or 7d is escaped too.
    out->len = bb_escape(image, out->data, n);
    return 0;
}

int bb_need_sub_package(uint16_t body_len)
{
    // A body of 380 bytes gives 1, and one of 379 gives 0.
    return body_len > BB_SUB_PACKAGE_BODY ? 1 : 0;
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void bb_time_to_bcd(const char *text, uint8_t *bcd)
{
    if (text == NULL || bcd == NULL)
        return;
    memset(bcd, 0, 6);
    /* Seven pairs: the century, then YY MM DD hh mm ss. Each decimal pair
     * read as a hexadecimal number is its BCD byte. */
    size_t len = strnlen(text, 14);
    // Both digits of a pair must lie within the first 14 characters: "20240131235959" gives 24 01
    // 31 23 59 59.
    for (int pair = 0; pair < 7 && (size_t)(2 * pair + 1) < len; pair++) {
        int hi = hex_digit(text[2 * pair]), lo = hex_digit(text[2 * pair + 1]);
        if (hi < 0 || lo < 0)
            break;
        // Pair 0 is the century; it is checked for hexadecimal digits but not stored.
        if (pair > 0)
            bcd[pair - 1] = (uint8_t)(hi << 4 | lo);
    }
}

void bb_bcd_to_time(const uint8_t *bcd, char *text)
{
    // Fourteen characters and the terminator fill the 15 bytes; %02x prints each BCD byte as its
    // two decimal digits, so 24 01 31 gives "20240131".
    snprintf(text, 15, "20%02x%02x%02x%02x%02x%02x", bcd[0], bcd[1], bcd[2], bcd[3], bcd[4], bcd[5]);
}

void bb_dump_hex(const uint8_t *bytes, int len)
{
    printf("iLen %d pSrc: \n", len);
    for (int i = 0; i < len; i++)
        printf("%02x", bytes[i]);
    printf("\n");
}

void bb_dump_hex_len(const uint8_t *bytes, int len)
{
    printf("Len:%d\n", len);
    for (int i = 0; i < len; i++)
        printf("%02x", bytes[i]);
    printf("\n");
}

void ShowMsgHead(sBBMsgHeaderPack hdr)
{
    printf("ShowMsgHead*****************************\n");
    printf("usMsgID:%04x\n", hdr.usMsgID);
    printf("sMsgBodyAttr.Reserved:%02x\n", hdr.sMsgBodyAttr.Reserved);
    printf("sMsgBodyAttr.SubPackage:%02x\n", hdr.sMsgBodyAttr.SubPackage);
    printf("sMsgBodyAttr.DataEncryption:%02x\n", hdr.sMsgBodyAttr.DataEncryption);
    printf("sMsgBodyAttr.MsgBodyLen:%02x\n", hdr.sMsgBodyAttr.MsgBodyLen);
    printf("ucTerminalPhoneNm:");
    for (int i = 0; i < 6; i++)
        printf("%02x ", hdr.ucTerminalPhoneNm[i]);
    printf("\n");
    printf("usMsgSerialNm:%04x\n", hdr.usMsgSerialNm);
    // The pack items are printed only when the sub-package bit is set, as only then does the
    // header carry them.
    if (hdr.sMsgBodyAttr.SubPackage) {
        printf("sMsgPackItem.usMsgTotalPackageNm:%02x\n", hdr.sMsgPackItem.usMsgTotalPackageNm);
        printf("sMsgPackItem.usMsgPackIndex:%02x\n", hdr.sMsgPackItem.usMsgPackIndex);
    }
    printf("sBBMsgHeaderPack Len :%d\n", hdr.iHeaderLen);
    printf("****************************************\n");
}
