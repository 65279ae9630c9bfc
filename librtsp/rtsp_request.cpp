/* RTSP requests and the session description: the method of a channel's
 * request, the five handlers (OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN)
 * with their checks and replies, and the random identifiers of SETUP.
 * The description announces the parameter sets the session gives (those
 * of the recording "rec.sdp" plays), else fixed ones.
 * Everything runs on the channel's request thread and works on its
 * record; the host field of channel 0's record is shared by all channels
 * under rtspd_host_lock. Replies go out whole under the channel's write
 * lock (rtsp_write_reply). */
#include "librtsp/md5.h"
#include "librtsp/rtspd.h"

extern "C" {
#include <libavutil/base64.h>
}

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

/* Codes and phrases of the status line; ended by code -1. */
static const struct {
    const char *phrase;
    int code;
} status_table[] = {
    {"Continue", 100}, {"OK", 200}, {"Created", 201}, {"Accepted", 202},
    {"Non-Authoritative Information", 203}, {"No Content", 204}, {"Reset Content", 205},
    {"Partial Content", 206}, {"Multiple Choices", 300}, {"Moved Permanently", 301},
    {"Moved Temporarily", 302}, {"Bad Request", 400}, {"Unauthorized", 401},
    {"Payment Required", 402}, {"Forbidden", 403}, {"Not Found", 404}, {"Method Not Allowed", 405},
    {"Not Acceptable", 406}, {"Proxy Authentication Required", 407}, {"Request Time-out", 408},
    {"Conflict", 409}, {"Gone", 410}, {"Length Required", 411}, {"Precondition Failed", 412},
    {"Request Entity Too Large", 413}, {"Request-URI Too Large", 414},
    {"Unsupported Media Type", 415}, {"Bad Extension", 420}, {"Invalid Parameter", 450},
    {"Parameter Not Understood", 451}, {"Conference Not Found", 452}, {"Not Enough Bandwidth", 453},
    {"Session Not Found", 454}, {"Method Not Valid In This State", 455},
    {"Header Field Not Valid for Resource", 456}, {"Invalid Range", 457},
    {"Parameter Is Read-Only", 458}, {"Unsupported transport", 461}, {"Internal Server Error", 500},
    {"Not Implemented", 501}, {"Bad Gateway", 502}, {"Service Unavailable", 503},
    {"Gateway Time-out", 504}, {"RTSP Version Not Supported", 505}, {"Option not supported", 551},
    {"Extended Error:", 911}, {NULL, -1},
};

std::atomic<int> audio_enable{0};
std::atomic<int> audio_encode_type{0};

/* First server port of the UDP pairs. */
static int start_port = RTSP_START_PORT;

// Scans status_table linearly up to its -1 sentinel. A code that is not listed (418, say) gives
// NULL, which send_rtspd_reply then prints as an empty phrase after the number.
const char *rtsp_status_phrase(int code)
{
    for (int i = 0; status_table[i].code != -1; i++)
        if (status_table[i].code == code)
            return status_table[i].phrase;
    return NULL;
}

