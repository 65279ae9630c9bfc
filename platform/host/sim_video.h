/* Inner interfaces of the simulated video platform: the media system's
 * ready and torn-down state, the picture that travels from the sensor
 * through processing to the encoders, and the hand-over functions between
 * the modules (sensor -> processing group -> encoder channel, with the
 * overlay composited on the way). Nothing outside platform/host uses this. */
#ifndef SIM_VIDEO_H
#define SIM_VIDEO_H

#include <stdint.h>
#include <string.h>
#include <vector>

#include "platform/hi_types.h"
#include "platform/host/sim.h"

/* One picture in NV12 (the platform's semi-planar 4:2:0): a luma plane of
 * w x h bytes followed by interleaved chroma of w x h/2 bytes, no padding. */
struct SimPicture {
    int w = 0;
    int h = 0;
    uint64_t pts = 0;          /* capture time, media clock, microseconds */
    uint64_t seq = 0;          /* sensor frame number */
    std::vector<uint8_t> data;

    void alloc(int width, int height)
    {
        w = width;
        h = height;
        data.resize((size_t)width * height * 3 / 2);
    }
    uint8_t *y() { return data.data(); }
    uint8_t *uv() { return data.data() + (size_t)w * h; }
    const uint8_t *y() const { return data.data(); }
    const uint8_t *uv() const { return data.data() + (size_t)w * h; }
};

/* Media system state. Ready: initialised and not torn down since. */
bool sim_sys_ready(void);
bool sim_torn_down(void);
/* Waits until fd is readable (1), the timeout passes (0) or the platform is
 * torn down (-1). timeout_ms -1 waits without limit (but never past a
 * tear-down). */
int sim_wait_fd(int fd, int timeout_ms);

/* A failure injected into a call, by name or by "name@chn". */
HI_S32 sim_fail(const char *call, int chn);

/* The sensor's picture of frame n (moving pattern, frame counter, an
 * asymmetric marker in the top-left quarter). */
void sim_scene_render(SimPicture &pic, uint64_t n);

/* Per-module resets at media-system start: drop everything an earlier run
 * left (threads are stopped and joined). */
void sim_vi_reset(void);
void sim_vpss_reset(void);
void sim_venc_reset(void);
void sim_rgn_reset(void);
void sim_bind_reset(void);
void sim_vo_reset(void);
void sim_vgs_reset(void);
void sim_vi_ext_reset(void);
void sim_vpss_rate_reset(void);

/* Video input's extension channel 1: enable (needs channel 0 enabled) or
 * disable; the platform's code. */
HI_S32 sim_vi_ext_enable(bool on, bool chn0_enabled);

/* Sensor -> processing group: hands one captured picture to a group. */
void sim_vpss_deliver(int grp, const SimPicture &pic);

/* Processing channel -> encoder channel. wants: the channel would take a
 * picture now. submit: copies the picture into the channel's input, waiting
 * while the channel is still busy with the one before (the sensor keeps
 * pace with the encoders instead of losing pictures). */
bool sim_venc_wants(int chn);
void sim_venc_submit(int chn, const SimPicture &pic);
/* The channel waits for a requested number of pictures (a snapshot): it is
 * served before the channels that take every picture. */
bool sim_venc_requested(int chn);

/* Overlay: composites the regions attached to encoder channel chn. */
void sim_rgn_composite(int venc_chn, SimPicture &pic);

/* Turns a picture half a turn in place (mirror and flip at once). */
void sim_picture_rotate180(SimPicture &pic);

/* Scaling with mirror and flip (libswscale): out gets size ow x oh. */
void sim_picture_scale(const SimPicture &in, SimPicture &out, int ow, int oh, bool mirror, bool flip);

/* Encoders. One encoded NAL unit or picture. */
struct SimPack {
    uint32_t offset;           /* within the frame's data */
    uint32_t len;
    int type;                  /* H.264 NAL unit type, or 1 for a JPEG */
};

struct SimH264;
SimH264 *sim_h264_open(int w, int h, int fps, int gop, int kbps);
/* Encodes one picture; out gets the frame: every NAL unit with a 4-byte
 * start code (SPS, PPS, IDR for key frames; one slice otherwise). 0 or -1. */
int sim_h264_encode(SimH264 *enc, const SimPicture &pic, std::vector<uint8_t> &out,
                    std::vector<SimPack> &packs, bool *idr);
void sim_h264_close(SimH264 *enc);

/* The board's fixed parameter sets of its 640x480 channel
 * (sim_h264_fixed_sets.cpp): a stream whose own sets agree with them in
 * every field that slices depend on carries the fixed ones instead, with
 * its slice headers rewritten to their frame-number width. */
struct SimH264Fixed {
    bool active = false;       /* the last IDR's sets agreed */
    bool deblock_ctrl = false;
    unsigned src_log2_frame_num = 0, dst_log2_frame_num = 0;
    unsigned prev_src_frame_num = 0, prev_frame_num = 0;
    std::vector<uint8_t> bits;   /* the rewritten slice header, kept for the next slice */
};
/* Sets f.active from one IDR's SPS and PPS (NAL units without start code). */
void sim_h264_fixed_check(SimH264Fixed &f, const uint8_t *sps, size_t spslen, const uint8_t *pps, size_t ppslen);
void sim_h264_fixed_sps(std::vector<uint8_t> &nal);
void sim_h264_fixed_pps(std::vector<uint8_t> &nal);
/* One slice NAL unit (type 1 or 5) written again under the fixed SPS into
 * out. 0 or -1 (a slice this rewriter does not read). */
int sim_h264_fixed_slice(SimH264Fixed &f, const uint8_t *nal, size_t len, std::vector<uint8_t> &out);
/* The slice rewrite moves the slice data in blocks of 64 bytes
 * (AVX-512), 32 (AVX2), 16 (SSE2) or 8 (64-bit words, any processor): the
 * widest this processor has, or none wider than limit (0: no limit; tests
 * and the benchmark try each). Returns the width now used. */
unsigned sim_h264_fixed_block_limit(unsigned limit);

struct SimJpeg;
/* quality 1..99 (JPEG quality factor), 0 for the default */
SimJpeg *sim_jpeg_open(int quality);
int sim_jpeg_encode(SimJpeg *enc, const SimPicture &pic, std::vector<uint8_t> &out);
void sim_jpeg_close(SimJpeg *enc);

/* Counters of one encoder channel, also written to the board's run
 * directory ("venc_stats") for tests outside the process. */
void sim_stats_update(int chn, uint64_t frames, uint64_t drops, uint32_t unreleased);
/* The sensor's pictures handed on, into the same file. */
void sim_stats_vi(uint64_t frames);

#endif
