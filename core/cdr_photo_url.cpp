/* URLs as they may be printed: the vehicle platform names upload and push
 * targets whose URLs can carry a user name and password, and those must
 * not reach the log. */
#include "core/cdr_photo.h"

#include <stdio.h>
#include <string.h>

int cdr_url_mask(const char *url, char *out, size_t size)
{
    if (url == NULL || out == NULL || size == 0)
        return -1;
    /* The user part lies between "scheme://" (when there is one) and the
     * last "@" before the path; without an "@" nothing is secret. */
    const char *sep = strstr(url, "://");
    const char *auth = sep != NULL ? sep + 3 : url;
    size_t host_end = strcspn(auth, "/?#");
    const char *at = NULL;
    for (size_t i = 0; i < host_end; i++)
        if (auth[i] == '@')
            at = auth + i;
    if (at == NULL) {
        snprintf(out, size, "%s", url);
        return 0;
    }
    const char *colon = (const char *)memchr(auth, ':', (size_t)(at - auth));
    snprintf(out, size, "%.*s%s%s", (int)(auth - url), url, colon != NULL ? "***:***" : "***", at);
    return 0;
}
