/* Helpers of the audio tests on a board: the board journal as lines, files
 * as bytes, a shell command's output, and the strength of one tone. */
#ifndef AUDIO_TEST_UTIL_H
#define AUDIO_TEST_UTIL_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

typedef ts_journal_line JournalLine;

std::vector<JournalLine> read_journal(void);
/* Index of the first line at or after `from` whose source is src and
 * whose text contains what; -1 if none. */
long find_line(const std::vector<JournalLine> &j, size_t from, const std::string &src, const std::string &what);
/* Waits (at most timeout_s) until pred holds on the journal; true if so. */
bool wait_journal(const std::function<bool(const std::vector<JournalLine> &)> &pred, double timeout_s);

std::vector<uint8_t> read_bytes(const std::string &path);
/* Runs cmd through the shell; its standard output, and its status in *status. */
std::string run_cmd(const std::string &cmd, int *status);

/* Power of the frequency hz in mono samples (Goertzel), per sample. */
double tone_power(const std::vector<int16_t> &s, double hz, double rate);

#endif
