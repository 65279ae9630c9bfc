/* Fuzz target: the GPS RMC sentence parser, with the input as one
 * NUL-terminated sentence. */
#include "vehicle/cdr_gps.h"

#include <stdint.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string sentence((const char *)data, size);
    cdr_gps_info_t info;
    memset(&info, 0, sizeof(info));
    cdr_gps_parse_rmc(sentence.c_str(), &info);
    cdr_gps_info_t snapshot;
    cdr_gps_update_from_rmc(sentence.c_str(), &snapshot);
    return 0;
}
