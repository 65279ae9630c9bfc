/* The MP4 file of a writer: opening it with its H.264 and AAC tracks,
 * writing NAL units and AAC frames as samples, and at the end closing it
 * under its final name "B_NNN.MP4" (with the segment preview renamed to
 * "B_NNN.jpg"), NNN being the seconds of video in the file.
 *
 * Every sample takes its track's fixed duration (1/30 s of video, 1024
 * audio samples), so media time follows the sample count whatever the
 * frames' time stamps say. Each sample written (and each parameter set
 * added) is recorded in the writer's side index, when it has one. A file
 * that could not get its movie box keeps its name and side index. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "core/cdr_mp4_recover.h"
#include "core/cdr_safe_file.h"
#include "core/cdr_mp4_writer.h"

/* ISO/IEC 14496-3 sampling frequency index; 0 for a rate not in the table
 * (as the recorder always has, 16000 Hz gives 8). */
static int aac_freq_index(int rate)
{
    static const int rates[] = {88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    for (size_t i = 0; i < sizeof(rates) / sizeof(rates[0]); i++)
        if (rates[i] == rate)
            return (int)i + 1;
    return 0;
}

/* A file that could not get its tracks is closed and removed: a failed
 * creation leaves nothing behind. */
static int open_failed(cdr_mp4_writer_t *ctx)
{
    MP4Close(ctx->hmp4, 0);
    ctx->hmp4 = MP4_INVALID_FILE_HANDLE;
    ctx->video_track = 0;
    ctx->audio_track = 0;
    cdr_safe_unlink(ctx->path);
    return -1;
}

int cdr_mp4_writer_open(cdr_mp4_writer_t *ctx)
{
    ctx->hmp4 = MP4_INVALID_FILE_HANDLE;
    ctx->video_track = 0;
    ctx->audio_track = 0;
    /* the sample duration is timescale / fps */
    if (ctx->fps <= 0 || ctx->timescale <= 0) {
        printf("[%s]-%d: %s: frame rate %d, time scale %d refused\n", "cdr_mp4_writer_open", __LINE__, ctx->path,
               ctx->fps, ctx->timescale);
        return -1;
    }

    ctx->hmp4 = MP4Create(ctx->path, 0);
    if (ctx->hmp4 == MP4_INVALID_FILE_HANDLE) {
        printf("open file fialed.\n");
        return -1;
    }
    MP4SetTimeScale(ctx->hmp4, (uint32_t)ctx->timescale);

    int spslen = ctx->spslen < 0 ? 0 : (ctx->spslen > CDR_MP4_PARAM_SET_LEN ? CDR_MP4_PARAM_SET_LEN : ctx->spslen);
    int ppslen = ctx->ppslen < 0 ? 0 : (ctx->ppslen > CDR_MP4_PARAM_SET_LEN ? CDR_MP4_PARAM_SET_LEN : ctx->ppslen);
    /* profile, compatibility and level come from the SPS (bytes 1 to 3) */
    uint8_t profile = spslen > 3 ? ctx->sps[1] : 0;
    uint8_t compat = spslen > 3 ? ctx->sps[2] : 0;
    uint8_t level = spslen > 3 ? ctx->sps[3] : 0;
    /* length field size - 1 = 3: 4-byte NAL lengths, the size of the start
     * code each NAL unit arrives with */
    ctx->video_track = MP4AddH264VideoTrack(ctx->hmp4, (uint32_t)ctx->timescale,
                                            (MP4Duration)(ctx->timescale / ctx->fps), ctx->width,
                                            ctx->height, profile, compat, level, 3);
    if (ctx->video_track == MP4_INVALID_TRACK_ID)
        return open_failed(ctx);
    MP4SetVideoProfileLevel(ctx->hmp4, 0x7F);
    if (spslen > 0)
        MP4AddH264SequenceParameterSet(ctx->hmp4, ctx->video_track, ctx->sps, (uint16_t)spslen);
    if (ppslen > 0)
        MP4AddH264PictureParameterSet(ctx->hmp4, ctx->video_track, ctx->pps, (uint16_t)ppslen);

    if (ctx->audio) {
        ctx->audio_track = MP4AddAudioTrack(ctx->hmp4, (uint32_t)ctx->sample_rate,
                                            (MP4Duration)ctx->samples_per_frame, MP4_MPEG4_AUDIO_TYPE);
        if (ctx->audio_track == MP4_INVALID_TRACK_ID) {
            printf("add audio track failed.\n");
            return open_failed(ctx);
        }
        MP4SetAudioProfileLevel(ctx->hmp4, 2);
        /* AudioSpecificConfig: AAC LC (5 bits), frequency index (4 bits),
         * channels (4 bits), three zero bits; 16000 Hz stereo: 14 10 */
        int fi = aac_freq_index(ctx->sample_rate);
        uint8_t asc[2];
        asc[0] = (uint8_t)((2 << 3) | (fi >> 1));
        asc[1] = (uint8_t)(((fi & 1) << 7) | ((ctx->channels & 0x0F) << 3));
        MP4SetTrackESConfiguration(ctx->hmp4, ctx->audio_track, asc, sizeof(asc));
    }
    return 0;
}

int _Mp4VEncode(cdr_mp4_writer_t *ctx, uint8_t *data, int len, int nal_type)
{
    if (ctx->video_track == MP4_INVALID_TRACK_ID) {
        printf("-%d--add video track failed.\n", 327);
        return -1;
    }
    /* a start code alone (or less) has no NAL unit to write */
    if (!data || len <= 4) {
        printf("[%s]-%d: NAL unit of %d bytes refused\n", __FUNCTION__, __LINE__, len);
        return -1;
    }
    int size = len - 4;
    if (nal_type == CDR_H264_NALU_SPS || nal_type == CDR_H264_NALU_PPS) {
        if (size > 0xFFFF)
            return -1;
        if (nal_type == CDR_H264_NALU_SPS)
            MP4AddH264SequenceParameterSet(ctx->hmp4, ctx->video_track, data + 4, (uint16_t)size);
        else
            MP4AddH264PictureParameterSet(ctx->hmp4, ctx->video_track, data + 4, (uint16_t)size);
        cdr_mp4_side_set(ctx, nal_type, data + 4, (uint32_t)size);
        return 0;
    }
    if (nal_type != CDR_H264_NALU_PSLICE && nal_type != CDR_H264_NALU_ISLICE)
        return 0;

    data[0] = (uint8_t)(size >> 24);
    data[1] = (uint8_t)(size >> 16);
    data[2] = (uint8_t)(size >> 8);
    data[3] = (uint8_t)size;
    if (!MP4WriteSample(ctx->hmp4, ctx->video_track, data, (uint32_t)len, MP4_INVALID_DURATION, 0,
                        nal_type == CDR_H264_NALU_ISLICE)) {
        if (nal_type == CDR_H264_NALU_PSLICE)
            printf("%s MP4WriteSample CDR_H264_NALU_PSLICE error\n", "_Mp4VEncode");
        else
            printf("%s MP4WriteSample CDR_H264_NALU_ISLICE error\n", "_Mp4VEncode");
        return -1;
    }
    cdr_mp4_side_sample(ctx, CDR_MP4_FRAME_VIDEO, nal_type == CDR_H264_NALU_ISLICE, (uint32_t)len);
    return 0;
}

int cdr_mp4_write_audio(cdr_mp4_writer_t *ctx, const uint8_t *data, int len)
{
    if (ctx->video_track == MP4_INVALID_TRACK_ID && !ctx->audio)
        return -1;
    if (!data || len <= 0)
        return -1;
    if (!MP4WriteSample(ctx->hmp4, ctx->audio_track, data, (uint32_t)len, MP4_INVALID_DURATION, 0, true)) {
        printf("%s MP4WriteSample audio error\n", "cdr_mp4_write_audio");
        return -1;
    }
    cdr_mp4_side_sample(ctx, CDR_MP4_FRAME_AUDIO, 1, (uint32_t)len);
    return 0;
}

int sync_frame_to_mp4(cdr_mp4_writer_t *ctx, cdr_mp4_frame_t *frame)
{
    if (!frame) {
        printf("%s  pFrame is null\n", "sync_frame_to_mp4");
        return -1;
    }
    if (!ctx)
        return -1;
    if (frame->kind == CDR_MP4_FRAME_VIDEO)
        return _Mp4VEncode(ctx, frame->data, frame->len, frame->nal_type);
    if (frame->kind == CDR_MP4_FRAME_AUDIO)
        return cdr_mp4_write_audio(ctx, frame->data, frame->len);
    return -1;
}

/* Video samples in the file: those of its (last) "vide" track. */
static uint32_t video_samples(MP4FileHandle h)
{
    uint32_t n = 0, tracks = MP4GetNumberOfTracks(h);
    for (uint32_t i = 0; i < tracks; i++) {
        MP4TrackId id = MP4FindTrackId(h, (uint16_t)i);
        const char *type = MP4GetTrackType(h, id);
        if (type && strcasecmp(type, MP4_VIDEO_TRACK_TYPE) == 0)
            n = MP4GetTrackNumberOfSamples(h, id);
    }
    return n;
}

static bool rename_logged(const char *from, const char *to)
{
    if (cdr_safe_rename(from, to) == 0)
        return true;
    printf("[%s]-%d: rename %s to %s failed: %s\n", "cdr_mp4_writer_finalize", __LINE__, from, to,
           strerror(errno));
    return false;
}

void cdr_mp4_writer_finalize(cdr_mp4_writer_t *ctx)
{
    if (ctx->hmp4 == MP4_INVALID_FILE_HANDLE)
        return;
    uint32_t n = video_samples(ctx->hmp4);
    bool finished = MP4CloseChecked(ctx->hmp4, 0);
    ctx->hmp4 = MP4_INVALID_FILE_HANDLE;
    if (!finished) {
        /* no movie box (the card full, or gone): the file keeps its name
         * and its side index, and the next start recovers it */
        cdr_mp4_side_flush(ctx, 1);
        ctx->unfinished = 1;
        printf("[%s]-%d: %s: not finished, left with its side index for the next start\n",
               "cdr_mp4_writer_finalize", __LINE__, ctx->path);
        return;
    }
    /* the file has its movie box: the side index is no longer needed */
    cdr_mp4_side_remove(ctx);

    /* B: the path up to the first dot of the file name (a dot in a folder
     * name must not cut it) */
    const char *slash = strrchr(ctx->path, '/');
    const char *name = slash ? slash + 1 : ctx->path;
    const char *dot = strchr(name, '.');
    int base_len = dot ? (int)(dot - ctx->path) : (int)strlen(ctx->path);
    int secs = ctx->fps > 0 ? (int)(n / (uint32_t)ctx->fps) : 0;

    char pre[CDR_MP4_PATH_LEN + 8], jpg[CDR_MP4_PATH_LEN], mp4[CDR_MP4_PATH_LEN];
    int np = snprintf(pre, sizeof(pre), "%s_pre", ctx->path);
    int nj = snprintf(jpg, sizeof(jpg), "%.*s_%03d.jpg", base_len, ctx->path, secs);
    int nm = snprintf(mp4, sizeof(mp4), "%.*s_%03d.MP4", base_len, ctx->path, secs);
    if (np > 0 && (size_t)np < sizeof(pre) && nj > 0 && (size_t)nj < sizeof(jpg) && access(pre, F_OK) == 0)
        rename_logged(pre, jpg);
    /* a file that can't be renamed keeps its name, and the owner hears of
     * it under that name */
    if (nm > 0 && (size_t)nm < sizeof(mp4) && rename_logged(ctx->path, mp4))
        snprintf(ctx->path, sizeof(ctx->path), "%s", mp4);
    sync();
}
