/* Fuzz target: a server's answer as the RTSP push client reads it (where
 * it ends, status, Session, the Digest challenge, the server's RTP port),
 * and the input's first
 * line as a push URL. */
#include "net/cdr_rtsp_push.h"

#include <stdint.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    cdr_rtsp_push_answer_len(text.data(), text.size());
    cdr_rtsp_push_status(text.c_str());
    char session[CDR_PUSH_SESSION_LEN];
    cdr_rtsp_push_parse_session(text.c_str(), session, sizeof(session));
    char realm[CDR_PUSH_REALM_LEN], nonce[CDR_PUSH_NONCE_LEN];
    cdr_rtsp_push_parse_challenge(text.c_str(), realm, sizeof(realm), nonce, sizeof(nonce));
    cdr_rtsp_push_parse_server_port(text.c_str());
    cdr_push_url_t url;
    cdr_rtsp_push_parse_url(text.substr(0, text.find('\n')).c_str(), &url);
    return 0;
}
