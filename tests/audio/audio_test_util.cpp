/* Helpers of the audio tests on a board. */
#include "tests/audio/audio_test_util.h"

#include "boardsim/board_state.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_support.h"

#include <fstream>
#include <sstream>

std::vector<JournalLine> read_journal(void)
{
    // Reads the whole journal file again on each call, so lines the board has added since the last
    // read are included.
    return ts_read_journal(std::string(board_run_dir()) + "/" BOARD_JOURNAL_NAME);
}

long find_line(const std::vector<JournalLine> &j, size_t from, const std::string &src, const std::string &what)
{
    for (size_t i = from; i < j.size(); i++)
        if (j[i].source == src && j[i].text.find(what) != std::string::npos)
            return (long)i;
    return -1;
}

bool wait_journal(const std::function<bool(const std::vector<JournalLine> &)> &pred, double timeout_s)
{
    // Polls every 50 ms. `waited` counts sleeps only, so the time spent in pred and in reading the
    // journal makes the real wait longer than timeout_s.
    for (double waited = 0; waited < timeout_s; waited += 0.05) {
        if (pred(read_journal()))
            return true;
        usleep(50000);
    }
    // One last check after the timeout, so a condition that became true during the final sleep
    // still counts.
    return pred(read_journal());
}

std::vector<uint8_t> read_bytes(const std::string &path)
{
    return ts_read_bytes(path);
}

std::string run_cmd(const std::string &cmd, int *status)
{
    return ts_run(cmd, status);
}

double tone_power(const std::vector<int16_t> &s, double hz, double rate)
{
    // Goertzel recurrence with coeff = 2·cos(2π·hz/rate). For example, hz 4000 at rate 16000 gives
    // coeff 0.
    double coeff = 2.0 * cos(2.0 * M_PI * hz / rate);
    double q1 = 0, q2 = 0;
    for (int16_t v : s) {
        double q0 = coeff * q1 - q2 + v;
        q2 = q1;
        q1 = q0;
    }
    // Squared magnitude at the target frequency, divided by the sample count so that runs of
    // different lengths compare. An empty input gives 0 instead of dividing by zero.
    double p = q1 * q1 + q2 * q2 - coeff * q1 * q2;
    return s.empty() ? 0 : p / (double)s.size();
}
