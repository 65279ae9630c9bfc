/* The push client's texts: the push URL taken apart, the Digest response
 * (RFC 2617 without qop), and what the client reads from a server's
 * answer (status, Session, the Digest challenge, the server's RTP port,
 * where an answer ends).
 * Pure functions on the caller's buffers; every field is copied bounded
 * and a field that does not fit is refused, never cut. */
#include "net/cdr_rtsp_push.h"

#include "librtsp/md5.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* Copies n bytes of src into out of size bytes with a terminator; -1 when
 * they do not fit. */
static int copy_field(char *out, size_t size, const char *src, size_t n)
{
    // A field of size bytes holds at most size - 1 characters, because the terminator takes the
    // last byte; n equal to size is refused as well.
    if (n >= size)
        return -1;
    memcpy(out, src, n);
    out[n] = '\0';
    return 0;
}

int cdr_rtsp_push_parse_url(const char *url, cdr_push_url_t *out)
{
    if (url == NULL || out == NULL)
        return -1;
    // A port of -1 stays when the URL names no valid port, and parsing still succeeds with that
    // -1.
    memset(out, 0, sizeof(*out));
    out->port = -1;
    // Reading at most CDR_PUSH_URL_MAX + 1 bytes is enough to tell an overlong URL without
    // scanning all of it.
    size_t len = strnlen(url, CDR_PUSH_URL_MAX + 1);
    if (len > CDR_PUSH_URL_MAX) {
        printf("push url longer than %d characters\n", CDR_PUSH_URL_MAX);
        return -1;
    }
    if (strncasecmp(url, "rtsp://", 7) != 0) {
        printf("push url is not rtsp://\n");
        return -1;
    }
    const char *auth = url + 7;
    // auth_len covers everything before the first "/", that is the credentials, the address and
    // the port.
    size_t auth_len = strcspn(auth, "/");
    /* The credentials end at the last "@" before the path. */
    const char *host = auth;
    for (size_t i = 0; i < auth_len; i++)
        if (auth[i] == '@')
            host = auth + i + 1;
    if (host != auth) {
        const char *at = host - 1;
        // The first ":" splits the user from the password, so later colons stay in the password:
        // "u:p:q@" gives passwd "p:q".
        const char *colon = (const char *)memchr(auth, ':', (size_t)(at - auth));
        const char *user_end = colon != NULL ? colon : at;
        if (copy_field(out->user, sizeof(out->user), auth, (size_t)(user_end - auth)) != 0 ||
            (colon != NULL && copy_field(out->passwd, sizeof(out->passwd), colon + 1, (size_t)(at - colon - 1)) != 0)) {
            printf("push url: user name or password longer than %d characters\n", CDR_PUSH_CRED_LEN - 1);
            return -1;
        }
    }
    size_t host_len = auth_len - (size_t)(host - auth);
    const char *colon = (const char *)memchr(host, ':', host_len);
    size_t addr_len = colon != NULL ? (size_t)(colon - host) : host_len;
    struct in_addr ip;
    // inet_pton accepts only a dotted IPv4 address, so a host name is refused and addr is cleared.
    if (copy_field(out->addr, sizeof(out->addr), host, addr_len) != 0 || inet_pton(AF_INET, out->addr, &ip) != 1) {
        printf("push url: the server is not a dotted IPv4 address\n");
        out->addr[0] = '\0';
        return -1;
    }
    if (colon != NULL) {
        const char *p = colon + 1;
        size_t n = host_len - (size_t)(p - host);
        long port = 0;
        size_t i = 0;
        // At most 7 digits are read, so port cannot overflow. i == n requires every character
        // after the colon to be a digit, so "554a" or an empty port leaves -1.
        for (; i < n && i < 7 && isdigit((unsigned char)p[i]); i++)
            port = port * 10 + (p[i] - '0');
        if (i > 0 && i == n && port >= 1 && port <= 65535)
            out->port = (int)port;
    }
    if (out->port < 0)
        printf("get port fails\n");
    // The stored url starts at the host, so the credentials never appear in it.
    snprintf(out->url, sizeof(out->url), "rtsp://%s", host);
    return 0;
}

