/* Prompt selection in process: the files each request queues, in order,
 * always ending with 100.pcm; the spoken FM frequency digit by digit. The
 * player is not started here, so the queue holds what was requested. */
#include "core/cdr_audio.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

/* The names (without folder and ".pcm") of what is queued, emptying it. */
static std::vector<std::string> take_queue(void)
{
    std::vector<std::string> names;
    void *item;
    while (cdr_ring_pop(&g_prompt_player.queue, &item)) {
        std::string path = (const char *)item;
        free(item);
        const std::string dir = "/home/audiofile/";
        if (path.compare(0, dir.size(), dir) == 0 && path.size() > dir.size() + 4 &&
            path.compare(path.size() - 4, 4, ".pcm") == 0)
            names.push_back(path.substr(dir.size(), path.size() - dir.size() - 4));
        else
            names.push_back("?" + path);
    }
    return names;
}

struct PromptCase {
    int code, arg;
    std::vector<std::string> files;
};

static const PromptCase kCases[] = {
    {0, 0, {"poweron", "100"}},
    {1, 0, {"imagecapture", "100"}},
    {2, 0, {"100"}},
    {3, 0, {"nosd", "100"}},
    {4, 0, {"systemupdate", "100"}},
    {5, 0, {"photoassociatedvideo", "close", "100"}},
    {5, 1, {"photoassociatedvideo", "open", "100"}},
    {6, 875, {"adjusttheradioto", "8", "shi", "7", "dot", "5", "mhz", "100"}},
    {6, 1000, {"adjusttheradioto", "1", "bai", "mhz", "100"}},
    {6, 1035, {"adjusttheradioto", "1", "bai", "0", "3", "dot", "5", "mhz", "100"}},
    {6, 900, {"adjusttheradioto", "9", "shi", "mhz", "100"}},
    {6, 1080, {"adjusttheradioto", "1", "bai", "0", "8", "mhz", "100"}},
    {6, 0, {"100"}},
    {6, -5, {"100"}},
    {7, 0, {"reset", "100"}},
    {8, 0, {"formatsd", "100"}},
    {9, 0, {"settimeok", "100"}},
    {10, 0, {"systemupdate", "100"}},
    {11, 1, {"100"}},
    {11, 2, {"startpairing", "100"}},
    {12, 0, {"startrecord", "100"}},
    {13, 0, {"usbout", "100"}},
    {14, 0, {"didi", "100"}},
    {15, 0, {"gpsok", "100"}},
    {16, 0, {"100"}},
    {-1, 0, {"100"}},
};

TEST(AudioPrompt, EachCodeQueuesItsFilesThen100)
{
    take_queue();
    for (const PromptCase &c : kCases) {
        EXPECT_EQ(cdr_audio_play_prompt(c.code, c.arg), 0);
        EXPECT_EQ(take_queue(), c.files) << "code " << c.code << " arg " << c.arg;
    }
}

TEST(AudioPrompt, FullQueueDropsFurtherFiles)
{
    take_queue();
    for (int i = 0; i < 40; i++)
        cdr_audio_play_prompt(1, 0);   /* 80 files for 64 slots */
    std::vector<std::string> q = take_queue();
    ASSERT_EQ(q.size(), (size_t)CDR_RING_SLOTS);
    EXPECT_EQ(q.front(), "imagecapture");
    EXPECT_EQ(q.back(), "100");
}
