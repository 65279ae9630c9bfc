/* The H.264 encoder of the simulated encoder channels: libx264 through
 * libavcodec, set up as the board's encoder behaves: baseline, no B-frames,
 * one slice per picture, an IDR every GOP frames exactly with SPS and PPS
 * before it, constant bit rate near the channel's. Each frame comes back
 * split into NAL units with 4-byte start codes; SEI, AUD and filler units
 * that x264 adds are left out, since the board's encoder sends none. A
 * 640x480 channel carries the board's fixed parameter sets instead of
 * x264's (sim_h264_fixed_sets.cpp). */
#include "platform/host/sim_video.h"

#include <stdio.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

struct SimH264 {
    AVCodecContext *ctx = NULL;
    AVFrame *frame = NULL;
    AVPacket *pkt = NULL;
    int gop = 30;
    int64_t index = 0;
    SimH264Fixed fixed;
};

SimH264 *sim_h264_open(int w, int h, int fps, int gop, int kbps)
{
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (codec == NULL) {
        printf("sim: libx264 encoder not available\n");
        return NULL;
    }
    av_log_set_level(AV_LOG_ERROR);
    SimH264 *e = new SimH264;
    e->gop = gop > 0 ? gop : 30;
    e->ctx = avcodec_alloc_context3(codec);
    AVCodecContext *c = e->ctx;
    c->width = w;
    c->height = h;
    c->time_base = AVRational{1, fps > 0 ? fps : 30};
    c->framerate = AVRational{fps > 0 ? fps : 30, 1};
    c->pix_fmt = AV_PIX_FMT_NV12;
    c->gop_size = e->gop;
    c->keyint_min = e->gop;
    c->max_b_frames = 0;
    c->thread_count = 1;
    c->bit_rate = (int64_t)kbps * 1000;
    c->rc_max_rate = (int64_t)kbps * 1000;
    c->rc_buffer_size = kbps * 1000;       /* one second of stream */
    c->profile = FF_PROFILE_H264_BASELINE;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "profile", "baseline", 0);
    av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
    av_opt_set(c->priv_data, "x264-params",
               "scenecut=0:sliced-threads=0:threads=1:slices=1:repeat-headers=1:aud=0:"
               "bframes=0:open-gop=0:rc-lookahead=0:sync-lookahead=0",
               0);
    if (avcodec_open2(c, codec, NULL) < 0) {
        printf("sim: cannot open libx264 for %dx%d\n", w, h);
        avcodec_free_context(&e->ctx);
        delete e;
        return NULL;
    }
    e->frame = av_frame_alloc();
    e->frame->format = AV_PIX_FMT_NV12;
    e->frame->width = w;
    e->frame->height = h;
    /* The encoder's own picture buffer, reused for every frame: handed a
     * reference-counted frame, libavcodec keeps a reference instead of
     * allocating and copying a new picture each time. */
    if (av_frame_get_buffer(e->frame, 0) < 0) {
        printf("sim: no picture buffer for %dx%d\n", w, h);
        sim_h264_close(e);
        return NULL;
    }
    e->pkt = av_packet_alloc();
    return e;
}

/* One NAL unit of x264's output, without its start code. */
struct NalSpan {
    const uint8_t *d;
    size_t len;
};

/* Splits Annex B data (3- or 4-byte start codes) into its NAL units. */
static void split_nals(const uint8_t *d, size_t n, std::vector<NalSpan> &nals)
{
    auto next_start = [&](size_t from, size_t *sc_len) -> size_t {
        for (size_t k = from; k + 3 <= n; k++) {
            if (d[k] == 0 && d[k + 1] == 0 && d[k + 2] == 1) {
                *sc_len = 3;
                if (k > from && d[k - 1] == 0) {
                    *sc_len = 4;
                    return k - 1;
                }
                return k;
            }
        }
        *sc_len = 0;
        return n;
    };
    size_t sc = 0;
    size_t i = next_start(0, &sc);
    while (i < n) {
        size_t body = i + sc;
        size_t sc2 = 0;
        size_t end = next_start(body, &sc2);
        /* Trailing zero bytes belong to the next start code, not the NAL. */
        if (end > body)
            nals.push_back(NalSpan{d + body, end - body});
        i = end;
        sc = sc2;
    }
}

