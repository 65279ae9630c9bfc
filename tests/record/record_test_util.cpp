/* Helpers of the recording tests (see record_test_util.h). */
#include "tests/record/record_test_util.h"

#include "compat/mp4v2/mp4v2.h"
#include "core/cdr_mp4_writer.h"
#include "core/cdr_record.h"
#include "tests/mp4/mp4_test_media.h"
#include "tests/support/test_support.h"

#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

bool rt_make_stream(const std::string &dir, int seconds, int w, int h, rt_stream *out, int kbps)
{
    test_media m;
    if (!make_test_media(dir, seconds, w, h, &m, kbps))
        return false;
    *out = rt_stream();
    for (const test_nal &n : m.nals) {
        if (n.type != 1 && n.type != 5)
            continue;
        out->video.push_back(n.data);
        out->idr.push_back(n.type == 5);
    }
    out->audio = m.aac;
    out->sps = m.sps;
    out->pps = m.pps;
    return !out->video.empty() && !out->audio.empty();
}

static bool write_one(int writer, int kind, int nal, const bytes_t &data)
{
    bytes_t copy = data;   /* the writer turns the start code into a length */
    cdr_mp4_frame_t f;
    memset(&f, 0, sizeof(f));
    f.kind = (uint32_t)kind;
    f.nal_type = nal;
    f.len = (int32_t)copy.size();
    f.data = copy.data();
    return cdr_mp4_writer_write_frame(writer, &f) == 0;
}

bool rt_write_recording(const std::string &path, const rt_stream &s, int first, int n, bool only_first_sync)
{
    cdr_mp4_writer_t cfg;
    memset(&cfg, 0, sizeof(cfg));
    snprintf(cfg.path, sizeof(cfg.path), "%s", path.c_str());
    cfg.audio = 1;
    memcpy(cfg.sps, s.sps.data(), s.sps.size());
    memcpy(cfg.pps, s.pps.data(), s.pps.size());
    cfg.spslen = (int32_t)s.sps.size();
    cfg.ppslen = (int32_t)s.pps.size();
    cdr_mp4_set_audio_params(&cfg);
    int w = cdr_mp4_writer_create_direct(&cfg);
    if (w < 0)
        return false;
    bool ok = true;
    /* audio frame j starts at j x 64 ms, video frame i at i / 30 s */
    auto audio_index = [](long frame) { return (frame * 16000 + 30 * 1024 - 1) / (30 * 1024); };
    long a = audio_index(first);
    for (int i = first; i < first + n && i < (int)s.video.size(); i++) {
        bool sync = only_first_sync ? i == first : (bool)s.idr[i];
        ok &= write_one(w, CDR_MP4_FRAME_VIDEO, sync ? 5 : 1, s.video[i]);
        for (; a < audio_index(i + 1) && a < (long)s.audio.size(); a++)
            ok &= write_one(w, CDR_MP4_FRAME_AUDIO, 0, s.audio[a]);
    }
    cdr_mp4_writer_close(w);
    return ok;
}

bool rt_read_track(const std::string &path, bool video, rt_track *out)
{
    *out = rt_track();
    MP4FileHandle h = MP4Read(path.c_str());
    if (h == MP4_INVALID_FILE_HANDLE)
        return false;
    const char *want = video ? MP4_VIDEO_TRACK_TYPE : MP4_AUDIO_TRACK_TYPE;
    MP4TrackId track = MP4_INVALID_TRACK_ID;
    for (uint32_t i = 0; i < MP4GetNumberOfTracks(h); i++) {
        MP4TrackId id = MP4FindTrackId(h, (uint16_t)i);
        const char *type = MP4GetTrackType(h, id);
        if (type && strcmp(type, want) == 0)
            track = id;
    }
    uint32_t n = track == MP4_INVALID_TRACK_ID ? 0 : MP4GetTrackNumberOfSamples(h, track);
    bool ok = n > 0;
    for (uint32_t id = 1; id <= n && ok; id++) {
        uint8_t *p = nullptr;
        uint32_t len = 0;
        bool sync = false;
        ok = MP4ReadSample(h, track, id, &p, &len, nullptr, nullptr, nullptr, &sync);
        if (ok) {
            out->samples.emplace_back(p, p + len);
            out->sync.push_back(sync);
        }
        MP4Free(p);
    }
    MP4Close(h);
    return ok;
}

bool rt_read_finished_clip(const std::string &path, rt_track *out)
{
    *out = rt_track();
    return top_level_boxes(path) == std::vector<std::string>{"ftyp", "mdat", "moov"} &&
           rt_read_track(path, true, out);
}

static std::mutex g_clip_lock;
static std::condition_variable g_clip_cv;
static std::multimap<std::string, void *> g_clip_calls;

int rt_clip_done(const char *path, void *user)
{
    {
        std::lock_guard<std::mutex> lk(g_clip_lock);
        g_clip_calls.emplace(path, user);
    }
    g_clip_cv.notify_all();
    return 0;
}

