/* A flag word of each media session that nothing in the server reads: set
 * to 1 on request, read back. Atomic, as any thread may set it. */
#include "librtsp/rtsp_extra.h"
#include "librtsp/rtspd.h"

#include <atomic>

static std::atomic<int32_t> g_media_session_flag[MAX_MEDIA_SESSION];

int cdr_rtsp_set_session_flag(int session)
{
    if (session < 0 || session >= MAX_MEDIA_SESSION)
        return -1;
    g_media_session_flag[session] = 1;
    return 0;
}

int cdr_rtsp_get_session_flag(int session)
{
    if (session < 0 || session >= MAX_MEDIA_SESSION)
        return -1;
    return g_media_session_flag[session];
}