/* Appends one NAL unit behind a 4-byte start code. */
static void add_pack(const uint8_t *d, size_t len, std::vector<uint8_t> &out, std::vector<SimPack> &packs)
{
    static const uint8_t start[4] = {0, 0, 0, 1};
    SimPack p;
    p.offset = (uint32_t)out.size();
    p.len = (uint32_t)(len + 4);
    p.type = d[0] & 0x1f;
    out.insert(out.end(), start, start + 4);
    out.insert(out.end(), d, d + len);
    packs.push_back(p);
}

/* Appends the wanted NAL units of one packet: SEI, AUD and filler units
 * are left out; where the fixed parameter sets apply, SPS, PPS and slices
 * are the rewritten ones. -1 for a slice that cannot be rewritten. */
static int add_nals(SimH264 *e, const uint8_t *d, size_t n, std::vector<uint8_t> &out, std::vector<SimPack> &packs,
                    bool *idr)
{
    std::vector<NalSpan> nals;
    split_nals(d, n, nals);
    const NalSpan *sps = NULL, *pps = NULL;
    for (const NalSpan &u : nals) {
        int type = u.d[0] & 0x1f;
        if (type == 7)
            sps = &u;
        else if (type == 8)
            pps = &u;
    }
    if (sps != NULL && pps != NULL)
        sim_h264_fixed_check(e->fixed, sps->d, sps->len, pps->d, pps->len);
    std::vector<uint8_t> nal;
    for (const NalSpan &u : nals) {
        int type = u.d[0] & 0x1f;
        if (type == 5)
            *idr = true;
        if (type == 6 || type == 9 || type == 12)
            continue;
        if (!e->fixed.active || (type != 1 && type != 5 && type != 7 && type != 8)) {
            add_pack(u.d, u.len, out, packs);
            continue;
        }
        if (type == 7)
            sim_h264_fixed_sps(nal);
        else if (type == 8)
            sim_h264_fixed_pps(nal);
        else if (sim_h264_fixed_slice(e->fixed, u.d, u.len, nal) != 0)
            return -1;
        add_pack(nal.data(), nal.size(), out, packs);
    }
    return 0;
}

int sim_h264_encode(SimH264 *e, const SimPicture &pic, std::vector<uint8_t> &out,
                    std::vector<SimPack> &packs, bool *idr)
{
    out.clear();
    packs.clear();
    *idr = false;
    if (e == NULL || pic.w != e->ctx->width || pic.h != e->ctx->height)
        return -1;
    AVFrame *f = e->frame;
    /* The picture stays the caller's: it is copied into the frame's
     * buffer, which the encoder has released after the last frame
     * (no B-frames, no look-ahead), so no new buffer is made. */
    if (av_frame_make_writable(f) < 0)
        return -1;
    av_image_copy_plane(f->data[0], f->linesize[0], pic.y(), pic.w, pic.w, pic.h);
    av_image_copy_plane(f->data[1], f->linesize[1], pic.uv(), pic.w, pic.w, pic.h / 2);
    f->pts = e->index;
    f->pict_type = (e->index % e->gop == 0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    e->index++;
    if (avcodec_send_frame(e->ctx, f) < 0)
        return -1;
    int got = 0;
    for (;;) {
        int r = avcodec_receive_packet(e->ctx, e->pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            break;
        if (r < 0)
            return -1;
        int r2 = add_nals(e, e->pkt->data, (size_t)e->pkt->size, out, packs, idr);
        av_packet_unref(e->pkt);
        if (r2 != 0) {
            printf("sim: H.264 slice not rewritable to the fixed parameter sets\n");
            return -1;
        }
        got = 1;
    }
    return got ? 0 : -1;
}

void sim_h264_close(SimH264 *e)
{
    if (e == NULL)
        return;
    av_frame_free(&e->frame);
    av_packet_free(&e->pkt);
    avcodec_free_context(&e->ctx);
    delete e;
}
