/* Prints what a clip holds, for the shell tests: "frames N first C sync S
 * steps K last L", with N its video samples, C the frame counter the
 * simulated sensor drew into its first picture (L: into its last), S 1 when that sample is an IDR and
 * K 1 when every picture follows the one before by 1 to 30 frames (two
 * segments meet with the P frames before an IDR left out). Run inside the
 * board; exit 1 when the clip can't be read or is still being written. */
#include "tests/record/record_test_util.h"

#include <stdio.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s CLIP\n", argv[0]);
        return 2;
    }
    rt_track v;
    bytes_t annexb;
    if (!rt_read_finished_clip(argv[1], &v) || !rt_append_annexb(argv[1], 0, v.samples.size(), true, &annexb)) {
        fprintf(stderr, "%s: unreadable or not finished\n", argv[1]);
        return 1;
    }
    std::vector<int> k = rt_frame_counters(annexb);
    if (k.size() != v.samples.size()) {
        fprintf(stderr, "%s: %zu samples, %zu pictures with a counter\n", argv[1], v.samples.size(), k.size());
        return 1;
    }
    int steps = 1;
    for (size_t i = 1; i < k.size(); i++) {
        int step = (k[i] - k[i - 1]) & 0xFFFF;
        if (step < 1 || step > 30)
            steps = 0;
    }
    printf("frames %zu first %d sync %d steps %d last %d\n", v.samples.size(), k[0], v.sync[0] ? 1 : 0, steps,
           k.back());
    return 0;
}
