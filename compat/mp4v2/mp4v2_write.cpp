/* Writing MP4 files through libavformat's mp4 muxer with mp4v2's calls.
 *
 * mp4v2 lets its caller add tracks, parameter sets and the audio
 * configuration after MP4Create and in any order; the muxer wants all of
 * them before its header. So the header is written at the first sample
 * (or at the close), with the avcC and AudioSpecificConfig known by then.
 * Samples are written in call order (av_write_frame, no interleaving),
 * each with the track's fixed duration unless the caller gives one. The
 * muxer's output goes to the file in pieces of 256 KiB, as libavformat's
 * own file output writes: small samples are gathered in the output
 * buffer, a sample of that size or more goes to the file straight from
 * the caller's bytes; MP4FlushSamples empties the buffer into the file.
 * The muxer writes the movie box at the end on MP4Close.
 *
 * A write the file does not take (the card full) loses nothing: the bytes
 * wait, in order, and no further sample is taken (MP4WriteSample fails)
 * until they are written; MP4FlushSamples tries them again. The movie box
 * is written only behind them: when they cannot be written by the close,
 * the file stays as it is on the card, its samples whole up to where it
 * ends (MP4CloseChecked says so).
 *
 * The file is made by the recorder's no-follow helper (whatever stood at
 * the name, a link included, is removed and the file made with O_EXCL)
 * and the muxer writes through that descriptor, never by name, so a link
 * planted on the card is never written through. */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "compat/mp4v2/mp4v2_file.h"
#include "core/cdr_safe_file.h"

namespace mp4v2_compat {

/* The muxer's output buffer: the size of libavformat's own file writes.
 * A sample at least this large is written straight through. */
static const int kOutputBuffer = 262144;

/* Writes n bytes at the file's position: the bytes written, all of them
 * or fewer with errno set. */
static size_t write_some(int fd, const uint8_t *buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(fd, buf + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = EIO;
            break;
        }
        done += (size_t)w;
    }
    return done;
}

/* Writes the bytes that wait for room; true when none is left. */
static bool drain_pending(file_t *f)
{
    if (f->pending.empty())
        return true;
    if (f->lost)
        return false;
    size_t done = write_some(f->wfd, f->pending.data(), f->pending.size());
    int err = errno;
    f->pending.erase(f->pending.begin(), f->pending.begin() + (long)done);
    if (!f->pending.empty()) {
        f->write_errno = err;
        return false;
    }
    f->write_errno = 0;
    return true;
}

/* The muxer's output (opaque: the file_t). What the file does not take
 * waits in pending, behind anything waiting already; the muxer is told it
 * was written, so its state stays that of a file holding every byte it
 * was given. */
static int output_write(void *opaque, uint8_t *buf, int size)
{
    file_t *f = (file_t *)opaque;
    if (f->lost || size <= 0)
        return size;
    size_t done = 0;
    if (f->pending.empty()) {
        done = write_some(f->wfd, buf, (size_t)size);
        if (done < (size_t)size)
            f->write_errno = errno;
    }
    if (done < (size_t)size) {
        try {
            f->pending.insert(f->pending.end(), buf + done, buf + size);
        } catch (const std::bad_alloc &) {
            /* no memory to keep them: the file stays as it is */
            f->lost = true;
        }
    }
    return size;
}

static int64_t output_seek(void *opaque, int64_t offset, int whence)
{
    file_t *f = (file_t *)opaque;
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        return fstat(f->wfd, &st) == 0 ? (int64_t)(st.st_size + f->pending.size()) : AVERROR(errno);
    }
    /* bytes written after a seek would land before those still waiting */
    if (!drain_pending(f)) {
        f->lost = true;
        return AVERROR(f->write_errno ? f->write_errno : EIO);
    }
    off_t r = lseek(f->wfd, (off_t)offset, whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : (int64_t)r;
}

/* An output context writing to f's file; nullptr when out of memory. */
static AVIOContext *output_open(file_t *f)
{
    unsigned char *buf = (unsigned char *)av_malloc(kOutputBuffer);
    if (!buf)
        return nullptr;
    AVIOContext *pb = avio_alloc_context(buf, kOutputBuffer, 1, f, nullptr, output_write, output_seek);
    if (!pb)
        av_free(buf);
    return pb;
}

