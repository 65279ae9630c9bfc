/* One picture from a JPEG encoder channel into a file (cdr_save_jpg).
 *
 * The JPEG channels (2: 1920x1080 photos; 3: 176x120 previews, index
 * pictures, segment previews and photo-with-video pictures) encode nothing
 * until a picture is requested. Each call requests exactly one, waits up to
 * 2 s for it, writes it and stops the channel again. Callers come from many
 * threads (photo requesters, the index-picture thread, the record thread),
 * so every call holds its channel's lock from the request to the stop: two
 * overlapping requests would hand one caller the other's picture.
 *
 * A request that fails after the channel was armed stops the channel and
 * throws away whatever it still delivers, so that the next caller never
 * gets an old picture under a new name. A picture that the encoder was
 * already working on when the channel stopped can land after that, so the
 * next request on such a channel throws away what is queued before it asks
 * for its own picture. A picture the card did not take whole is removed, so
 * no file cut short stays under a picture's name. */
#include "core/cdr_photo.h"
#include "core/cdr_safe_file.h"

#include "common/sample_comm_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#define JPEG_WAIT_MS 2000
/* Pictures a stopped channel can still hold: one queued, one in the encoder. */
#define JPEG_DRAIN_MAX 4

/* One lock per encoder channel, held for a whole cdr_save_jpg, and what
 * it guards: the channel's last request ended without its picture taken, so
 * a late one may still be queued. */
static std::mutex g_jpeg_chn_lock[VENC_MAX_CHN_NUM];
static bool g_jpeg_chn_stale[VENC_MAX_CHN_NUM];

/* Takes and releases every picture the stopped channel still holds: those
 * queued, and those still in the encoder, waited for up to JPEG_WAIT_MS (a
 * busy machine's encoder may finish a late picture after a request gave
 * up on it). True when the channel holds none. Called with the channel's
 * lock held. */
static bool jpeg_drain(int chn)
{
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += JPEG_WAIT_MS / 1000;
    for (int i = 0; i < JPEG_DRAIN_MAX;) {
        VENC_CHN_STAT_S stat;
        if (HI_MPI_VENC_Query(chn, &stat) != HI_SUCCESS)
            return false;
        if (stat.u32CurPacks == 0) {
            if (stat.u32LeftPics == 0)
                return true;
            /* a picture still in the encoder: its stream comes */
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec))
                return false;
            usleep(20 * 1000);
            continue;
        }
        i++;
        VENC_PACK_S *packs = (VENC_PACK_S *)calloc(stat.u32CurPacks, sizeof(VENC_PACK_S));
        if (packs == NULL)
            return false;
        VENC_STREAM_S stream;
        memset(&stream, 0, sizeof(stream));
        stream.pstPack = packs;
        stream.u32PackCount = stat.u32CurPacks;
        HI_S32 s32Ret = HI_MPI_VENC_GetStream(chn, &stream, 0);
        if (s32Ret == HI_SUCCESS) {
            SAMPLE_PRT("chn %d: dropped a stale picture\n", chn);
            s32Ret = HI_MPI_VENC_ReleaseStream(chn, &stream);
        }
        free(packs);
        if (s32Ret != HI_SUCCESS)
            return false;
    }
    return false;
}

/* Ends a request that failed after the channel was armed: stop it and
 * throw away what it delivered. Called with the channel's lock held. */
static void jpeg_abort(int chn)
{
    HI_S32 s32Ret = HI_MPI_VENC_StopRecvPic(chn);
    if (s32Ret != HI_SUCCESS)
        SAMPLE_PRT("HI_MPI_VENC_StopRecvPic failed with %#x!\n", s32Ret);
    g_jpeg_chn_stale[chn] = !jpeg_drain(chn);
}

/* Waits for the descriptor to become readable within JPEG_WAIT_MS; a
 * signal (the push timer's SIGALRM) does not cut the wait short.
 * select's result: > 0 ready, 0 time-out, < 0 error. */
static int jpeg_wait(int fd, fd_set *read_fds)
{
    struct timespec now, end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += JPEG_WAIT_MS / 1000;
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        long left_us = (end.tv_sec - now.tv_sec) * 1000000L + (end.tv_nsec - now.tv_nsec) / 1000;
        if (left_us < 0)
            left_us = 0;
        struct timeval tv = {left_us / 1000000L, left_us % 1000000L};
        FD_ZERO(read_fds);
        FD_SET(fd, read_fds);
        int r = select(fd + 1, read_fds, NULL, NULL, &tv);
        if (r < 0 && errno == EINTR && left_us > 0)
            continue;
        return r;
    }
}

