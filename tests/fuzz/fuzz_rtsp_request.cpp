/* Fuzz target: one RTSP request through the server's request handling
 * (CSeq, method, URL, path, Transport and Session parsing, the replies
 * and the descriptions, "rec.sdp" with parameter sets of its own), on
 * channel 0 whose connection is one end of a socket pair. */
#include "librtsp/cdr_rtsp.h"
#include "librtsp/rtspd.h"

#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>

static int g_peer = -1;

/* "rec.sdp" announces parameter sets of its own (a 1080p SPS and a PPS). */
static int rec_params(uint8_t *sps, int *spslen, uint8_t *pps, int *ppslen)
{
    static const uint8_t s[] = {0x67, 0x42, 0x00, 0x28, 0x95, 0xa8, 0x1e, 0x00, 0x89, 0xf9, 0x50};
    static const uint8_t p[] = {0x68, 0xce, 0x3c, 0x80};
    memcpy(sps, s, sizeof(s));
    memcpy(pps, p, sizeof(p));
    *spslen = (int)sizeof(s);
    *ppslen = (int)sizeof(p);
    return 0;
}

static void setup_once(void)
{
    for (int i = 0; i < MAX_RTSP_CLIENT; i++) {
        rtsp[i] = new rtsp_chn_t();
        rtsp[i]->chn = i;
        rtsp[i]->rtsp_sock = -1;
    }
    rtsp[0]->server_port = 554;
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv);
    rtsp[0]->rtsp_sock = sv[0];
    g_peer = sv[1];
    cdr_rtsp_create_mediasession("live.sdp", 64, nullptr);
    cdr_rtsp_create_mediasession("rec.sdp", 64, nullptr);
    cdr_rtsp_set_session_params(1, rec_params);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (setup_once(), true);
    (void)ready;
    rtsp_chn_t *c = rtsp[0];
    size_t n = size < RTSP_BUFFERSIZE ? size : RTSP_BUFFERSIZE;
    memcpy(c->request, data, n);
    c->request[n] = '\0';
    rtsp_take_cseq(0);
    switch (rtsp_cmd_parse(0)) {
    case RTSP_METHOD_OPTIONS: rtsp_options(0); break;
    case RTSP_METHOD_DESCRIBE: rtsp_describe(0); break;
    case RTSP_METHOD_SETUP: rtsp_setup(0); break;
    case RTSP_METHOD_PLAY: rtsp_play(0); break;
    case RTSP_METHOD_TEARDOWN: rtsp_teardown(0); break;
    default: break;
    }
    char sink[8192];
    while (read(g_peer, sink, sizeof(sink)) > 0) {
    }
    return 0;
}
