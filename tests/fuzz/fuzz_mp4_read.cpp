/* Fuzz target: the MP4 reading path of the recorded-file index and the
 * clip cutter, with the input as a recording: the index's look at a file's
 * tracks (the headers of its movie box only), then every sample of every track read by id as the cutter and
 * playback read them. Runs inside a board (the file is written to /tmp). */
#include "compat/mp4v2/mp4v2.h"
#include "core/cdr_mp4_index.h"

#include "tests/fuzz/fuzz_input.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char path[] = "/tmp/fuzz_read.mp4";
    fuzz_write_file(path, data, size);

    mp4info_t item;
    memset(&item, 0, sizeof(item));
    demuxer_mp4_info(path, &item);

    MP4FileHandle h = MP4Read(path);
    if (h == MP4_INVALID_FILE_HANDLE)
        return 0;
    uint32_t tracks = MP4GetNumberOfTracks(h, NULL, 0);
    for (uint32_t i = 0; i < tracks && i < 8; i++) {
        MP4TrackId id = MP4FindTrackId(h, (uint16_t)i, NULL, 0);
        MP4SampleId n = MP4GetTrackNumberOfSamples(h, id);
        for (MP4SampleId s = 1; s <= n && s <= 64; s++) {
            uint8_t *bytes = NULL;
            uint32_t len = 0;
            if (MP4ReadSample(h, id, s, &bytes, &len, NULL, NULL, NULL, NULL))
                free(bytes);
        }
    }
    MP4Close(h, 0);
    return 0;
}
