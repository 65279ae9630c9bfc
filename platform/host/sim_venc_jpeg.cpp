/* The JPEG encoder of the simulated snapshot channels: libavcodec's mjpeg,
 * bit-exact and with a 1:1 sample aspect, so every picture begins with SOI
 * and the 16-byte JFIF APP0 as the board's JPEG encoder writes them. */
#include "platform/host/sim_video.h"

#include <stdio.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

/* A channel's codec, picture and scaler are kept from one picture to the
 * next and made again only when the picture size changes: one set per
 * snapshot channel, so bounded by the channels. The photo channel's set
 * for 1920x1080 is the larger part of the heap a process gains with its
 * first photos (about 9 MiB after the first collisions, measured with
 * bench/record/bench_shock_memory.sh and bench_recorder's heap split); it
 * does not grow with more. */
struct SimJpeg {
    int quality;
    AVCodecContext *ctx = NULL;
    AVFrame *frame = NULL;
    AVPacket *pkt = NULL;
    SwsContext *sws = NULL;
    int64_t count = 0;      /* the encoder wants rising time stamps */
};

SimJpeg *sim_jpeg_open(int quality)
{
    SimJpeg *e = new SimJpeg;
    e->quality = quality > 0 ? quality : 90;
    e->pkt = av_packet_alloc();
    return e;
}

/* (Re)opens the codec for a picture size. */
static int jpeg_setup(SimJpeg *e, int w, int h)
{
    if (e->ctx != NULL && e->ctx->width == w && e->ctx->height == h)
        return 0;
    avcodec_free_context(&e->ctx);
    av_frame_free(&e->frame);
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (codec == NULL)
        return -1;
    AVCodecContext *c = avcodec_alloc_context3(codec);
    c->width = w;
    c->height = h;
    c->time_base = AVRational{1, 30};
    c->pix_fmt = AV_PIX_FMT_YUVJ420P;
    c->color_range = AVCOL_RANGE_JPEG;
    c->sample_aspect_ratio = AVRational{1, 1};
    c->flags |= AV_CODEC_FLAG_BITEXACT | AV_CODEC_FLAG_QSCALE;
    c->thread_count = 1;
    /* Quality factor 1..99 to a quantiser scale 31..1. */
    int q = 1 + (100 - e->quality) * 30 / 99;
    c->global_quality = FF_QP2LAMBDA * q;
    if (avcodec_open2(c, codec, NULL) < 0) {
        avcodec_free_context(&c);
        return -1;
    }
    e->ctx = c;
    e->frame = av_frame_alloc();
    e->frame->format = AV_PIX_FMT_YUVJ420P;
    e->frame->width = w;
    e->frame->height = h;
    e->frame->quality = c->global_quality;
    if (av_frame_get_buffer(e->frame, 32) < 0)
        return -1;
    return 0;
}

int sim_jpeg_encode(SimJpeg *e, const SimPicture &pic, std::vector<uint8_t> &out)
{
    out.clear();
    if (e == NULL || jpeg_setup(e, pic.w, pic.h) < 0)
        return -1;
    if (av_frame_make_writable(e->frame) < 0)
        return -1;
    /* NV12 (video range) to planar full-range 4:2:0. */
    e->sws = sws_getCachedContext(e->sws, pic.w, pic.h, AV_PIX_FMT_NV12, pic.w, pic.h,
                                  AV_PIX_FMT_YUVJ420P, SWS_POINT, NULL, NULL, NULL);
    if (e->sws == NULL)
        return -1;
    const uint8_t *src[4] = {pic.y(), pic.uv(), NULL, NULL};
    int sstride[4] = {pic.w, pic.w, 0, 0};
    sws_scale(e->sws, src, sstride, 0, pic.h, e->frame->data, e->frame->linesize);
    e->frame->pts = e->count++;
    e->frame->quality = e->ctx->global_quality;
    if (avcodec_send_frame(e->ctx, e->frame) < 0)
        return -1;
    int r = avcodec_receive_packet(e->ctx, e->pkt);
    if (r < 0)
        return -1;
    out.assign(e->pkt->data, e->pkt->data + e->pkt->size);
    av_packet_unref(e->pkt);
    return 0;
}

void sim_jpeg_close(SimJpeg *e)
{
    if (e == NULL)
        return;
    avcodec_free_context(&e->ctx);
    av_frame_free(&e->frame);
    av_packet_free(&e->pkt);
    sws_freeContext(e->sws);
    delete e;
}
