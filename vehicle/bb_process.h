/* Vehicle-platform message processing: the receive step, one processing
 * thread per message with the busy answer for a message that arrives
 * meanwhile, the request and response record, the reply bodies, and the
 * reply queue with its sender. */
#ifndef BB_PROCESS_H
#define BB_PROCESS_H

#include "vehicle/bb_frame.h"

#include <stdint.h>

/* The request and response record of one message: zeroed per message,
 * filled by the handler, read by the reply-body builder. */
typedef struct {
    uint8_t ucNoReplyFlag;          /* 1: the handler answers itself, or later */
    uint16_t usRequestMsgID;
    /* media count (0xFB80) */
    uint8_t ucMediaType;
    uint8_t ucMediaParam;
    char ucEarliestTime[15];
    char ucLatestTime[15];
    uint16_t usMediaCount;
    /* file upload (0xFB82) */
    uint8_t ucUploadCtrl;
    uint8_t ucChanlID;
    uint8_t ucFileNameLen;
    char ucFileName[45];
    uint8_t ucFileType;
    uint8_t ucUploadURLLen;
    char ucUploadURL[244];
    struct {                        /* area media upload (0xFB83) */
        uint8_t ucUploadCtrl;
        uint8_t ucChanlID;
        char ucStartTime[15];
        uint16_t usDuration;
        char ucEndTime[15];
        uint8_t ucUploadMode;       /* 1 cut clip, 2 picture package */
        uint8_t ucUploadURLLen;
        char ucUploadURL[256];
        char ucPackagePath[100];
    } sAreaMediaUploadAttrBody;
    struct {
        uint16_t usResponseSerialNm;   /* serial number of the request answered */
    } sResponsePack;
    uint8_t ucResult;
    uint8_t ucSpare[3];
    uint16_t usAnswerValue;
    /* downstream passthrough (0x8900) */
    uint8_t ucPassthroughLead[2];
    uint8_t ucPassthroughCmd;
    uint8_t ucPassthroughSubCmd;
    uint16_t usPassthroughLen;
    uint8_t ucPassthroughData[1024];
    struct {
        uint8_t ucCmdKey;
        uint8_t ucByte[2];
        uint16_t usValue;
    } sVeXaRalationBag;
    /* media search (0xFB81, 0x9205) */
    uint8_t ucSearchMediaType;
    uint8_t ucSearchEcho[2];
    char ucSearchStartTime[15];
    char ucSearchEndTime[15];
    uint16_t usMsgBagCnt;
    uint16_t usMediaDataTatoil;
    uint16_t usMediaDataCnt;
    struct {                        /* resource list (0x9205) */
        uint8_t ucChanlID;
        char ucStartTime[15];
        char ucEndTime[15];
        uint8_t ucAlarmFlag[8];
        uint8_t ucAVType;
        uint8_t ucStreamType;
        uint8_t ucStorageType;
    } sResourceList;
    struct {                        /* playback request (0x9201) */
        uint8_t ucServerIPAddrLen;
        char usServerIPAddr[201];
        uint16_t usServerTCPListenPort;
        uint16_t usServerUDPListenPort;
        uint8_t ucFurther[5];
        char ucStartTime[15];
        char ucEndTime[15];
    } sPlayback;
} sTatoiResultPackage;

/* Answer area of the message being processed; byte 0 is the failure flag
 * of a push start or a photo post. Cleared before every message. */
extern uint8_t g_VexaAckBag[6];

/* The receive step: pops one frame; starts a processing thread for it, or
 * answers busy while another message is processed. */
void bb_receive_message(void);
/* The processing of one frame (escaped, flags included). Returns 0. */
int bb_process_message(BBMsgBag frame);
/* Clears g_VexaAckBag (and creates the upload list). */
void bb_reset_ack_state(void);
/* An operation that does nothing; nothing in the system calls it. 0. */
int bb_process_nop(void);
/* Writes the reply body for the request's id into body->data (room for
 * BB_BODY_MAX bytes, zeroed) and sets body->len. */
void bb_build_reply_body(BBMsgBag *body, sBBMsgHeaderPack req, const sTatoiResultPackage *pkg);
/* Builds, frames and queues the reply to req, whatever ucNoReplyFlag says. */
void bb_send_response(sBBMsgHeaderPack req, sTatoiResultPackage pkg);
/* As bb_send_response, for one numbered packet of a sub-packaged answer
 * (sub 1, total and index) or a single one (sub 0). */
void bb_send_response_package(sBBMsgHeaderPack req, sTatoiResultPackage pkg, uint8_t sub, uint16_t total,
                              uint16_t index);
/* Answers a frame (escaped, flags included) with result 5, busy. */
void bb_send_busy_answer(BBMsgBag frame);
/* The reply sender: pops one queued reply and writes it to the UART. */
void bb_send_pending_reply(void);
int bb_uart_write_frame(const uint8_t *bytes, int len);

/* The busy flag has an owner. bb_busy_take gives the caller a non-zero
 * ticket, or 0 while another message holds the flag; only the holder of the
 * current ticket clears it. bb_busy_hand_back lets a running upload on the
 * processing thread give the flag back early, so that one further message
 * (a cancel) can be processed meanwhile. */
uint32_t bb_busy_take(void);
void bb_busy_release(uint32_t ticket);
void bb_busy_hand_back(void);
int bb_busy_state(void);

#endif