/* Writes out what is buffered and frees the output context. */
static void output_close(AVIOContext **pb)
{
    if (!*pb)
        return;
    avio_flush(*pb);
    av_freep(&(*pb)->buffer);
    avio_context_free(pb);
}

static file_t *writable(MP4FileHandle h, const char *call)
{
    file_t *f = to_file(h);
    if (!f || !f->writing) {
        log_msg(MP4_LOG_ERROR, "%s: not a file being written\n", call);
        return nullptr;
    }
    return f;
}

/* Changes of the header's content after the header was written. */
static file_t *before_header(MP4FileHandle h, const char *call)
{
    file_t *f = writable(h, call);
    if (f && f->header_written) {
        log_msg(MP4_LOG_ERROR, "%s: %s: samples already written\n", call, f->path.c_str());
        return nullptr;
    }
    return f;
}

static bool set_extradata(AVCodecParameters *par, const bytes_t &b)
{
    av_freep(&par->extradata);
    par->extradata_size = 0;
    if (b.empty())
        return true;
    par->extradata = (uint8_t *)av_mallocz(b.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!par->extradata)
        return false;
    memcpy(par->extradata, b.data(), b.size());
    par->extradata_size = (int)b.size();
    return true;
}

static bool write_header(file_t *f)
{
    AVFormatContext *oc = f->oc;
    uint32_t video_timescale = 0;
    for (track_t &t : f->tracks) {
        AVCodecParameters *par = oc->streams[t.stream_index]->codecpar;
        bool ok = true;
        if (t.h264) {
            ok = set_extradata(par, build_avcc(t));
            if (!video_timescale)
                video_timescale = t.timescale;
        } else if (!t.es_config.empty()) {
            ok = set_extradata(par, t.es_config);
            /* AudioSpecificConfig: 5 bits object type, 4 bits frequency
             * index, 4 bits channel configuration */
            int channels = t.es_config.size() >= 2 ? (t.es_config[1] >> 3) & 0x0F : 0;
            if (channels > 0 && channels <= 7) {
                av_channel_layout_uninit(&par->ch_layout);
                av_channel_layout_default(&par->ch_layout, channels == 7 ? 8 : channels);
            }
        }
        if (!ok) {
            log_msg(MP4_LOG_ERROR, "%s: out of memory\n", f->path.c_str());
            return false;
        }
    }

    AVDictionary *opts = nullptr;
    av_dict_set_int(&opts, "movie_timescale", f->movie_timescale, 0);
    if (video_timescale)
        av_dict_set_int(&opts, "video_track_timescale", video_timescale, 0);
    /* every sample from time 0 on, as mp4v2 writes them: no edit list */
    av_dict_set(&opts, "use_editlist", "0", 0);
    /* samples gather in the output buffer and reach the file when it
     * fills, at MP4FlushSamples and at the close: one write call per
     * buffer, not per sample */
    av_dict_set(&opts, "flush_packets", "0", 0);
    if (f->video_profile_level >= 0 || f->audio_profile_level >= 0) {
        av_dict_set(&opts, "skip_iods", "0", 0);
        av_dict_set_int(&opts, "iods_video_profile", f->video_profile_level, 0);
        av_dict_set_int(&opts, "iods_audio_profile", f->audio_profile_level, 0);
    }
    int r = avformat_write_header(oc, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        log_msg(MP4_LOG_ERROR, "%s: header: %s\n", f->path.c_str(), av_error_text(r).c_str());
        return false;
    }
    f->header_written = true;
    return true;
}

static track_t *new_track(file_t *f, enum AVMediaType kind, enum AVCodecID codec, uint32_t timescale)
{
    AVStream *st = avformat_new_stream(f->oc, nullptr);
    if (!st)
        return nullptr;
    st->codecpar->codec_type = kind;
    st->codecpar->codec_id = codec;
    st->time_base = AVRational{1, (int)timescale};
    f->tracks.emplace_back();
    track_t *t = &f->tracks.back();
    /* track ids as mp4v2 gives them: 1, 2, ... in the order of adding,
     * which is also the muxer's (stream index + 1) */
    t->id = (MP4TrackId)f->tracks.size();
    t->timescale = timescale;
    t->stream_index = st->index;
    return t;
}

