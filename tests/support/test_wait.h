// Waiting for an event in tests: polls a condition until it holds or a
// generous limit passes (never a fixed sleep in place of the event).
#ifndef TEST_WAIT_H
#define TEST_WAIT_H

#include <functional>

// Polls cond every 10 ms for up to ms; its last result.
bool ts_wait_for(const std::function<bool()> &cond, int ms);

#endif
