/* The phone-app command server on TCP port 12330: two client slots, login
 * with the configuration's name and password and a random token, commands
 * 1 to 18, 252 and 253, and the clip (6) and photo (7) notifications pushed
 * to the logged-in clients. */
#ifndef CDR_APP_SERVER_H
#define CDR_APP_SERVER_H

#include "net/cdr_app_frame.h"

#include <pthread.h>
#include <stdint.h>

#define APP_SERVER_PORT     12330
#define APP_CLIENT_MAX      2
#define APP_IDLE_LIMIT_S    70      /* a client silent this long is dropped */
#define APP_LOGIN_LIMIT_S   15      /* a connection not logged in this long is dropped */
#define APP_LOGIN_TRIES     3       /* the wrong login that closes the connection */
#define APP_LOGIN_DELAY_MAX_S 8     /* the longest wait before a wrong login's answer */
#define APP_SEND_TIMEOUT_S  5       /* a stuck client stalls no other */
#define APP_RECV_MAX        1024    /* one read is one request */
#define APP_NOTIFY_TEXT_MAX 100

/* One client connection. The state words (socket, active, idle, logged in,
 * token) are guarded by the server's slot lock; request and reply belong to
 * the slot's receive thread; every send on the socket holds the slot's send
 * lock, which the receive thread also holds while it closes the socket. */
typedef struct {
    int32_t index;
    int32_t socket;                 /* -1 when closed */
    int32_t active;                 /* 1 while a connection occupies the slot */
    int32_t idle;                   /* seconds since the last accepted request */
    uint8_t login;
    char addr[20];
    char token[APP_TOKEN_LEN + 1];
    uint8_t request[APP_FRAME_LEN]; /* sequence and length in host order */
    uint8_t reply[APP_FRAME_LEN + APP_CRC_LEN];
    pthread_t thread;
} AppClientSlot;

extern AppClientSlot g_appclients[APP_CLIENT_MAX];

/* Request fields of a slot's stored request. */
uint8_t app_req_cmd(int slot);
uint16_t app_req_len(int slot);
const char *app_req_payload(int slot);  /* NUL-terminated */

/* Starts the server threads, creates the card folders and writes the
 * device information; returns the result of the start log entry. */
int cdr_get_device_SN(void);

/* Notifications: CmdID 7 a photo's file name, CmdID 6 a clip's. A null
 * name is ignored; a text longer than 99 characters is refused. */
void AckPhotoNotify(const char *name);
void AckClipNotify(const char *name);
int AckCmdListAppend(uint8_t cmd, const char *text);

/* Done callback of the clips that the app and the protected segments ask
 * for: a clip from /mnt/mmc/GVIDEO is copied into /mnt/mmc/tmp; the clip's
 * name goes out as notification 6. Frees user. Returns 0. */
int cdr_mp4cut_finish(const char *path, void *user);

/* Restores the default configuration, shuts the device down and reboots;
 * 0 if the reboot command returns. */
int cdr_system_reset(void);

/* Builds the slot's reply frame (payload cut at APP_PAYLOAD_MAX bytes) and
 * sends it with one send; the send result, or -1. */
void AppReplyBuild(int slot, uint8_t cmd, const char *text, int len);
int AppReplySend(int slot);

/* Handles one received request of the slot (buffer of len bytes). */
void AppClientRequest(const uint8_t *buf, int len, int slot);

/* Command handlers (cdr_app_cmd.cpp and the list and Wi-Fi modules): each
 * builds its reply with AppReplyBuild; the server sends it unless the
 * handler returns 1 (it sent its own, or none is due). */
int app_cmd_dispatch(int slot, uint8_t cmd);

/* Command 14: sets one configuration item from the slot's payload. */
int cdr_parse_cfg_item(int slot);
int AppCmdSetCfgItem(int slot);

#endif