// Maps the first word of the channel's request to its position in names plus one: 1 for OPTIONS
// through 5 for TEARDOWN. An empty request or any other word gives 0.
int rtsp_cmd_parse(int chn)
{
    static const char *const names[] = {"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "TEARDOWN"};
    char word[32] = {0};
    // The width of 31 keeps the word inside its 32-byte buffer, so an overlong first word is cut,
    // not overrun, and then matches no method.
    if (sscanf(rtsp[chn]->request, "%31s", word) != 1)
        return 0;
    for (int i = 0; i < 5; i++) {
        if (strcmp(word, names[i]) == 0) {
            // Said only when the channel's log_request flag is set, that is, when this request's
            // lines fall within the period's budget.
            rtsp_req_log(chn, "RTSP CMD ---> %s \r", names[i]);
            return i + 1;
        }
    }
    return 0;
}

/* ---- replies ------------------------------------------------------------ */

static int send_reply_text(int chn, int len, const char *err)
{
    rtsp_chn_t *c = rtsp[chn];
    // A negative length comes from a snprintf error or from append marking an overflow. A length
    // of RTSP_BUFFERSIZE or more means snprintf truncated the text. Either case, like a failed
    // write, gives one rate-limited failure line and -1, so a partial reply is never sent.
    if (len < 0 || len >= RTSP_BUFFERSIZE || rtsp_write_reply(chn, c->reply, len) != 0) {
        rtsp_send_failed_log(stdout, "%s\n", err);
        return -1;
    }
    return 0;
}

int send_rtspd_reply(int code, int chn)
{
    rtsp_chn_t *c = rtsp[chn];
    const char *phrase = rtsp_status_phrase(code);
    // Example: code 404 with CSeq 7 gives the version, "404 Not Found", then "CSeq: 7" and the
    // blank line that ends the header.
    int len = snprintf(c->reply, RTSP_BUFFERSIZE, "%s %d %s\r\nCSeq: %d\r\n\r\n", RTSP_VER, code,
                       phrase ? phrase : "", c->cseq);
    return send_reply_text(chn, len, "send rtspd reply packet error");
}

/* Status line, CSeq, Server and Date of a 200 reply; its length. */
static int full_head(rtsp_chn_t *c)
{
    char date[40];
    time_t now = time(NULL);
    struct tm tm;
    // The date is taken in UTC (gmtime_r) because the text says GMT.
    gmtime_r(&now, &tm);
    strftime(date, sizeof(date), "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &tm);
    // Returns snprintf's full count even if it was cut. Callers pass it on to append or
    // send_reply_text, which reject a value at or above RTSP_BUFFERSIZE.
    return snprintf(c->reply, RTSP_BUFFERSIZE, "%s %d %s\r\nCSeq: %d\r\nServer: %s/%s\r\n%s", RTSP_VER, 200,
                    "OK", c->cseq, RTSP_SERVER_NAME, RTSP_SERVER_VERSION, date);
}

/* Appends to the reply at *len; false when it does not fit. */
static bool append(rtsp_chn_t *c, int *len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static bool append(rtsp_chn_t *c, int *len, const char *fmt, ...)
{
    // Once *len is -1, every later append fails at once. This is why callers ignore append's
    // result and let send_reply_text refuse the whole reply.
    if (*len < 0 || *len >= RTSP_BUFFERSIZE)
        return false;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(c->reply + *len, (size_t)(RTSP_BUFFERSIZE - *len), fmt, ap);
    va_end(ap);
    // n is the length the whole piece needs, so *len + n reaching the buffer size means vsnprintf
    // cut it. The cut text stays in the buffer but is never sent.
    if (n < 0 || *len + n >= RTSP_BUFFERSIZE) {
        *len = -1;
        return false;
    }
    *len += n;
    return true;
}

/* ---- common checks ------------------------------------------------------ */

void rtsp_take_cseq(int chn)
{
    // Unlike check_cseq, a missing or unreadable header sends nothing and keeps the channel's
    // previous cseq.
    rtsp_chn_t *c = rtsp[chn];
    const char *p = strstr(c->request, "CSeq");
    char word[255];
    int cseq;
    // %254s takes the "CSeq:" token and %d the number after the blank: "CSeq: 3" gives 3.
    if (p != NULL && sscanf(p, "%254s %d", word, &cseq) == 2)
        c->cseq = cseq;
}

static int check_cseq(int chn)
{
    rtsp_chn_t *c = rtsp[chn];
    const char *p = strstr(c->request, "CSeq");
    char word[255];
    int cseq;
    // The 400 reply is built from the cseq already stored, since this request's number could not
    // be read.
    if (p == NULL || sscanf(p, "%254s %d", word, &cseq) != 2) {
        send_rtspd_reply(400, chn);
        return -1;
    }
    c->cseq = cseq;
    return 0;
}

/* Host and path of the request URL. A URL without a port (as players
 * send for 554) has its path right after the host. Fields longer than the
 * record's are refused. */
static int check_url(int chn)
{
    rtsp_chn_t *c = rtsp[chn];
    char url[255];
    if (sscanf(c->request, " %*s %254s ", url) != 1 || strncmp(url, "rtsp://", 7) != 0) {
        send_rtspd_reply(400, chn);
        return -1;
    }
    const char *h = url + 7;
    // The host runs up to the first blank, colon or slash.
    size_t hlen = strcspn(h, " :/\t\n");
    const char *rest = h + hlen;
    if (*rest == ':') {
        rest++;
        // The port is only checked for 1 to 15 characters. It is neither parsed nor stored.
        size_t plen = strcspn(rest, " /\t\n");
        char port[16];
        if (plen == 0 || plen >= sizeof(port)) {
            send_rtspd_reply(400, chn);
            return -1;
        }
        rest += plen;
    }
    if (*rest == '/')
        rest++;
    else
        rest = "";
    size_t plen = strcspn(rest, " \t\n");
    // Both lengths are checked before copying, so the zeroed fields keep a terminating NUL.
    if (hlen >= RTSP_FIELD_LEN || plen >= RTSP_FIELD_LEN) {
        send_rtspd_reply(400, chn);
        return -1;
    }
    memset(c->path, 0, sizeof(c->path));
    memcpy(c->path, rest, plen);
    // Channel 0's host is shared by every channel's request thread. Holding the lock keeps a
    // reader in rtsp_describe from seeing a half-written host.
    std::lock_guard<std::mutex> lk(rtspd_host_lock);
    memset(rtsp[0]->host, 0, RTSP_FIELD_LEN);
    memcpy(rtsp[0]->host, h, hlen);
    return 0;
}

/* The session the path names (bound as the method allows): its index, or
 * -1 after an error reply. */
static int check_path(int chn, int method)
{
    rtsp_chn_t *c = rtsp[chn];
    // "./" also matches inside "../", so any path with either gets 403 before the session lookup.
    if (strstr(c->path, "../") != NULL || strstr(c->path, "./") != NULL) {
        send_rtspd_reply(403, chn);
        return -1;
    }
    // rtsp_bind_session decides whether the path names a session for this method. Any negative
    // result becomes 415.
    int idx = rtsp_bind_session(chn, c->path, method);
    if (idx < 0) {
        send_rtspd_reply(415, chn);
        return -1;
    }
    return idx;
}

/* ---- handlers ------------------------------------------------------------ */

int rtsp_options(int chn)
{
    rtsp_chn_t *c = rtsp[chn];
    // On a missing CSeq this returns 0, not -1, after check_cseq has sent 400.
    if (check_cseq(chn) != 0)
        return 0;
    int len = snprintf(c->reply, RTSP_BUFFERSIZE,
                       "%s %d %s\r\nCSeq: %d\r\nPublic: OPTIONS,DESCRIBE,SETUP,PLAY,PAUSE,TEARDOWN\r\n\r\n",
                       RTSP_VER, 200, "OK", c->cseq);
    return send_reply_text(chn, len, "set_options_reply error:") == 0 ? 1 : -1;
}

/* The fixed parameter sets, announced when the session has none of its
 * own: the stream carries its own in band. */
#define SDP_FIXED_FMTP "profile-level-id=42001E;sprop-parameter-sets=Z0IAHp2oKA9puAgICBA=,aM48gA=="

/* profile-level-id and sprop-parameter-sets of the session's own
 * parameter sets into out; false when it has none. */
static bool session_fmtp(const MediaSession *s, char *out, size_t outlen)
{
    // The session's callback fills the two parameter-set buffers and their lengths. A missing
    // callback or a non-zero result means the session has no sets of its own.
    MediaSessionParamsCallback cb = s->params_cb;
    uint8_t sps[CDR_RTSP_PARAM_SET_MAX], pps[CDR_RTSP_PARAM_SET_MAX];
    int spslen = 0, ppslen = 0;
    if (cb == NULL || cb(sps, &spslen, pps, &ppslen) != 0)
        return false;
    // At least 4 SPS bytes are needed because bytes 1 to 3 are read below. The upper bounds reject
    // lengths that exceed the buffers.
    if (spslen < 4 || spslen > CDR_RTSP_PARAM_SET_MAX || ppslen < 1 || ppslen > CDR_RTSP_PARAM_SET_MAX)
        return false;
    char b_sps[AV_BASE64_SIZE(CDR_RTSP_PARAM_SET_MAX)], b_pps[AV_BASE64_SIZE(CDR_RTSP_PARAM_SET_MAX)];
    if (av_base64_encode(b_sps, sizeof(b_sps), sps, spslen) == NULL ||
        av_base64_encode(b_pps, sizeof(b_pps), pps, ppslen) == NULL)
        return false;
    // profile-level-id is the SPS's three bytes after its NAL header byte, two hex digits each:
    // bytes 42 00 1E give "42001E".
    int n = snprintf(out, outlen, "profile-level-id=%02X%02X%02X;sprop-parameter-sets=%s,%s", sps[1], sps[2],
                     sps[3], b_sps, b_pps);
    return n > 0 && (size_t)n < outlen;
}

/* The description of one H.264 track. Its connection line has no
 * trailing blank: players read one as part of the address. */
static void build_sdp(rtsp_chn_t *c, const char *host, const MediaSession *s)
{
    char fmtp[256];
    // The fixed sets are used when the session has none, or when its text does not fit in the
    // 256-byte fmtp.
    if (!session_fmtp(s, fmtp, sizeof(fmtp)))
        snprintf(fmtp, sizeof(fmtp), "%s", SDP_FIXED_FMTP);
    c->payload_type = RTP_PAYLOAD_H264;
    // These are process-wide, so every DESCRIBE resets them for all channels.
    audio_enable = 0;
    audio_encode_type = 1;
    // snprintf cuts the description at RTSP_BUFFERSIZE. The session's own fmtp is the part whose
    // length varies.
    snprintf(c->sdp, RTSP_BUFFERSIZE,
             "v=0\r\n"
             "o=- 946684812024775 1 IN IP4 %s\r\n"
             "s=RTSP/RTP stream from IPNC\r\n"
             "i=2?videoCodecType=H.264\r\n"
             "t=0 0\r\n"
             "a=tool:LIVE555 Streaming Media v2011.05.25\r\n"
             "a=type:broadcast\r\n"
             "a=control:*\r\n"
             "a=range:npt=0-\r\n"
             "a=x-qt-text-nam:RTSP/RTP stream from IPNC\r\n"
             "a=x-qt-text-inf:2?videoCodecType=H.264\r\n"
             "m=video 0 RTP/AVP 96\r\n"
             "c=IN IP4 0.0.0.0\r\n"
             "b=AS:12000 \r\n"
             "a=rtpmap:%d H264/90000\r\n"
             "a=fmtp:96 packetization-mode=1;%s\r\n"
             "a=control:track1\r\n"
             "\r\n",
             host, c->payload_type, fmtp);
}

int rtsp_describe(int chn)
{
    rtsp_chn_t *c = rtsp[chn];
    if (check_url(chn) != 0)
        return -1;
    rtsp_req_log(chn, "=====ch %d,media name :%s \n", chn, c->path);
    // "1" and a name that does not start with a digit ("rec.sdp" reads as 0) pass this check. "2",
    // or "-1", which is huge as unsigned, gets 503.
    if ((unsigned int)atoi(c->path) > 1) {
        send_rtspd_reply(503, chn);
        return -1;
    }
    int idx = check_path(chn, RTSP_METHOD_DESCRIBE);
    if (idx < 0)
        return -1;
    // A Require header, or an Accept header that does not list application/sdp, gets 551.
    if (strstr(c->request, "Require") != NULL ||
        (strstr(c->request, "Accept") != NULL && strstr(c->request, "application/sdp") == NULL)) {
        send_rtspd_reply(551, chn);
        return -1;
    }
    if (check_cseq(chn) != 0)
        return -1;
    rtsp_req_log(chn, "===== __%d__ ==== port:%d \n", 552, 0);
    // The host is copied out under the lock so that building the description and the reply does
    // not hold it.
    char host[RTSP_FIELD_LEN];
    {
        std::lock_guard<std::mutex> lk(rtspd_host_lock);
        snprintf(host, sizeof(host), "%s", rtsp[0]->host);
    }
    build_sdp(c, host, &g_media_session[idx]);
    /* The base ends with '/', so that players resolving "track1" against
     * it (RFC 3986) keep the session's name in the SETUP URL. */
    int len = full_head(c);
    // Content-Length counts only the description's bytes, which follow the blank line.
    append(c, &len, "Content-Type: application/sdp\r\nContent-Base: rtsp://%s:%d/%s/\r\nContent-Length: %d\r\n\r\n%s",
           host, rtsp[0]->server_port, c->path, (int)strlen(c->sdp), c->sdp);
    return send_reply_text(chn, len, "send_describe_reply error:") == 0 ? 1 : -1;
}

/* The two numbers of "name=A-B" in spec; false when either is missing. */
static bool port_pair(const char *spec, const char *name, int *a, int *b)
{
    // Looks for name, then the first '=' after it. Example: "client_port=5000-5001" gives 5000 and
    // 5001. Values from -1 to 65535 pass here, and callers narrow the range.
    const char *p = strstr(spec, name);
    if (p == NULL)
        return false;
    p = strchr(p, '=');
    if (p == NULL)
        return false;
    char *end;
    long x = strtol(p + 1, &end, 10);
    if (end == p + 1 || *end != '-')
        return false;
    const char *q = end + 1;
    long y = strtol(q, &end, 10);
    if (end == q || x < -1 || x > 65535 || y < -1 || y > 65535)
        return false;
    *a = (int)x;
    *b = (int)y;
    return true;
}

int rtsp_setup(int chn)
{
    rtsp_chn_t *c = rtsp[chn];
    if (check_url(chn) != 0 || check_path(chn, RTSP_METHOD_SETUP) < 0 || check_cseq(chn) != 0)
        return -1;
    const char *req = c->request;
    // Without a client port, interleaving or multicast hint, the request gets 406 (Not
    // Acceptable).
    if (!strstr(req, "client_port") && !strstr(req, "interleaved") && !strstr(req, "multicast")) {
        send_rtspd_reply(406, chn);
        return -1;
    }
    int track = 0;
    // The track is read from the last two characters of the word that starts at "track": "track1"
    // ends in "k1", giving 1. Since '1' is tested first, "track12" is also 1. A word with neither
    // digit clears both request flags and leaves track 0.
    const char *t = strstr(req, "track");
    if (t != NULL) {
        char word[201] = {0};
        sscanf(t, "%200s", word);
        size_t n = strlen(word);
        const char *last2 = word + (n >= 2 ? n - 2 : 0);
        if (strchr(last2, '1') != NULL) {
            track = 1;
            c->video_req = 1;
            rtsp_req_log(chn, "client request video stream .......\n");
            rtsp_req_log(chn, "track:%d . \n", track);
        } else if (strchr(last2, '2') != NULL) {
            track = 2;
            c->audio_req = 1;
            rtsp_req_log(chn, "client request audio stream .......\n");
        } else {
            c->video_req = c->audio_req = 0;
        }
    }
    const char *tr = strstr(req, "Transport");
    if (tr == NULL) {
        send_rtspd_reply(406, chn);
        return -1;
    }
    // Compares the text two characters past "Transport", that is, after ": ", to decide between
    // TCP interleaving and UDP.
    c->interleaved = strncmp(tr + strlen("Transport") + 2, "RTP/AVP/TCP", 11) == 0 ? 1 : 0;
    rtsp_req_log(chn, "chn: %d, ip: %s, rtp over %s\n", chn, c->client_ip, c->interleaved ? "tcp" : "udp");
    char head[11], spec[256];
    // Example: "Transport: RTP/AVP;unicast;client_port=5000-5001" gives head "Transport:" and spec
    // "RTP/AVP;unicast;client_port=5000-5001".
    if (sscanf(tr, "%10s%255s", head, spec) != 2) {
        send_rtspd_reply(400, chn);
        return -1;
    }
    if (strstr(spec, "client_port") != NULL) {
        int a, b;
        /* Ports must be 1 to 65535. */
        if (!port_pair(spec, "client_port", &a, &b) || a < 1 || b < 1) {
            send_rtspd_reply(400, chn);
            return -1;
        }
        if (track == 1) {
            c->cli_rtp_port_v = a;
            c->cli_rtcp_port_v = b;
        } else if (track == 2) {
            c->cli_rtp_port_a = a;
            c->cli_rtcp_port_a = b;
        } else {
            // Without a recognised track, the audio client ports are marked -1.
            c->cli_rtp_port_a = c->cli_rtcp_port_a = -1;
        }
    }
    if (strstr(spec, "interleaved") != NULL) {
        int a, b;
        /* Interleaved channels are one byte: 0 to 255. */
        if (!port_pair(spec, "interleaved", &a, &b) || a < 0 || a > 255 || b < 0 || b > 255) {
            send_rtspd_reply(400, chn);
            return -1;
        }
        if (track == 1) {
            c->il_rtp_v = a;
            c->il_rtcp_v = b;
        } else if (track == 2) {
            c->il_rtp_a = a;
            c->il_rtcp_a = b;
        }
    }
    // Server ports are derived from the client's. With start_port S and a client video port S+10,
    // the video RTP port is S+5 and RTCP is S+6. For audio, a client port of S+10 gives S+6 and
    // S+7.
    c->ser_rtp_port_v = start_port + (c->cli_rtp_port_v - start_port) / 2;
    c->ser_rtcp_port_v = c->ser_rtp_port_v + 1;
    c->ser_rtp_port_a = start_port + (c->cli_rtp_port_a - start_port) / 2 + 1;
    c->ser_rtcp_port_a = c->ser_rtp_port_a + 1;

    srand((unsigned int)time(NULL));
    // rand() % 65535 + 1 gives 1 to 65535, never 0, as the first sequence number.
    c->seq_v = (uint16_t)(rand() % 65535 + 1);
    srand((unsigned int)time(NULL));
    c->seq_a = (uint16_t)(rand() % 65535 + 1);
    {
        /* The sender reads these under the write lock. */
        std::lock_guard<std::mutex> lk(rtp_rtcp_lock[chn]);
        c->ssrc_v = rtsp_random32(0);
        c->ssrc_a = rtsp_random32(0);
        c->ts_v = rtsp_random32(0);
        // The packet and octet counters start again from zero for the new identifiers.
        c->pkt_count_v = c->octet_count_v = c->pkt_count_a = c->octet_count_a = 0;
    }

    int len = full_head(c);
    // SETUP echoes the session number already stored in the record. It does not create one here.
    append(c, &len, "Session: %d\r\n", c->session_id);
    // Without a recognised track there is no Transport line, and the extra CRLF ends the header
    // early.
    if (track == 1 || track == 2) {
        bool v = track == 1;
        if (c->interleaved)
            append(c, &len, "Transport: RTP/AVP/TCP;unicast;interleaved=%d-%d;\r\n", v ? c->il_rtp_v : c->il_rtp_a,
                   v ? c->il_rtcp_v : c->il_rtcp_a);
        else
            append(c, &len, "Transport: RTP/AVP;unicast;client_port=%d-%d;server_port=%d-%d\r\n",
                   v ? c->cli_rtp_port_v : c->cli_rtp_port_a, v ? c->cli_rtcp_port_v : c->cli_rtcp_port_a,
                   v ? c->ser_rtp_port_v : c->ser_rtp_port_a, v ? c->ser_rtcp_port_v : c->ser_rtcp_port_a);
    } else {
        append(c, &len, "\r\n");
    }
    append(c, &len, "\r\n");
    return send_reply_text(chn, len, "send_setup_reply error:") == 0 ? 1 : -1;
}

/* The PLAY and TEARDOWN reply. */
static int send_session_reply(int chn, const char *err)
{
    rtsp_chn_t *c = rtsp[chn];
    int len = full_head(c);
    append(c, &len, "Session: %d\r\n\r\n", c->session_id);
    return send_reply_text(chn, len, err);
}

int rtsp_play(int chn)
{
    rtsp_chn_t *c = rtsp[chn];
    if (check_url(chn) != 0 || check_cseq(chn) != 0 || check_path(chn, RTSP_METHOD_PLAY) < 0)
        return -1;
    // A missing Session header gets 400. A header without a readable number gets 454.
    const char *s = strstr(c->request, "Session");
    if (s == NULL) {
        send_rtspd_reply(400, chn);
        return -1;
    }
    char word[255];
    int id;
    if (sscanf(s, "%254s %d", word, &id) != 2) {
        send_rtspd_reply(454, chn);
        return -1;
    }
    // The client's number replaces the stored session number, and the reply echoes it.
    c->session_id = id;
    return send_session_reply(chn, "send_play_reply error") == 0 ? 1 : -1;
}

int rtsp_teardown(int chn)
{
    rtsp_chn_t *c = rtsp[chn];
    if (check_url(chn) != 0 || check_cseq(chn) != 0 || check_path(chn, RTSP_METHOD_TEARDOWN) < 0)
        return -1;
    // A TEARDOWN without a Session header returns -1 and sends no reply.
    if (strstr(c->request, "Session") == NULL)
        return -1;
    return send_session_reply(chn, "send_terardown_reply error, ") == 0 ? 1 : -1;
}

/* ---- random identifiers ------------------------------------------------ */

/* random32 of RFC 3550 (A.6): a digest of changing process state, folded
 * to 32 bits. */
uint32_t rtsp_random32(int type)
{
    struct {
        int type;
        struct timeval tv;
        clock_t cpu;
        pid_t pid;
        long hid;
        uid_t uid;
        gid_t gid;
        struct utsname name;
    } s;
    // Zeroing the struct first makes its padding bytes fixed, so the digest depends only on the
    // fields filled below.
    memset(&s, 0, sizeof(s));
    s.type = type;
    gettimeofday(&s.tv, NULL);
    uname(&s.name);
    s.cpu = clock();
    s.pid = getpid();
    s.hid = 0;
    s.uid = getuid();
    s.gid = getgid();
    md5_ctx_t ctx;
    uint8_t d[16];
    md5_init(&ctx);
    md5_update(&ctx, &s, sizeof(s));
    md5_final(&ctx, d);
    uint32_t w[4];
    memcpy(w, d, sizeof(w));
    // The first three 32-bit words of the digest are XORed together. The fourth is not used.
    return w[0] ^ w[1] ^ w[2];
}
