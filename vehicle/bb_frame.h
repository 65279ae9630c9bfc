/* The vehicle-platform frame format: flags, escaping, XOR check code, the
 * big-endian header with its BCD terminal number, the derivation of a reply
 * header from a request header, BCD times, and the two bag queues of whole
 * frames between the UART and the message processing.
 *
 * Frame on the wire: 0x7e, header (12 bytes, 16 with the sub-package bit),
 * body (0..1023 bytes), XOR check code of header and body, 0x7e; everything
 * between the flags escaped (0x7d -> 7d 01, 0x7e -> 7d 02). */
#ifndef BB_FRAME_H
#define BB_FRAME_H

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>

#define BB_FLAG              0x7e
#define BB_ESCAPE            0x7d
#define BB_HEADER_LEN        12
#define BB_HEADER_LEN_SUB    16
#define BB_BODY_MAX          1023   /* the header's 10-bit length field */
/* A received frame as the scanner hands it out, flags included. */
#define BB_RECV_FRAME_MAX    400
/* The largest reply frame after escaping: every byte between the flags
 * doubled. */
#define BB_FRAME_MAX_ESCAPED (2 + 2 * (BB_HEADER_LEN_SUB + BB_BODY_MAX + 1))
/* A reply body longer than this goes out marked as sub-packaged. */
#define BB_SUB_PACKAGE_BODY  379

/* The parsed header. */
typedef struct {
    uint16_t usMsgID;
    struct {
        uint16_t Reserved : 2;       /* wire bits 14-15 */
        uint16_t SubPackage : 1;     /* wire bit 13 */
        uint16_t DataEncryption : 3; /* wire bits 10-12 */
        uint16_t MsgBodyLen : 10;    /* wire bits 0-9 */
    } sMsgBodyAttr;
    uint8_t ucTerminalPhoneNm[6];    /* BCD, echoed as received */
    uint16_t usMsgSerialNm;
    struct {
        uint16_t usMsgTotalPackageNm;
        uint16_t usMsgPackIndex;
    } sMsgPackItem;                  /* only with SubPackage 1 */
    uint32_t iHeaderLen;             /* 12 or 16 */
} sBBMsgHeaderPack;

/* A frame or byte run handed between steps. */
typedef struct {
    int32_t len;
    uint8_t *data;
} BBMsgBag;

/* Undoes the escaping in place over the whole frame, flags included, and
 * sets the length to the unescaped length. A 0x7d followed by anything but
 * 01 or 02, or standing last, is kept as a plain 0x7d. */
void bb_unescape(BBMsgBag *frame);
/* Compares the XOR of bytes 1 .. len-3 of an unescaped frame with byte
 * len-2; prints "bubiao check code fails" on a mismatch (or a frame too short
 * to hold one). Returns 0 either way: the frame is processed all the same. */
int bb_verify_check_code(int len, const uint8_t *frame);
/* Fills the header from an unescaped frame; bytes past the frame's length
 * read as 0. Returns 0. The body starts at frame byte 1 + iHeaderLen. */
int bb_parse_header(const BBMsgBag *frame, sBBMsgHeaderPack *hdr);
/* Copies a received frame (escaped, flags included, at most
 * BB_RECV_FRAME_MAX bytes kept) into buf, a zeroed buffer of
 * BB_RECV_FRAME_MAX + 1 bytes, undoes the escaping, checks the check code and
 * parses the header: *out names the unescaped frame in buf. Reads past the
 * frame then find zeros, never the caller's memory. */
void bb_open_frame(BBMsgBag frame, uint8_t *buf, BBMsgBag *out, sBBMsgHeaderPack *hdr);
/* 1 when a received frame (escaped, flags included), once unescaped, holds
 * its flags, a whole header (12 or 16 bytes, as its sub-package bit says)
 * and the check code; 0 otherwise. */
