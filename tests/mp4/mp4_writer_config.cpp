// A writer configuration as the record thread fills it (see the header).
#include "tests/mp4/mp4_writer_config.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

cdr_mp4_writer_t *test_writer_config(const std::string &path, int seconds, int audio,
                                     const std::vector<uint8_t> &sps, const std::vector<uint8_t> &pps,
                                     cdr_mp4_finish_callbak on_finish)
{
    // calloc leaves every field not set here at zero.
    cdr_mp4_writer_t *c = (cdr_mp4_writer_t *)calloc(1, sizeof(*c));
    snprintf(c->path, sizeof(c->path), "%s", path.c_str());
    c->seconds = seconds;
    c->audio = audio;
    // Copies no more than the fixed array holds.
    memcpy(c->sps, sps.data(), sps.size() < sizeof(c->sps) ? sps.size() : sizeof(c->sps));
    c->spslen = (int32_t)sps.size();
    memcpy(c->pps, pps.data(), pps.size() < sizeof(c->pps) ? pps.size() : sizeof(c->pps));
    c->ppslen = (int32_t)pps.size();
    // These match make_test_media's stereo AAC at 16 kHz in 1024-sample frames, and the 30
    // frames/s video. The 90000 timescale gives 3000 ticks per frame.
    c->sample_rate = 16000;
    c->channels = 2;
    c->bits_per_sample = 16;
    c->samples_per_frame = 1024;
    c->timescale = 90000;
    c->fps = 30;
    c->width = 1920;
    c->height = 1080;
    c->finish_callbak = on_finish;
    return c;
}
