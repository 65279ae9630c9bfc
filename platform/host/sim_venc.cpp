/* The simulated video encoder channels.
 *
 * Each channel has an input slot filled by the sensor thread, a worker
 * thread that composites the overlay and encodes (H.264: libx264, one
 * encoder thread; JPEG: mjpeg, favoured by the scheduler where the host
 * allows, as the board's snapshot hardware is its own), and a bounded stream buffer of encoded
 * frames that readers take one frame per GetStream. A frame's data stays
 * where it is until ReleaseStream. When the buffer (the channel's u32BufSize)
 * is full, new frames are dropped up to the next IDR, so a reader that falls
 * behind never gets a P frame without its reference; drops are counted.
 *
 * The descriptor of a channel number is one eventfd for the life of the
 * process (the same on every GetFd, even across re-creation) in semaphore
 * mode: its count is the number of frames waiting to be taken, so select
 * reports it readable exactly while a frame is queued. */
#include "platform/mpi_venc.h"
#include "platform/mpp_sys.h"
#include "platform/host/sim_bind.h"
#include "platform/host/sim_video.h"

#include <errno.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

/* Scheduling niceness of the snapshot (JPEG) workers. */
#define SNAPSHOT_NICE (-10)

struct StreamFrame {
    std::vector<uint8_t> data;
    std::vector<SimPack> packs;
    uint64_t pts = 0;
    uint32_t seq = 0;
    bool idr = false;
    bool taken = false;        /* handed out by GetStream, not yet released */
};

struct VencChn {
    int id = 0;
    VENC_CHN_ATTR_S attr;
    int w = 0, h = 0;
    size_t buf_size = 0;

    std::mutex m;              /* guards everything below */
    std::condition_variable cv;
    bool destroyed = false;
    bool receiving = false;
    int recv_left = -1;        /* -1: every picture; else pictures still wanted */
    bool has_input = false;
    bool encoding = false;   /* the worker encodes a picture it took: not a stream yet */
    SimPicture input;

    std::deque<std::unique_ptr<StreamFrame>> queue;
    size_t queued_bytes = 0;
    uint32_t waiting = 0;      /* frames not yet taken (= eventfd count) */
    uint32_t unreleased = 0;
    bool drop_to_idr = false;
    uint32_t seq = 0;
    uint64_t frames = 0;
    uint64_t drops = 0;

    std::thread worker;
};

/* Channel table and descriptors; heap objects living for the process.
 * Lock order: g_venc_lock before a channel's m; g_venc_fd_lock is taken
 * last and alone (a worker posts a frame's descriptor while it holds its
 * channel's m, and DestroyChn holds g_venc_lock while it takes m). */
static std::mutex &g_venc_lock = *new std::mutex;
static std::shared_ptr<VencChn> *g_chn = new std::shared_ptr<VencChn>[VENC_MAX_CHN_NUM];
static std::mutex &g_venc_fd_lock = *new std::mutex;
static int g_fd[VENC_MAX_CHN_NUM] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

static int chn_fd(int chn)
{
    std::lock_guard<std::mutex> lock(g_venc_fd_lock);
    if (g_fd[chn] < 0)
        g_fd[chn] = eventfd(0, EFD_NONBLOCK | EFD_SEMAPHORE | EFD_CLOEXEC);
    return g_fd[chn];
}

static std::shared_ptr<VencChn> get_chn(int chn)
{
    if (chn < 0 || chn >= VENC_MAX_CHN_NUM)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_venc_lock);
    return g_chn[chn];
}

static void fd_post(int chn)
{
    uint64_t one = 1;
    ssize_t r = write(chn_fd(chn), &one, sizeof(one));
    (void)r;
}

static void fd_take(int chn)
{
    uint64_t v;
    ssize_t r = read(chn_fd(chn), &v, sizeof(v));
    (void)r;
}

static void fd_drain(int chn)
{
    uint64_t v;
    while (read(chn_fd(chn), &v, sizeof(v)) > 0) {
    }
}

static void publish_stats(VencChn &c)
{
    sim_stats_update(c.id, c.frames, c.drops, c.unreleased);
}

