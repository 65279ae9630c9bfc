/* Reading MP4 files: MP4Read takes the tracks and the sample tables from
 * the movie box through libavformat's mov demuxer (its index, without
 * probing the streams by decoding), and MP4ReadSample reads the raw bytes
 * of a sample at its index position. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "compat/mp4v2/mp4v2_file.h"

namespace mp4v2_compat {

static void set_type(track_t *t, enum AVMediaType kind)
{
    const char *type;
    switch (kind) {
    case AVMEDIA_TYPE_VIDEO: type = MP4_VIDEO_TRACK_TYPE; break;
    case AVMEDIA_TYPE_AUDIO: type = MP4_AUDIO_TRACK_TYPE; break;
    case AVMEDIA_TYPE_SUBTITLE: type = "sbtl"; break;
    default: type = "data"; break;
    }
    memcpy(t->type, type, 5);
}

/* The sample table from the demuxer's index: with edit lists ignored the
 * index holds one entry per sample in decoding order. */
static void take_samples(AVStream *st, track_t *t)
{
    int n = avformat_index_get_entries_count(st);
    t->samples.reserve(n > 0 ? n : 0);
    for (int i = 0; i < n; i++) {
        const AVIndexEntry *e = avformat_index_get_entry(st, i);
        sample_t s;
        /* A damaged file can give a negative size or position: such a
         * sample is kept in its place (ids stay right) but never read,
         * rather than read as a 4 GB one. */
        s.broken = e->size < 0 || e->pos < 0;
        s.pos = s.broken ? 0 : (uint64_t)e->pos;
        s.size = s.broken ? 0 : (uint32_t)e->size;
        s.sync = (e->flags & AVINDEX_KEYFRAME) ? 1 : 0;
        s.dts = (uint64_t)e->timestamp;
        s.duration = 0;
        t->samples.push_back(s);
    }
    for (size_t i = 0; i + 1 < t->samples.size(); i++)
        t->samples[i].duration = t->samples[i + 1].dts - t->samples[i].dts;
    if (st->duration != AV_NOPTS_VALUE && st->duration >= 0)
        t->duration = (uint64_t)st->duration;
    if (!t->samples.empty()) {
        sample_t &last = t->samples.back();
        if (t->duration > last.dts)
            last.duration = t->duration - last.dts;
        else if (t->samples.size() > 1)
            last.duration = t->samples[t->samples.size() - 2].duration;
        if (t->duration < last.dts + last.duration)
            t->duration = last.dts + last.duration;
    }
}

static void take_track(AVStream *st, track_t *t)
{
    const AVCodecParameters *par = st->codecpar;
    t->id = (MP4TrackId)st->id;
    set_type(t, par->codec_type);
    /* the demuxer gives each stream the time base 1/(track time scale) */
    t->timescale = st->time_base.num == 1 ? (uint32_t)st->time_base.den
                                          : (uint32_t)(st->time_base.den / st->time_base.num);
    if (par->codec_id == AV_CODEC_ID_H264) {
        t->h264 = true;
        t->width = (uint16_t)par->width;
        t->height = (uint16_t)par->height;
        if (parse_avcc(par->extradata, par->extradata_size, &t->sps, &t->pps)) {
            t->profile = par->extradata[1];
            t->compat = par->extradata[2];
            t->level = par->extradata[3];
            t->len_size_minus_one = par->extradata[4] & 3;
        }
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (par->codec_id == AV_CODEC_ID_AAC)
            t->audio_type = MP4_MPEG4_AUDIO_TYPE;
        if (par->extradata && par->extradata_size > 0)
            t->es_config.assign(par->extradata, par->extradata + par->extradata_size);
    }
    take_samples(st, t);
}

void free_read_side(file_t *f)
{
    if (f->fd >= 0)
        close(f->fd);
    f->fd = -1;
}

} // namespace mp4v2_compat

using namespace mp4v2_compat;

MP4FileHandle MP4Read(const char *fileName)
{
    if (!fileName)
        return MP4_INVALID_FILE_HANDLE;
    AVFormatContext *ic = nullptr;
    AVDictionary *opts = nullptr;
    /* one index entry per sample, in file order, whatever edit lists say */
    av_dict_set(&opts, "ignore_editlist", "1", 0);
    av_dict_set(&opts, "ignore_chapters", "1", 0);
    /* a name is a local file, never an FFmpeg protocol */
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    std::string url = std::string("file:") + fileName;
    int r = avformat_open_input(&ic, url.c_str(), av_find_input_format("mov"), &opts);
    av_dict_free(&opts);
    if (r < 0) {
        log_msg(MP4_LOG_ERROR, "MP4Read: %s: %s\n", fileName, av_error_text(r).c_str());
        return MP4_INVALID_FILE_HANDLE;
    }
    file_t *f = new (std::nothrow) file_t;
    if (!f) {
        avformat_close_input(&ic);
        return MP4_INVALID_FILE_HANDLE;
    }
    f->path = fileName;
    f->tracks.resize(ic->nb_streams);
    for (unsigned i = 0; i < ic->nb_streams; i++)
        take_track(ic->streams[i], &f->tracks[i]);
    avformat_close_input(&ic);

    f->fd = open(fileName, O_RDONLY | O_CLOEXEC);
    if (f->fd < 0) {
        log_msg(MP4_LOG_ERROR, "MP4Read: %s: %s\n", fileName, strerror(errno));
        delete f;
        return MP4_INVALID_FILE_HANDLE;
    }
    return f;
}

bool MP4ReadSample(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId, uint8_t **ppBytes,
                   uint32_t *pNumBytes, MP4Timestamp *pStartTime, MP4Duration *pDuration,
                   MP4Duration *pRenderingOffset, bool *pIsSyncSample)
{
    file_t *f = to_file(hFile);
    track_t *t = find_track(f, trackId);
    if (!t || !ppBytes || !pNumBytes || sampleId < 1 || sampleId > t->samples.size())
        return false;
    const sample_t &s = t->samples[sampleId - 1];
    if (s.broken) {
        log_msg(MP4_LOG_ERROR, "MP4ReadSample: %s: sample %u of track %u has a negative size or position\n",
                f->path.c_str(), sampleId, trackId);
        return false;
    }

    if (f->writing) {
        /* a file still being written: its samples are on disk once the
         * muxer's buffer is flushed */
        if (f->oc && f->oc->pb)
            avio_flush(f->oc->pb);
        if (f->fd < 0)
            f->fd = open(f->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (f->fd < 0)
            return false;
    }

    uint8_t *buf = *ppBytes;
    bool allocated = false;
    if (!buf) {
        buf = (uint8_t *)malloc(s.size ? s.size : 1);
        if (!buf)
            return false;
        allocated = true;
    } else if (*pNumBytes < s.size) {
        log_msg(MP4_LOG_ERROR, "MP4ReadSample: sample %u of track %u is %u bytes, buffer %u\n", sampleId,
                trackId, s.size, *pNumBytes);
        return false;
    }
    if (!pread_full(f->fd, buf, s.size, s.pos)) {
        log_msg(MP4_LOG_ERROR, "MP4ReadSample: %s: sample %u of track %u unreadable\n", f->path.c_str(),
                sampleId, trackId);
        if (allocated)
            free(buf);
        return false;
    }
    *ppBytes = buf;
    *pNumBytes = s.size;
    if (pStartTime)
        *pStartTime = s.dts;
    if (pDuration)
        *pDuration = s.duration;
    if (pRenderingOffset)
        *pRenderingOffset = 0; /* no composition offsets in these files */
    if (pIsSyncSample)
        *pIsSyncSample = s.sync != 0;
    return true;
}