/* Appends a parameter set unless the same bytes are there already. */
static void add_set(file_t *f, track_t *t, std::vector<bytes_t> *sets, size_t max, const uint8_t *p, uint16_t n,
                    const char *call)
{
    if (!t || !t->h264 || !p || n == 0) {
        log_msg(MP4_LOG_ERROR, "%s: no H.264 track or empty set\n", call);
        return;
    }
    bytes_t b(p, p + n);
    for (const bytes_t &s : *sets)
        if (s == b)
            return;
    if (sets->size() >= max) {
        log_msg(MP4_LOG_ERROR, "%s: %s: too many sets\n", call, f->path.c_str());
        return;
    }
    sets->push_back(b);
    if (f->header_written)
        t->sets_changed_after_header = true;
}

} // namespace mp4v2_compat

using namespace mp4v2_compat;

MP4FileHandle MP4Create(const char *fileName, uint32_t flags)
{
    if (!fileName || !*fileName)
        return MP4_INVALID_FILE_HANDLE;
    AVFormatContext *oc = nullptr;
    int r = avformat_alloc_output_context2(&oc, nullptr, "mp4", nullptr);
    if (r < 0) {
        log_msg(MP4_LOG_ERROR, "MP4Create: %s: %s\n", fileName, av_error_text(r).c_str());
        return MP4_INVALID_FILE_HANDLE;
    }
    /* the samples are written exactly as given */
    oc->flags &= ~AVFMT_FLAG_AUTO_BSF;
    /* the file exists from here on, as with mp4v2 */
    int fd = cdr_safe_create(fileName, O_RDWR, 0644);
    if (fd < 0) {
        log_msg(MP4_LOG_ERROR, "MP4Create: %s: %s\n", fileName, strerror(errno));
        avformat_free_context(oc);
        return MP4_INVALID_FILE_HANDLE;
    }
    file_t *f = new (std::nothrow) file_t;
    AVPacket *pkt = av_packet_alloc();
    if (f)
        f->wfd = fd;
    oc->pb = f ? output_open(f) : nullptr;
    oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (!f || !pkt || !oc->pb) {
        delete f;
        av_packet_free(&pkt);
        output_close(&oc->pb);
        avformat_free_context(oc);
        close(fd);
        return MP4_INVALID_FILE_HANDLE;
    }
    f->path = fileName;
    f->writing = true;
    f->oc = oc;
    f->pkt = pkt;
    return f;
}

bool MP4SetTimeScale(MP4FileHandle hFile, uint32_t value)
{
    file_t *f = before_header(hFile, "MP4SetTimeScale");
    if (!f || value == 0 || value > INT32_MAX)
        return false;
    f->movie_timescale = value;
    return true;
}

MP4TrackId MP4AddH264VideoTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration sampleDuration,
                                uint16_t width, uint16_t height, uint8_t AVCProfileIndication,
                                uint8_t profile_compat, uint8_t AVCLevelIndication,
                                uint8_t sampleLenFieldSizeMinusOne)
{
    file_t *f = before_header(hFile, "MP4AddH264VideoTrack");
    if (!f || timeScale == 0 || timeScale > INT32_MAX || sampleLenFieldSizeMinusOne > 3)
        return MP4_INVALID_TRACK_ID;
    track_t *t = new_track(f, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, timeScale);
    if (!t)
        return MP4_INVALID_TRACK_ID;
    memcpy(t->type, MP4_VIDEO_TRACK_TYPE, 5);
    t->fixed_duration = sampleDuration == MP4_INVALID_DURATION ? 0 : sampleDuration;
    t->h264 = true;
    t->width = width;
    t->height = height;
    t->profile = AVCProfileIndication;
    t->compat = profile_compat;
    t->level = AVCLevelIndication;
    t->len_size_minus_one = sampleLenFieldSizeMinusOne;
    AVCodecParameters *par = f->oc->streams[t->stream_index]->codecpar;
    par->width = width;
    par->height = height;
    return t->id;
}