/* Puts an encoded frame into the stream buffer, or drops it. Called with
 * c.m held. */
static void queue_frame(VencChn &c, std::unique_ptr<StreamFrame> f)
{
    size_t n = f->data.size();
    bool fits = c.queued_bytes + n <= c.buf_size && c.queue.size() < 256;
    bool is_h264 = c.attr.stVeAttr.enType == PT_H264;
    if (is_h264 && c.drop_to_idr && !f->idr)
        fits = false;
    if (!fits) {
        c.drops++;
        if (is_h264)
            c.drop_to_idr = true;
        return;
    }
    if (f->idr)
        c.drop_to_idr = false;
    f->seq = c.seq++;
    c.queued_bytes += n;
    c.queue.push_back(std::move(f));
    c.waiting++;
    c.frames++;
    fd_post(c.id);
}

static void worker_main(std::shared_ptr<VencChn> cp)
{
    VencChn &c = *cp;
    char what[16];
    snprintf(what, sizeof(what), "venc%d", c.id);
    sim_thread_name(what);
    SimH264 *h264 = NULL;
    SimJpeg *jpeg = NULL;
    const int type = c.attr.stVeAttr.enType;
    SimPicture pic;
    /* The board encodes snapshots on JPEG hardware of their own, which
     * never waits for the H.264 encoder: on a busy host the snapshot
     * workers go before it where the host allows (a picture request has a
     * deadline; a video frame has a buffer). */
    if (type != PT_H264 && setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), SNAPSHOT_NICE) != 0) {
        /* not permitted here: the snapshot worker keeps the common priority */
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(c.m);
            /* Timed waits: a tear-down in a signal handler cannot notify. */
            while (!c.has_input && !c.destroyed)
                c.cv.wait_for(lock, std::chrono::milliseconds(100));
            if (c.destroyed)
                break;
            std::swap(pic, c.input);
            c.has_input = false;
            c.encoding = true;
            c.cv.notify_all();
        }
        sim_rgn_composite(c.id, pic);
        if (type != PT_H264) {
            /* For tests: a snapshot encoder this many ms slow, as a busy
             * machine's may be ("sim_venc_encode_ms@CHN"). */
            char slow[48];
            snprintf(slow, sizeof(slow), "sim_venc_encode_ms@%d", c.id);
            if (HI_S32 ms = sim_injected(slow))
                if (ms > 0)
                    usleep((useconds_t)ms * 1000);
        }
        auto f = std::make_unique<StreamFrame>();
        f->pts = pic.pts;
        int r = -1;
        if (type == PT_H264) {
            if (h264 == NULL) {
                const VENC_RC_ATTR_S &rc = c.attr.stRcAttr;
                int gop = 30, fps = 30, kbps = 2048;
                if (rc.enRcMode == VENC_RC_MODE_H264CBR) {
                    gop = (int)rc.stAttrH264Cbr.u32Gop;
                    fps = (int)rc.stAttrH264Cbr.fr32DstFrmRate;
                    kbps = (int)rc.stAttrH264Cbr.u32BitRate;
                } else if (rc.enRcMode == VENC_RC_MODE_H264VBR) {
                    gop = (int)rc.stAttrH264Vbr.u32Gop;
                    fps = (int)rc.stAttrH264Vbr.fr32DstFrmRate;
                    kbps = (int)rc.stAttrH264Vbr.u32MaxBitRate;
                } else if (rc.enRcMode == VENC_RC_MODE_H264FIXQP) {
                    gop = (int)rc.stAttrH264FixQp.u32Gop;
                    fps = (int)rc.stAttrH264FixQp.fr32DstFrmRate;
                }
                h264 = sim_h264_open(c.w, c.h, fps, gop, kbps);
            }
            r = sim_h264_encode(h264, pic, f->data, f->packs, &f->idr);
        } else {
            if (jpeg == NULL) {
                int q = 90;
                if (type == PT_MJPEG && c.attr.stRcAttr.enRcMode == VENC_RC_MODE_MJPEGFIXQP)
                    q = (int)c.attr.stRcAttr.stAttrMjpegeFixQp.u32Qfactor;
                jpeg = sim_jpeg_open(q);
            }
            r = sim_jpeg_encode(jpeg, pic, f->data);
            if (r == 0)
                f->packs.push_back(SimPack{0, (uint32_t)f->data.size(), JPEGE_PACK_PIC});
            f->idr = true;
        }
        std::lock_guard<std::mutex> lock(c.m);
        c.encoding = false;
        if (c.destroyed)
            break;
        if (r != 0 || f->packs.empty())
            continue;
        queue_frame(c, std::move(f));
        publish_stats(c);
    }
    sim_h264_close(h264);
    sim_jpeg_close(jpeg);
}

