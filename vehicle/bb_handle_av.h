/* The vehicle platform's real-time audio/video requests: 0x9101 starts or
 * stops the RTSP push of the live picture, keeps it alive, or asks for a
 * photo posted to a URL; 0x9102 stops the push or keeps it alive. Also the
 * photo request's flag and URL, which the photo event reads. */
#ifndef BB_HANDLE_AV_H
#define BB_HANDLE_AV_H

#include "vehicle/bb_frame.h"
#include "vehicle/bb_process.h"
#include "vehicle/bb_realtime_av.h"

#include <stddef.h>
#include <stdint.h>

/* Longest address text of a request, and of a photo URL (s_UrlBuff keeps
 * it with its terminator). */
#define BB_AV_ADDR_MAX      200
#define BB_AV_PHOTO_URL_MAX 199

/* The last request that asked for a push while none ran: 0x9102 tears that
 * push down. */
extern sRealTimeAVBody g_sRealTimeAVBody;

/* Handlers of 0x9101 and 0x9102 (frame unescaped, as the processing opens
 * it); they leave the result in g_VexaAckBag[0]. Return 0. */
int bb_handle_realtime_av(BBMsgBag frame, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg);
int bb_handle_av_control(BBMsgBag frame, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg);

/* 1 while a photo asked for by the platform is due to be posted; the get
 * prints "g_ucCapturePictureFlag:%d\n". */
int bb_get_capture_picture_flag(void);
void bb_set_capture_picture_flag(int value);
/* The URL the next requested photo is posted to: the set copies count
 * bytes (the text and its terminator; -1 when they do not fit), the get
 * copies it with its terminator into buf of size bytes. 0 or -1. */
int bb_get_upload_url(char *buf, size_t size);
int bb_set_upload_url(const char *bytes, size_t count);

#endif
