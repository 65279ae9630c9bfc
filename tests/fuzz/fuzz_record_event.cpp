/* Fuzz target: the pending-event file a running segment leaves on the card
 * (T.mp4_evt), read back at the next mount. */
#include "core/cdr_record.h"

#include <stddef.h>
#include <stdint.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    cdr_record_event_check((const char *)data, size);
    return 0;
}