int save_stream_to_jepg(const VENC_STREAM_S *pstStream, const char *path)
{
    /* made afresh: a link at the name is replaced, never written through */
    int fd = cdr_safe_create(path, O_WRONLY, 0644);
    FILE *fp = fd >= 0 ? fdopen(fd, "wb") : NULL;
    if (fp == NULL) {
        if (fd >= 0)
            close(fd);
        SAMPLE_PRT("open file err\n");
        return -1;
    }
    int ret = 0;
    for (HI_U32 i = 0; i < pstStream->u32PackCount; i++) {
        const VENC_PACK_S *pack = &pstStream->pstPack[i];
        size_t len = pack->u32Len - pack->u32Offset;
        if (fwrite(pack->pu8Addr + pack->u32Offset, 1, len, fp) != len || fflush(fp) != 0)
            ret = -1;
    }
    /* A full card shows here: a cut picture is no success. */
    if (fclose(fp) != 0)
        ret = -1;
    if (ret != 0) {
        /* a picture cut short is no picture: nothing of it stays */
        SAMPLE_PRT("write %s err\n", path);
        cdr_safe_unlink(path);
    }
    return ret;
}

int cdr_save_jpg(int chn, const char *path)
{
    if (path == NULL || chn < 0 || chn >= VENC_MAX_CHN_NUM) {
        SAMPLE_PRT("bad channel %d or path\n", chn);
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_jpeg_chn_lock[chn]);
    if (g_jpeg_chn_stale[chn]) {
        /* a late picture of an earlier request is no picture of this one;
         * one still in the encoder after the wait is looked for again */
        HI_MPI_VENC_StopRecvPic(chn);
        g_jpeg_chn_stale[chn] = !jpeg_drain(chn);
    }

    VENC_RECV_PIC_PARAM_S stRecvParam;
    stRecvParam.s32RecvPicNum = 1;
    HI_S32 s32Ret = HI_MPI_VENC_StartRecvPicEx(chn, &stRecvParam);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_VENC_StartRecvPic faild with%#x!\n", s32Ret);
        return -1;
    }

    HI_S32 s32VencFd = HI_MPI_VENC_GetFd(chn);
    if (s32VencFd < 0) {
        SAMPLE_PRT("HI_MPI_VENC_GetFd faild with%#x!\n", s32VencFd);
        jpeg_abort(chn);
        return -1;
    }

    fd_set read_fds;
    int r = jpeg_wait(s32VencFd, &read_fds);
    if (r < 0) {
        SAMPLE_PRT("snap select failed!\n");
        jpeg_abort(chn);
        return -1;
    }
    if (r == 0) {
        SAMPLE_PRT("snap time out!\n");
        jpeg_abort(chn);
        return -1;
    }

    if (FD_ISSET(s32VencFd, &read_fds)) {
        VENC_CHN_STAT_S stStat;
        s32Ret = HI_MPI_VENC_Query(chn, &stStat);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("HI_MPI_VENC_Query failed with %#x!\n", s32Ret);
            jpeg_abort(chn);
            return -1;
        }
        if (stStat.u32CurPacks == 0) {
            SAMPLE_PRT("NOTE: Current  frame is NULL!\n");
            /* The channel stays armed: its picture may come later. */
            g_jpeg_chn_stale[chn] = true;
            return 0;
        }

        VENC_STREAM_S stStream;
        memset(&stStream, 0, sizeof(stStream));
        stStream.pstPack = (VENC_PACK_S *)calloc(stStat.u32CurPacks, sizeof(VENC_PACK_S));
        if (stStream.pstPack == NULL) {
            SAMPLE_PRT("malloc memory failed!\n");
            jpeg_abort(chn);
            return -1;
        }
        stStream.u32PackCount = stStat.u32CurPacks;

        s32Ret = HI_MPI_VENC_GetStream(chn, &stStream, -1);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("HI_MPI_VENC_GetStream failed with %#x!\n", s32Ret);
            free(stStream.pstPack);
            jpeg_abort(chn);
            return -1;
        }

        /* The stream goes back and the channel stops even when the file
         * cannot be written: the channel must not stay armed and full. */
        int saved = save_stream_to_jepg(&stStream, path);

        s32Ret = HI_MPI_VENC_ReleaseStream(chn, &stStream);
        free(stStream.pstPack);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("HI_MPI_VENC_ReleaseStream failed with %#x!\n", s32Ret);
            jpeg_abort(chn);
            return -1;
        }
        if (saved != 0) {
            jpeg_abort(chn);
            return -1;
        }
    }

    s32Ret = HI_MPI_VENC_StopRecvPic(chn);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_VENC_StopRecvPic failed with %#x!\n", s32Ret);
        return -1;
    }
    return 0;
}

int cdr_photo_preview_path(const char *photo_path, char *out, size_t size)
{
    if (photo_path == NULL || out == NULL || size == 0)
        return -1;
    char base[CDR_PHOTO_NAME_LEN];
    snprintf(base, sizeof(base), "%s", photo_path);
    char *dot = strchr(base, '.');
    if (dot != NULL)
        *dot = '\0';
    int n = snprintf(out, size, "%s_pre.jpg", base);
    return n > 0 && (size_t)n < size ? 0 : -1;
}

int cdr_save_preview_jpg(const char *photo_path)
{
    char pre[CDR_PHOTO_NAME_LEN + 8];
    if (cdr_photo_preview_path(photo_path, pre, sizeof(pre)) != 0)
        return -1;
    return cdr_save_jpg(CDR_PHOTO_QCIF_CHN, pre);
}
