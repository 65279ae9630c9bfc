/* Printing of the real-time audio/video request body, for the frame dumps
 * of the vehicle link. */
#include "vehicle/bb_realtime_av.h"

#include "core/cdr_photo.h"

#include <stdio.h>

// Prints every field of a real-time audio/video request body, the numbers as decimal and hex, and
// the address text only after it has gone through the URL mask.
void ShowRealTimeAVAttr(sRealTimeAVBody body)
{
    printf("**************** ShowRealTimeAVAttr ****************\n");
    printf("sRealTimeAVBody.ucServerIPAddrLen:%02x\n", body.ucServerIPAddrLen);
    // The body is a copy, so ending its last byte bounds the text the mask reads without touching
    // the caller's record.
    body.usServerIPAddr[sizeof(body.usServerIPAddr) - 1] = '\0';
    char shown[sizeof(body.usServerIPAddr) + 16];
    cdr_url_mask(body.usServerIPAddr, shown, sizeof(shown));
    printf("%s\n", shown);
    // Hex has at least two digits, so port 554 prints as "554 ,22a".
    printf("sRealTimeAVBody.usServerTCPListenPort:%d ,%02x\n", body.usServerTCPListenPort, body.usServerTCPListenPort);
    printf("sRealTimeAVBody.usServerUDPListenPort:%d ,%02x\n", body.usServerUDPListenPort, body.usServerUDPListenPort);
    printf("sRealTimeAVBody.ucAVChanlNm: %d ,%02x\n", body.ucAVChanlNm, body.ucAVChanlNm);
    printf("sRealTimeAVBody.ucMediumType:%d ,%02x\n", body.ucMediumType, body.ucMediumType);
    printf("sRealTimeAVBody.ucStreamType:%d ,%02x\n", body.ucStreamType, body.ucStreamType);
    printf("sRealTimeAVBody.ucSwitchFlag:%d ,%02x\n", body.ucSwitchFlag, body.ucSwitchFlag);
}