void MP4SetVideoProfileLevel(MP4FileHandle hFile, uint8_t value)
{
    file_t *f = before_header(hFile, "MP4SetVideoProfileLevel");
    if (f)
        f->video_profile_level = value;
}

void MP4AddH264SequenceParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t *pSequence,
                                    uint16_t sequenceLen)
{
    file_t *f = writable(hFile, "MP4AddH264SequenceParameterSet");
    if (!f)
        return;
    track_t *t = find_track(f, trackId);
    add_set(f, t, t ? &t->sps : nullptr, 31, pSequence, sequenceLen, "MP4AddH264SequenceParameterSet");
}

void MP4AddH264PictureParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t *pPict,
                                   uint16_t pictLen)
{
    file_t *f = writable(hFile, "MP4AddH264PictureParameterSet");
    if (!f)
        return;
    track_t *t = find_track(f, trackId);
    add_set(f, t, t ? &t->pps : nullptr, 255, pPict, pictLen, "MP4AddH264PictureParameterSet");
}

MP4TrackId MP4AddAudioTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration sampleDuration,
                            uint8_t audioType)
{
    file_t *f = before_header(hFile, "MP4AddAudioTrack");
    if (!f || timeScale == 0 || timeScale > INT32_MAX)
        return MP4_INVALID_TRACK_ID;
    enum AVCodecID codec;
    switch (audioType) {
    case MP4_MPEG4_AUDIO_TYPE:
    case MP4_MPEG2_AAC_MAIN_AUDIO_TYPE:
    case MP4_MPEG2_AAC_LC_AUDIO_TYPE:
    case MP4_MPEG2_AAC_SSR_AUDIO_TYPE:
        codec = AV_CODEC_ID_AAC;
        break;
    case MP4_MPEG2_AUDIO_TYPE:
    case MP4_MPEG1_AUDIO_TYPE:
        codec = AV_CODEC_ID_MP3;
        break;
    default:
        log_msg(MP4_LOG_ERROR, "MP4AddAudioTrack: audio type %#x not supported\n", audioType);
        return MP4_INVALID_TRACK_ID;
    }
    track_t *t = new_track(f, AVMEDIA_TYPE_AUDIO, codec, timeScale);
    if (!t)
        return MP4_INVALID_TRACK_ID;
    memcpy(t->type, MP4_AUDIO_TRACK_TYPE, 5);
    t->fixed_duration = sampleDuration == MP4_INVALID_DURATION ? 0 : sampleDuration;
    t->audio_type = audioType;
    AVCodecParameters *par = f->oc->streams[t->stream_index]->codecpar;
    /* the muxer takes the audio track's time scale from the sample rate */
    par->sample_rate = (int)timeScale;
    par->frame_size = (int)(t->fixed_duration <= INT32_MAX ? t->fixed_duration : 0);
    av_channel_layout_default(&par->ch_layout, 2);
    return t->id;
}

void MP4SetAudioProfileLevel(MP4FileHandle hFile, uint8_t value)
{
    file_t *f = before_header(hFile, "MP4SetAudioProfileLevel");
    if (f)
        f->audio_profile_level = value;
}

bool MP4SetTrackESConfiguration(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t *pConfig,
                                uint32_t configSize)
{
    file_t *f = before_header(hFile, "MP4SetTrackESConfiguration");
    track_t *t = find_track(f, trackId);
    if (!t || t->h264 || (!pConfig && configSize))
        return false;
    t->es_config.assign(pConfig, pConfig + configSize);
    return true;
}

