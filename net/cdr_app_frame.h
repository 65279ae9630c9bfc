/* The phone-app frame, used by the command server on TCP 12330 and by the
 * PC discovery reply on UDP 12330: a 43-byte header ("ORBC" requests,
 * "ORBS" replies, CmdID, big-endian sequence number, two flag bytes, a
 * 32-byte token, big-endian payload length), the payload, and a CRC-16 of
 * header and payload, high byte first. Pure functions, no state. */
#ifndef CDR_APP_FRAME_H
#define CDR_APP_FRAME_H

#include <stddef.h>
#include <stdint.h>

#define APP_HEADER_LEN      43
#define APP_CRC_LEN         2
#define APP_TOKEN_LEN       32
#define APP_PAYLOAD_MAX     200     /* longest request payload */
#define APP_REPLY_PAYLOAD_MAX 202   /* reply payload room in a slot */
#define APP_FRAME_LEN       245     /* header, payload room, two bytes */

#define APP_OFF_MAGIC       0
#define APP_OFF_CMD         4
#define APP_OFF_SEQ         5
#define APP_OFF_FLAG1       7
#define APP_OFF_FLAG2       8
#define APP_OFF_TOKEN       9
#define APP_OFF_LEN         41

/* CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final
 * XOR. */
uint16_t AppCrc16(const uint8_t *buf, size_t len);

/* Writes the header of a frame into out (at least APP_HEADER_LEN bytes):
 * magic, CmdID, the three bytes 5 to 7 and byte 8 as given, the token
 * (APP_TOKEN_LEN bytes, or zeros for null) and the payload length. */
void app_frame_header(uint8_t *out, const char *magic, uint8_t cmd, const uint8_t b5to8[4],
                      const char *token, uint16_t len);

/* Appends the CRC of the first APP_HEADER_LEN + len bytes of frame behind
 * them; returns the whole frame's length. */
size_t app_frame_seal(uint8_t *frame, uint16_t len);

#endif
