/* Fuzz target: the pending-event file a running segment leaves on the card
 * (T.mp4_evt), read back at the next mount: its parse, and whether its event
 * lies in its recording. The first four bytes give the recording's frame
 * count, the rest is the file. */
#include "core/cdr_record.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    cdr_record_event_check((const char *)data, size);
    if (size >= 4) {
        uint32_t frames;
        memcpy(&frames, data, sizeof(frames));
        cdr_record_event_check_in((const char *)data + 4, size - 4, "20261215083800", frames, 30);
    }
    return 0;
}