/* Stops a channel's worker and forgets its frames. */
static void chn_shutdown(std::shared_ptr<VencChn> c)
{
    {
        std::lock_guard<std::mutex> lock(c->m);
        c->destroyed = true;
        c->receiving = false;
        c->queue.clear();
        c->queued_bytes = 0;
        c->waiting = 0;
        c->unreleased = 0;
        c->cv.notify_all();
    }
    if (c->worker.joinable())
        c->worker.join();
    fd_drain(c->id);
    publish_stats(*c);
}

static HI_S32 check_attr(const VENC_CHN_ATTR_S *a, int *w, int *h, size_t *buf)
{
    const VENC_ATTR_S &v = a->stVeAttr;
    switch (v.enType) {
    case PT_H264:
        *w = (int)v.stAttrH264e.u32PicWidth;
        *h = (int)v.stAttrH264e.u32PicHeight;
        *buf = v.stAttrH264e.u32BufSize;
        if (v.stAttrH264e.u32BFrameNum != 0)
            return HI_ERR_VENC_NOT_SUPPORT;
        if (a->stRcAttr.enRcMode != VENC_RC_MODE_H264CBR && a->stRcAttr.enRcMode != VENC_RC_MODE_H264VBR &&
            a->stRcAttr.enRcMode != VENC_RC_MODE_H264FIXQP)
            return HI_ERR_VENC_ILLEGAL_PARAM;
        break;
    case PT_JPEG:
        *w = (int)v.stAttrJpeg.u32PicWidth;
        *h = (int)v.stAttrJpeg.u32PicHeight;
        *buf = v.stAttrJpeg.u32BufSize;
        break;
    case PT_MJPEG:
        *w = (int)v.stAttrMjpeg.u32PicWidth;
        *h = (int)v.stAttrMjpeg.u32PicHeight;
        *buf = v.stAttrMjpeg.u32BufSize;
        break;
    default:
        /* H.265 has no encoder on this host. */
        return HI_ERR_VENC_NOT_SUPPORT;
    }
    if (*w < 16 || *h < 16 || *w > 4096 || *h > 4096 || (*w & 1) || (*h & 1) || *buf == 0)
        return HI_ERR_VENC_ILLEGAL_PARAM;
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VENC_CreateChn(VENC_CHN VeChn, const VENC_CHN_ATTR_S *pstAttr)
{
    if (VeChn < 0 || VeChn >= VENC_MAX_CHN_NUM)
        return HI_ERR_VENC_INVALID_CHNID;
    if (pstAttr == NULL)
        return HI_ERR_VENC_NULL_PTR;
    if (HI_S32 code = sim_fail("HI_MPI_VENC_CreateChn", VeChn))
        return code;
    if (!sim_sys_ready())
        return HI_ERR_VENC_SYS_NOTREADY;
    int w, h;
    size_t buf;
    if (HI_S32 code = check_attr(pstAttr, &w, &h, &buf))
        return code;
    auto c = std::make_shared<VencChn>();
    c->id = VeChn;
    c->attr = *pstAttr;
    c->w = w;
    c->h = h;
    c->buf_size = buf;
    {
        std::lock_guard<std::mutex> lock(g_venc_lock);
        if (g_chn[VeChn])
            return HI_ERR_VENC_EXIST;
        g_chn[VeChn] = c;
    }
    fd_drain(VeChn);
    c->worker = std::thread(worker_main, c);
    publish_stats(*c);
    sim_journal("HI_MPI_VENC_CreateChn", "%d type=%d %dx%d buf=%zu rc=%d", VeChn, pstAttr->stVeAttr.enType,
                w, h, buf, pstAttr->stRcAttr.enRcMode);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VENC_DestroyChn(VENC_CHN VeChn)
{
    if (VeChn < 0 || VeChn >= VENC_MAX_CHN_NUM)
        return HI_ERR_VENC_INVALID_CHNID;
    if (HI_S32 code = sim_fail("HI_MPI_VENC_DestroyChn", VeChn))
        return code;
    std::shared_ptr<VencChn> c;
    {
        std::lock_guard<std::mutex> lock(g_venc_lock);
        c = g_chn[VeChn];
        if (!c)
            return HI_ERR_VENC_UNEXIST;
        {
            std::lock_guard<std::mutex> cl(c->m);
            if (c->receiving)
                return HI_ERR_VENC_NOT_PERM;   /* stop receiving first */
        }
        g_chn[VeChn].reset();
    }
    chn_shutdown(c);
    sim_journal("HI_MPI_VENC_DestroyChn", "%d", VeChn);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VENC_GetChnAttr(VENC_CHN VeChn, VENC_CHN_ATTR_S *pstAttr)
{
    if (pstAttr == NULL)
        return HI_ERR_VENC_NULL_PTR;
    auto c = get_chn(VeChn);
    if (!c)
        return VeChn < 0 || VeChn >= VENC_MAX_CHN_NUM ? HI_ERR_VENC_INVALID_CHNID : HI_ERR_VENC_UNEXIST;
    *pstAttr = c->attr;
    return HI_SUCCESS;
}

static HI_S32 start_recv(VENC_CHN VeChn, int count, const char *call)
{
    if (VeChn < 0 || VeChn >= VENC_MAX_CHN_NUM)
        return HI_ERR_VENC_INVALID_CHNID;
    if (HI_S32 code = sim_fail(call, VeChn))
        return code;
    if (!sim_sys_ready())
        return HI_ERR_VENC_SYS_NOTREADY;
    auto c = get_chn(VeChn);
    if (!c)
        return HI_ERR_VENC_UNEXIST;
    std::lock_guard<std::mutex> lock(c->m);
    if (count < 0) {
        c->receiving = true;
        c->recv_left = -1;
    } else {
        /* A channel that receives every picture cannot be limited. */
        if (c->receiving && c->recv_left < 0)
            return HI_ERR_VENC_NOT_PERM;
        c->receiving = true;
        c->recv_left = count;
    }
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VENC_StartRecvPic(VENC_CHN VeChn)
{
    HI_S32 r = start_recv(VeChn, -1, "HI_MPI_VENC_StartRecvPic");
    if (r == HI_SUCCESS)
        sim_journal("HI_MPI_VENC_StartRecvPic", "%d", VeChn);
    return r;
}

HI_S32 HI_MPI_VENC_StartRecvPicEx(VENC_CHN VeChn, const VENC_RECV_PIC_PARAM_S *pstRecvParam)
{
    if (pstRecvParam == NULL)
        return HI_ERR_VENC_NULL_PTR;
    if (pstRecvParam->s32RecvPicNum <= 0)
        return HI_ERR_VENC_ILLEGAL_PARAM;
    /* Per request, not journaled (photos and index pictures are frequent). */
    return start_recv(VeChn, pstRecvParam->s32RecvPicNum, "HI_MPI_VENC_StartRecvPicEx");
}

HI_S32 HI_MPI_VENC_StopRecvPic(VENC_CHN VeChn)
{
    if (VeChn < 0 || VeChn >= VENC_MAX_CHN_NUM)
        return HI_ERR_VENC_INVALID_CHNID;
    if (HI_S32 code = sim_fail("HI_MPI_VENC_StopRecvPic", VeChn))
        return code;
    auto c = get_chn(VeChn);
    if (!c)
        return HI_ERR_VENC_UNEXIST;
    {
        std::lock_guard<std::mutex> lock(c->m);
        c->receiving = false;
        c->recv_left = 0;
    }
    sim_journal("HI_MPI_VENC_StopRecvPic", "%d", VeChn);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VENC_GetFd(VENC_CHN VeChn)
{
    if (VeChn < 0 || VeChn >= VENC_MAX_CHN_NUM)
        return HI_ERR_VENC_INVALID_CHNID;
    if (HI_S32 code = sim_fail("HI_MPI_VENC_GetFd", VeChn))
        return code;
    int fd = chn_fd(VeChn);
    return fd >= 0 ? fd : HI_ERR_VENC_NOMEM;
}

/* The oldest frame not yet taken, or NULL. Called with c.m held. */
static StreamFrame *next_waiting(VencChn &c)
{
    for (auto &f : c.queue)
        if (!f->taken)
            return f.get();
    return NULL;
}

HI_S32 HI_MPI_VENC_Query(VENC_CHN VeChn, VENC_CHN_STAT_S *pstStat)
{
    if (pstStat == NULL)
        return HI_ERR_VENC_NULL_PTR;
    if (HI_S32 code = sim_fail("HI_MPI_VENC_Query", VeChn))
        return code;
    if (!sim_sys_ready())
        return HI_ERR_VENC_SYS_NOTREADY;
    auto c = get_chn(VeChn);
    if (!c)
        return VeChn < 0 || VeChn >= VENC_MAX_CHN_NUM ? HI_ERR_VENC_INVALID_CHNID : HI_ERR_VENC_UNEXIST;
    std::lock_guard<std::mutex> lock(c->m);
    memset(pstStat, 0, sizeof(*pstStat));
    StreamFrame *f = next_waiting(*c);
    pstStat->u32CurPacks = f ? (HI_U32)f->packs.size() : 0;
    pstStat->u32LeftStreamFrames = c->waiting;
    size_t bytes = 0;
    for (auto &q : c->queue)
        if (!q->taken)
            bytes += q->data.size();
    pstStat->u32LeftStreamBytes = (HI_U32)bytes;
    /* pictures not yet a stream: the one waiting and the one being encoded */
    pstStat->u32LeftPics = (c->has_input ? 1 : 0) + (c->encoding ? 1 : 0);
    pstStat->u32LeftRecvPics = c->recv_left > 0 ? (HI_U32)c->recv_left : 0;
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VENC_GetStream(VENC_CHN VeChn, VENC_STREAM_S *pstStream, HI_S32 s32MilliSec)
{
    if (pstStream == NULL || pstStream->pstPack == NULL)
        return HI_ERR_VENC_NULL_PTR;
    if (HI_S32 code = sim_fail("HI_MPI_VENC_GetStream", VeChn))
        return code;
    if (s32MilliSec < -1)
        return HI_ERR_VENC_ILLEGAL_PARAM;
    auto c = get_chn(VeChn);
    if (!c)
        return VeChn < 0 || VeChn >= VENC_MAX_CHN_NUM ? HI_ERR_VENC_INVALID_CHNID : HI_ERR_VENC_UNEXIST;
    int fd = chn_fd(VeChn);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s32MilliSec < 0 ? 0 : s32MilliSec);
    for (;;) {
        if (!sim_sys_ready())
            return HI_ERR_VENC_SYS_NOTREADY;
        {
            std::lock_guard<std::mutex> lock(c->m);
            if (c->destroyed)
                return HI_ERR_VENC_UNEXIST;
            StreamFrame *f = next_waiting(*c);
            if (f != NULL) {
                if (pstStream->u32PackCount < f->packs.size())
                    return HI_ERR_VENC_ILLEGAL_PARAM;
                for (size_t i = 0; i < f->packs.size(); i++) {
                    VENC_PACK_S &p = pstStream->pstPack[i];
                    const SimPack &s = f->packs[i];
                    memset(&p, 0, sizeof(p));
                    p.pu8Addr = f->data.data() + s.offset;
                    p.u32PhyAddr = 0;
                    p.u32Len = s.len;
                    p.u32Offset = 0;
                    p.u64PTS = f->pts;
                    p.bFrameEnd = (i + 1 == f->packs.size());
                    p.DataType.enH264EType = s.type;
                }
                pstStream->u32PackCount = (HI_U32)f->packs.size();
                pstStream->u32Seq = f->seq;
                /* One layer only: an IDR, or a P frame the next one refers to. */
                bool idr = false;
                for (const SimPack &s : f->packs)
                    idr = idr || s.type == 5;
                pstStream->stH264Info.enRefType = idr ? 0 : 2;
                f->taken = true;
                c->waiting--;
                c->unreleased++;
                fd_take(VeChn);
                publish_stats(*c);
                return HI_SUCCESS;
            }
        }
        int wait_ms = 100;
        if (s32MilliSec >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return HI_ERR_VENC_BUF_EMPTY;
            wait_ms = (int)std::min<long long>(left, 100);
        }
        if (sim_wait_fd(fd, wait_ms) < 0)
            return HI_ERR_VENC_SYS_NOTREADY;
    }
}

HI_S32 HI_MPI_VENC_ReleaseStream(VENC_CHN VeChn, VENC_STREAM_S *pstStream)
{
    if (pstStream == NULL || pstStream->pstPack == NULL)
        return HI_ERR_VENC_NULL_PTR;
    if (HI_S32 code = sim_fail("HI_MPI_VENC_ReleaseStream", VeChn))
        return code;
    auto c = get_chn(VeChn);
    if (!c)
        return VeChn < 0 || VeChn >= VENC_MAX_CHN_NUM ? HI_ERR_VENC_INVALID_CHNID : HI_ERR_VENC_UNEXIST;
    std::lock_guard<std::mutex> lock(c->m);
    for (auto it = c->queue.begin(); it != c->queue.end(); ++it) {
        StreamFrame &f = **it;
        if (f.taken && f.seq == pstStream->u32Seq && pstStream->u32PackCount == f.packs.size() &&
            pstStream->u32PackCount > 0 && pstStream->pstPack[0].pu8Addr == f.data.data() + f.packs[0].offset) {
            c->queued_bytes -= f.data.size();
            c->unreleased--;
            c->queue.erase(it);
            publish_stats(*c);
            return HI_SUCCESS;
        }
    }
    return HI_ERR_VENC_ILLEGAL_PARAM;
}

/* ---- hand-over from the processing channels ------------------------ */

bool sim_venc_wants(int chn)
{
    auto c = get_chn(chn);
    if (!c)
        return false;
    std::lock_guard<std::mutex> lock(c->m);
    return c->receiving && c->recv_left != 0 && !c->destroyed;
}

bool sim_venc_requested(int chn)
{
    auto c = get_chn(chn);
    if (!c)
        return false;
    std::lock_guard<std::mutex> lock(c->m);
    return c->receiving && c->recv_left > 0 && !c->destroyed;
}

void sim_venc_submit(int chn, const SimPicture &pic)
{
    auto c = get_chn(chn);
    if (!c)
        return;
    std::unique_lock<std::mutex> lock(c->m);
    /* Back-pressure: wait while the worker still holds the last picture. */
    while (c->has_input && !c->destroyed && !sim_torn_down())
        c->cv.wait_for(lock, std::chrono::milliseconds(50));
    if (c->destroyed || sim_torn_down() || !c->receiving || c->recv_left == 0)
        return;
    if (pic.w != c->w || pic.h != c->h) {
        /* A processing channel of another size than the encoder's: the
         * board refuses such a picture; count it as lost. */
        c->drops++;
        publish_stats(*c);
        return;
    }
    c->input.w = pic.w;
    c->input.h = pic.h;
    c->input.pts = pic.pts;
    c->input.seq = pic.seq;
    c->input.data = pic.data;
    c->has_input = true;
    if (c->recv_left > 0)
        c->recv_left--;
    c->cv.notify_all();
}

void sim_venc_reset(void)
{
    for (int i = 0; i < VENC_MAX_CHN_NUM; i++) {
        std::shared_ptr<VencChn> c;
        {
            std::lock_guard<std::mutex> lock(g_venc_lock);
            c.swap(g_chn[i]);
        }
        if (c)
            chn_shutdown(c);
    }
}