bool MP4WriteSample(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t *pBytes, uint32_t numBytes,
                    MP4Duration duration, MP4Duration renderingOffset, bool isSyncSample)
{
    file_t *f = writable(hFile, "MP4WriteSample");
    track_t *t = find_track(f, trackId);
    if (!t || !pBytes || numBytes == 0 || numBytes > INT32_MAX || f->failed)
        return false;
    /* nothing more while earlier bytes wait for room */
    if (!drain_pending(f)) {
        errno = f->write_errno;
        return false;
    }
    if (!f->header_written && !write_header(f)) {
        f->failed = true;
        return false;
    }
    MP4Duration d = duration == MP4_INVALID_DURATION ? t->fixed_duration : duration;
    AVStream *st = f->oc->streams[t->stream_index];
    AVPacket *pkt = f->pkt;
    /* the caller's bytes go to the file as they are, without a copy */
    pkt->data = (uint8_t *)pBytes;
    pkt->size = (int)numBytes;
    pkt->stream_index = t->stream_index;
    pkt->dts = (int64_t)t->duration;
    pkt->pts = (int64_t)(t->duration + renderingOffset);
    pkt->duration = (int64_t)d;
    pkt->flags = isSyncSample ? AV_PKT_FLAG_KEY : 0;
    av_packet_rescale_ts(pkt, AVRational{1, (int)t->timescale}, st->time_base);

    sample_t s = {};
    s.pos = (uint64_t)avio_tell(f->oc->pb);
    s.size = numBytes;
    s.sync = isSyncSample ? 1 : 0;
    s.dts = t->duration;
    s.duration = d;
    /* a large sample goes to the file from the caller's bytes, after what
     * the buffer holds; smaller ones gather in the buffer */
    f->oc->pb->direct = numBytes >= (uint32_t)kOutputBuffer;
    int r = av_write_frame(f->oc, pkt);
    f->oc->pb->direct = 0;
    pkt->data = nullptr;
    pkt->size = 0;
    if (r < 0) {
        log_msg(MP4_LOG_ERROR, "MP4WriteSample: %s: track %u: %s\n", f->path.c_str(), trackId, av_error_text(r).c_str());
        return false;
    }
    t->samples.push_back(s);
    t->duration += d;
    return true;
}

bool MP4FlushSamples(MP4FileHandle hFile)
{
    file_t *f = writable(hFile, "MP4FlushSamples");
    if (!f)
        return false;
    if (!f->header_written)
        return true;
    avio_flush(f->oc->pb);
    if (!drain_pending(f)) {
        log_msg(MP4_LOG_ERROR, "MP4FlushSamples: %s: %zu bytes wait: %s\n", f->path.c_str(), f->pending.size(),
                strerror(f->write_errno));
        errno = f->write_errno;
        return false;
    }
    if (f->oc->pb->error < 0) {
        log_msg(MP4_LOG_ERROR, "MP4FlushSamples: %s: %s\n", f->path.c_str(), av_error_text(f->oc->pb->error).c_str());
        return false;
    }
    return true;
}

bool MP4CloseChecked(MP4FileHandle hFile, uint32_t flags)
{
    (void)flags;
    file_t *f = to_file(hFile);
    if (!f)
        return false;
    bool finished = true;
    if (f->writing) {
        /* a file without samples still gets its boxes */
        if (!f->header_written && !f->failed && !write_header(f))
            f->failed = true;
        int r = -1;
        /* the movie box only behind every sample: with bytes still
         * waiting for room the file stays as it is */
        if (f->header_written) {
            avio_flush(f->oc->pb);
            if (drain_pending(f)) {
                r = av_write_trailer(f->oc);
                if (r < 0)
                    log_msg(MP4_LOG_ERROR, "MP4Close: %s: %s\n", f->path.c_str(), av_error_text(r).c_str());
            }
        }
        output_close(&f->oc->pb);
        avformat_free_context(f->oc);
        f->oc = nullptr;
        av_packet_free(&f->pkt);
        finished = r >= 0 && drain_pending(f) && !f->lost;
        if (finished)
            fix_written_file(*f);
        else if (f->header_written)
            log_msg(MP4_LOG_ERROR, "MP4Close: %s: no movie box written, %zu bytes did not reach the file: %s\n",
                    f->path.c_str(), f->pending.size(), strerror(f->write_errno ? f->write_errno : EIO));
        close(f->wfd);
        f->wfd = -1;
    }
    free_read_side(f);
    delete f;
    return finished;
}

void MP4Close(MP4FileHandle hFile, uint32_t flags)
{
    MP4CloseChecked(hFile, flags);
}
