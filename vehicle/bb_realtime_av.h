/* The body of the vehicle platform's real-time audio/video request (0x9101):
 * where to push the live picture, or where to post a requested photo. */
#ifndef BB_REALTIME_AV_H
#define BB_REALTIME_AV_H

#include <stdint.h>

typedef struct {
    uint8_t ucServerIPAddrLen;
    char usServerIPAddr[201];      /* address text; for a push a whole rtsp:// URL */
    uint16_t usServerTCPListenPort;
    uint16_t usServerUDPListenPort;
    uint8_t ucAVChanlNm;
    uint8_t ucMediumType;          /* 1 live picture, 2 photo */
    uint8_t ucStreamType;
    uint8_t ucSwitchFlag;
} sRealTimeAVBody;

/* Prints the request's fields; the address text goes through the URL mask,
 * since a push URL carries a user name and password. */
void ShowRealTimeAVAttr(sRealTimeAVBody body);

#endif