bool rt_wait_clip(const std::string &path, int ms, void **user)
{
    std::unique_lock<std::mutex> lk(g_clip_lock);
    bool ok = g_clip_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return g_clip_calls.count(path) > 0; });
    if (ok && user)
        *user = g_clip_calls.find(path)->second;
    return ok;
}

int rt_clip_calls(const std::string &path)
{
    std::lock_guard<std::mutex> lk(g_clip_lock);
    return (int)g_clip_calls.count(path);
}

long rt_sec(const char *t)
{
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    sscanf(t, "%4d%2d%2d%2d%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return (long)timegm(&tm);
}

bool rt_param_sets(const std::string &file, std::vector<bytes_t> *sps, std::vector<bytes_t> *pps)
{
    sps->clear();
    pps->clear();
    MP4FileHandle h = MP4Read(file.c_str());
    if (h == MP4_INVALID_FILE_HANDLE)
        return false;
    uint8_t **seq = nullptr, **pic = nullptr;
    uint32_t *seq_n = nullptr, *pic_n = nullptr;
    MP4TrackId v = MP4FindTrackId(h, 0, MP4_VIDEO_TRACK_TYPE);
    bool ok = MP4GetTrackH264SeqPictHeaders(h, v, &seq, &seq_n, &pic, &pic_n);
    for (int i = 0; ok && seq[i]; i++) {
        sps->emplace_back(seq[i], seq[i] + seq_n[i]);
        free(seq[i]);
    }
    for (int i = 0; ok && pic[i]; i++) {
        pps->emplace_back(pic[i], pic[i] + pic_n[i]);
        free(pic[i]);
    }
    free(seq);
    free(pic);
    free(seq_n);
    free(pic_n);
    MP4Close(h);
    return ok;
}

/* The stream's SPS and PPS, then the given samples, as Annex B. */
bool rt_append_annexb(const std::string &file, size_t from, size_t to, bool with_sets, bytes_t *out)
{
    static const uint8_t sc[4] = {0, 0, 0, 1};
    if (with_sets) {
        std::vector<bytes_t> sps, pps;
        if (!rt_param_sets(file, &sps, &pps) || sps.empty() || pps.empty())
            return false;
        out->insert(out->end(), sc, sc + 4);
        out->insert(out->end(), sps[0].begin(), sps[0].end());
        out->insert(out->end(), sc, sc + 4);
        out->insert(out->end(), pps[0].begin(), pps[0].end());
    }
    rt_track t;
    if (!rt_read_track(file, true, &t) || to > t.samples.size())
        return false;
    for (size_t i = from; i < to; i++) {
        out->insert(out->end(), sc, sc + 4);
        out->insert(out->end(), t.samples[i].begin() + 4, t.samples[i].end());
    }
    return true;
}

/* Frame counters of the decoded pictures of an Annex B stream. The
 * simulated sensor draws 16 cells from x 1/4, y 3/4 of its 1920x1080
 * picture, 60 pixels each, bit 15 first, white for 1, and a white marker
 * block around (240, 180); the processing channel may mirror and flip the
 * picture, which the marker tells. Pictures are decoded at a quarter size. */
std::vector<int> rt_frame_counters(const bytes_t &annexb)
{
    /* per process: the helper also runs on the host, beside other tests */
    const std::string tag = "/tmp/counter." + std::to_string(getpid());
    const std::string in = tag + ".h264", out = tag + ".gray";
    FILE *f = fopen(in.c_str(), "wb");
    if (!f)
        return {};
    fwrite(annexb.data(), 1, annexb.size(), f);
    fclose(f);
    ts_run("ffmpeg -v error -y -f h264 -i " + in + " -vf scale=480:270 -f rawvideo -pix_fmt gray " + out);
    bytes_t raw = ts_read_bytes(out);
    unlink(in.c_str());
    unlink(out.c_str());
    const int w = 480, h = 270;
    const size_t frame = (size_t)w * h;
    std::vector<int> counters;
    for (size_t p = 0; p + frame <= raw.size(); p += frame) {
        const uint8_t *y = &raw[p];
        /* full-size (x, y) to the quarter-size luma, for each orientation */
        int orient = -1;
        for (int o = 0; o < 4 && orient < 0; o++) {
            int mx = (o & 1) ? 1919 - 240 : 240, my = (o & 2) ? 1079 - 180 : 180;
            if (y[(my / 4) * w + mx / 4] > 200)
                orient = o;
        }
        if (orient < 0)
            return {};
        int n = 0;
        for (int b = 0; b < 16; b++) {
            int cx = 480 + b * 60 + 30, cy = 840;
            if (orient & 1)
                cx = 1919 - cx;
            if (orient & 2)
                cy = 1079 - cy;
            n = (n << 1) | (y[(cy / 4) * w + cx / 4] > 128 ? 1 : 0);
        }
        counters.push_back(n);
    }
    return counters;
}

