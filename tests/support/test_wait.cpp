// Waiting for an event in tests (test_wait.h).
#include "tests/support/test_wait.h"

#include <unistd.h>

bool ts_wait_for(const std::function<bool()> &cond, int ms)
{
    for (int waited = 0; waited < ms; waited += 10) {
        if (cond())
            return true;
        usleep(10 * 1000);
    }
    return cond();
}
