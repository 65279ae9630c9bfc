/* The phone-app frame's CRC and header builder (see cdr_app_frame.h). */
#include "net/cdr_app_frame.h"

#include <string.h>

uint16_t AppCrc16(const uint8_t *buf, size_t len)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < len; i++) {
        // Each byte enters the high end of the register and is shifted out most significant bit
        // first, which makes the CRC unreflected.
        crc ^= (uint16_t)buf[i] << 8;
        for (int b = 0; b < 8; b++)
            crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
    }
    return crc;
}

void app_frame_header(uint8_t *out, const char *magic, uint8_t cmd, const uint8_t b5to8[4],
                      const char *token, uint16_t len)
{
    memcpy(out + APP_OFF_MAGIC, magic, 4);
    out[APP_OFF_CMD] = cmd;
    memcpy(out + APP_OFF_SEQ, b5to8, 4);
    if (token != NULL)
        memcpy(out + APP_OFF_TOKEN, token, APP_TOKEN_LEN);
    else
        memset(out + APP_OFF_TOKEN, 0, APP_TOKEN_LEN);
    // The length goes high byte first, so 300 is stored as 0x01 0x2C.
    out[APP_OFF_LEN] = (uint8_t)(len >> 8);
    out[APP_OFF_LEN + 1] = (uint8_t)len;
}

size_t app_frame_seal(uint8_t *frame, uint16_t len)
{
    // The header is covered too, so it must be written before sealing. The frame needs room for
    // two more bytes past the payload.
    uint16_t crc = AppCrc16(frame, APP_HEADER_LEN + (size_t)len);
    frame[APP_HEADER_LEN + len] = (uint8_t)(crc >> 8);
    frame[APP_HEADER_LEN + len + 1] = (uint8_t)crc;
    // With a 10-byte payload this returns 43 + 10 + 2 = 55.
    return APP_HEADER_LEN + (size_t)len + APP_CRC_LEN;
}