int bb_frame_holds_header(BBMsgBag frame);
/* Writes the wire header into out->data (at least 16 bytes) and sets
 * out->len to iHeaderLen. Returns 0. */
int bb_encode_header(BBMsgBag *out, sBBMsgHeaderPack hdr);
/* Derives a reply header from a request header: id 0x0001 for 0x9101,
 * 0x1205 for 0x9205, else the request id - 0x1000; terminal number,
 * Reserved and DataEncryption kept; the next reply serial number, taken and
 * incremented (callers hold the reply lock, see bb_reply.h). Returns 0. */
int bb_build_reply_header(sBBMsgHeaderPack req, sBBMsgHeaderPack *reply, uint8_t sub_package,
                          uint16_t body_len, uint16_t total, uint16_t index);
/* Frames an encoded header and a body into out->data, which holds at least
 * BB_FRAME_MAX_ESCAPED bytes: flag, header, body, check code, flag, escaped.
 * 0, or -1 when the header or body is longer than the format allows. */
int bb_pack_message(int hdr_len, const uint8_t *hdr, int body_len, const uint8_t *body, BBMsgBag *out);
/* XOR of bytes 1 .. len-1 of an unescaped frame image. */
uint8_t bb_check_code(const uint8_t *bytes, int len);
/* Escapes an image whose flags stand at 0 and count-1 into out (room for
 * 2 * count bytes); returns the escaped length. Count 2 or less gives 7e 7e. */
int bb_escape(const uint8_t *image, uint8_t *out, int count);
/* 1 when a body of this length goes out sub-packaged, else 0. */
int bb_need_sub_package(uint16_t body_len);
/* "YYYYMMDDhhmmss" into six BCD bytes YY MM DD hh mm ss (the century
 * dropped); missing pairs leave their bytes 0. Nothing for a null pointer. */
void bb_time_to_bcd(const char *text, uint8_t *bcd);
/* Six BCD bytes into the 15-byte text "20YYMMDDhhmmss". */
void bb_bcd_to_time(const uint8_t *bcd, char *text);
/* The next reply serial number (without taking it). */
uint16_t bb_peek_response_serial(void);

/* A queue of whole frames: ten slots, at most nine frames. Pushes and pops
 * take the queue's own lock, so any thread may push. */
#define BB_BAG_SLOTS 10
typedef struct {
    uint8_t *pucBuf;                /* BB_BAG_SLOTS slots of usSlotSize bytes */
    uint16_t usLen[BB_BAG_SLOTS];
    uint16_t usRead;
    uint16_t usWrite;
    uint16_t usSlotSize;
    std::mutex lock;
    std::condition_variable space;  /* signalled by every pop */
} BBBagQueue;

/* Received frames, still escaped, flags included (slots of 400 bytes). */
extern BBBagQueue stRecvBagQueue;
/* Finished escaped reply frames (slots for a fully escaped reply). */
extern BBBagQueue stRetuBagQueue;

void bb_bag_queue_init_recv(void);
void bb_bag_queue_init_retu(void);
/* Queues a copy of the frame: 1, or 0 when the frame does not fit a slot or
 * the queue is full (the new frame is dropped, with a message). */
int bb_bag_queue_push(BBBagQueue *q, const uint8_t *bytes, int len);
/* As bb_bag_queue_push, but waits up to wait_ms for a free slot. */
int bb_bag_queue_push_wait(BBBagQueue *q, const uint8_t *bytes, int len, int wait_ms);
/* Copies the oldest frame into out (cap bytes) and returns its length, or 0
 * when the queue is empty. */
int bb_bag_queue_pop(BBBagQueue *q, uint8_t *out, int cap);
int bb_bag_queue_empty(BBBagQueue *q);

/* Debug printers (standard output). */
void bb_dump_hex(const uint8_t *bytes, int len);
void bb_dump_hex_len(const uint8_t *bytes, int len);
void ShowMsgHead(sBBMsgHeaderPack hdr);

#endif
