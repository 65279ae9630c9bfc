// A writer configuration as the record thread fills it, for the writer
// tests (calloc'ed: a threaded writer owns and frees it).
#ifndef TESTS_MP4_WRITER_CONFIG_H
#define TESTS_MP4_WRITER_CONFIG_H

#include "core/cdr_mp4_writer.h"

#include <stdint.h>
#include <string>
#include <vector>

cdr_mp4_writer_t *test_writer_config(const std::string &path, int seconds, int audio,
                                     const std::vector<uint8_t> &sps, const std::vector<uint8_t> &pps,
                                     cdr_mp4_finish_callbak on_finish);

#endif