/* MD5 of the texts joined, as 32 lower-case hex digits. */
static void md5_texts(const char *const *texts, size_t n, char out[33])
{
    md5_ctx_t ctx;
    uint8_t d[16];
    md5_init(&ctx);
    for (size_t i = 0; i < n; i++)
        md5_update(&ctx, texts[i], strlen(texts[i]));
    md5_final(&ctx, d);
    md5_hex(d, out);
}

void cdr_rtsp_push_digest_calc(const char *user, const char *realm, const char *passwd, const char *method,
                               const char *uri, const char *nonce, char out[33])
{
    // The response is MD5(HA1:nonce:HA2), where HA1 = MD5(user:realm:passwd) and HA2 =
    // MD5(method:uri). There is no nc or cnonce, because no qop is used.
    char ha1[33], ha2[33];
    const char *const a1[] = {user, ":", realm, ":", passwd};
    md5_texts(a1, 5, ha1);
    const char *const a2[] = {method, ":", uri};
    md5_texts(a2, 3, ha2);
    const char *const r[] = {ha1, ":", nonce, ":", ha2};
    md5_texts(r, 5, out);
}

int cdr_rtsp_push_status(const char *answer)
{
    // Only version 1.0 is accepted; "RTSP/1.0 401 Unauthorized" gives 401.
    if (answer == NULL || strncmp(answer, "RTSP/1.0 ", 9) != 0)
        return -1;
    const char *p = answer + 9;
    if (!isdigit((unsigned char)p[0]) || !isdigit((unsigned char)p[1]) || !isdigit((unsigned char)p[2]))
        return -1;
    return (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
}

int cdr_rtsp_push_header(const char *answer, const char *name, const char *prefix, char *out, size_t size)
{
    if (answer == NULL || name == NULL || out == NULL || size == 0)
        return -1;
    size_t name_len = strlen(name);
    // An answer without a newline has no headers and gives -1.
    const char *line = strchr(answer, '\n');   /* headers follow the status line */
    while (line != NULL) {
        line++;
        if (*line == '\r' || *line == '\n' || *line == '\0')
            break;   /* the empty line ends the headers */
        size_t line_len = strcspn(line, "\r\n");
        // The name matches case-insensitively and must be followed directly by ":", so neither
        // "Session :" nor "SessionX:" matches.
        if (line_len > name_len && strncasecmp(line, name, name_len) == 0 && line[name_len] == ':') {
            const char *v = line + name_len + 1;
            while (*v == ' ' || *v == '\t')
                v++;
            size_t v_len = line_len - (size_t)(v - line);
            size_t p_len = prefix != NULL ? strlen(prefix) : 0;
            // The prefix lets a caller pick one header among several with the same name. A
            // matching value that is too long gives -1 instead of moving on to a later header.
            if (p_len == 0 || (v_len >= p_len && strncasecmp(v, prefix, p_len) == 0))
                return copy_field(out, size, v, v_len);
        }
        line = strchr(line, '\n');
    }
    return -1;
}

int cdr_rtsp_push_parse_session(const char *answer, char *out, size_t size)
{
    char value[256];
    if (cdr_rtsp_push_header(answer, "Session", NULL, value, sizeof(value)) != 0)
        return -1;
    // "Session: 1234;timeout=60" gives "1234".
    size_t n = strcspn(value, "; \t");
    if (n == 0)
        return -1;
    return copy_field(out, size, value, n);
}

int cdr_rtsp_push_parse_server_port(const char *answer)
{
    char value[256];
    if (cdr_rtsp_push_header(answer, "Transport", NULL, value, sizeof(value)) != 0)
        return -1;
    const char *p = strstr(value, "server_port=");
    if (p == NULL)
        return -1;
    p += strlen("server_port=");
    long port = 0;
    size_t i = 0;
    // A port ends at "-", ";" or the end of the value: "server_port=5000-5001" gives 5000.
    for (; i < 6 && isdigit((unsigned char)p[i]); i++)
        port = port * 10 + (p[i] - '0');
    if (i == 0 || (p[i] != '-' && p[i] != ';' && p[i] != '\0') || port < 1 || port > 65535)
        return -1;
    return (int)port;
}

/* The quoted (or bare) value of a parameter of a challenge. */
static int challenge_param(const char *value, const char *param, char *out, size_t size)
{
    size_t p_len = strlen(param);
    for (const char *p = value; (p = strstr(p, param)) != NULL; p += p_len) {
        // The character before the name must be a separator or the start of the value, so "realm"
        // is not found inside a longer name.
        if (p != value && p[-1] != ' ' && p[-1] != ',' && p[-1] != '\t')
            continue;   /* a longer name ending in this one */
        if (p[p_len] != '=')
            continue;
        const char *v = p + p_len + 1;
        if (*v == '"') {
            v++;
            const char *end = strchr(v, '"');
            // An opening quote with no closing quote gives -1.
            return end != NULL ? copy_field(out, size, v, (size_t)(end - v)) : -1;
        }
        return copy_field(out, size, v, strcspn(v, ", \t"));
    }
    return -1;
}

int cdr_rtsp_push_parse_challenge(const char *answer, char *realm, size_t realm_size, char *nonce,
                                  size_t nonce_size)
{
    char value[512];
    // 0 means there is no challenge at all. The second lookup with "Digest " finds the Digest
    // header even when a Basic header comes first.
    if (cdr_rtsp_push_header(answer, "WWW-Authenticate", NULL, value, sizeof(value)) != 0)
        return 0;
    /* Only a Digest challenge is answered; a server that offers Basic
     * alone gets no password in the clear. */
    if (cdr_rtsp_push_header(answer, "WWW-Authenticate", "Digest ", value, sizeof(value)) != 0 ||
        challenge_param(value, "realm", realm, realm_size) != 0 ||
        challenge_param(value, "nonce", nonce, nonce_size) != 0) {
        printf("get ucNonce fails!\n");
        return -1;
    }
    return 1;
}

int cdr_rtsp_push_answer_len(const char *buf, size_t len)
{
    if (buf == NULL)
        return -1;
    // When fewer than 5 bytes have arrived, only those are compared, so "RTS" still waits for
    // more. A len of 0 also gives 0.
    size_t head = len < 5 ? len : 5;
    if (strncmp(buf, "RTSP/", head) != 0)
        return -1;
    const char *end = NULL;
    for (size_t i = 0; i + 4 <= len; i++)
        if (memcmp(buf + i, "\r\n\r\n", 4) == 0) {
            end = buf + i + 4;
            break;
        }
    // 0 asks the caller to read more bytes, because the blank line that ends the headers has not
    // arrived yet.
    if (end == NULL)
        return 0;
    /* The headers as a text of their own for the header lookup. */
    size_t head_len = (size_t)(end - buf);
    // buf is not terminated, and the header lookup reads a terminated text, so the headers are
    // copied first.
    char *headers = (char *)malloc(head_len + 1);
    if (headers == NULL)
        return -1;
    memcpy(headers, buf, head_len);
    headers[head_len] = '\0';
    char value[32];
    long body = 0;
    // A Content-Length value that does not fit in value fails the lookup and counts as no body.
    if (cdr_rtsp_push_header(headers, "Content-Length", NULL, value, sizeof(value)) == 0) {
        char *stop = NULL;
        body = strtol(value, &stop, 10);
        // Only a whole decimal from 0 to 65536 is accepted; anything else rejects the answer with
        // -1.
        if (stop == value || *stop != '\0' || body < 0 || body > 65536)
            body = -1;
    }
    free(headers);
    if (body < 0)
        return -1;
    size_t total = head_len + (size_t)body;
    // With 100 header bytes and Content-Length 20, len 110 gives 0 (wait for more) and len 130
    // gives 120.
    return total <= len ? (int)total : 0;
}
