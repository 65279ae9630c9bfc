/* Lost audio is visible outside the process: a microphone whose encoder
 * is never read, and whose own frame queue is never read, shows the frames
 * it captured and the frames each of them dropped in the board's
 * "audio_stats". */
#include "common/sample_comm_sys.h"
#include "platform/mpi_audio.h"
#include "platform/mpp_sys.h"
#include "boardsim/board_state.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

/* The counters of one "audio_stats" line ("aenc 0", "ai 0.0"). */
struct Counts {
    unsigned long long frames = 0, drops = 0;
};

bool read_counts(const std::string &who, Counts *out)
{
    std::string text = ts_read_text(std::string(board_run_dir()) + "/audio_stats");
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        char name[16], id[8];
        Counts c;
        if (sscanf(line.c_str(), "%15s %7s frames %llu drops %llu", name, id, &c.frames, &c.drops) == 4 &&
            who == std::string(name) + " " + id) {
            *out = c;
            return true;
        }
    }
    return false;
}

/* Waits until pred holds for the line (or the generous limit passes). */
template <typename P>
bool wait_counts(const std::string &who, P pred, Counts *last)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
        if (read_counts(who, last) && pred(*last))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(AudioStats, UnreadEncoderAndMicrophoneQueuesCountTheirDrops)
{
    ASSERT_EQ(0, board_state_open());
    VB_CONF_S vb;
    memset(&vb, 0, sizeof(vb));
    vb.u32MaxPoolCnt = 1;
    vb.astCommPool[0].u32BlkSize = 4096;
    vb.astCommPool[0].u32BlkCnt = 2;
    ASSERT_EQ(0, SAMPLE_COMM_SYS_Init(&vb));

    AUDIO_DEV_ATTR_S dev;
    memset(&dev, 0, sizeof(dev));
    dev.u32SampleRate = 16000;
    dev.u32BitWidth = AUDIO_BIT_WIDTH_16;
    dev.u32FrmNum = 30;
    dev.u32PtNumPerFrm = 1024;
    dev.u32ChnCnt = 1;
    ASSERT_EQ(0, HI_MPI_AI_SetPubAttr(0, &dev));
    ASSERT_EQ(0, HI_MPI_AI_Enable(0));
    AI_CHN_PARAM_S param = {1};   /* keeps one frame for a reader that never comes */
    ASSERT_EQ(0, HI_MPI_AI_SetChnParam(0, 0, &param));
    AENC_CHN_ATTR_S enc;
    memset(&enc, 0, sizeof(enc));
    enc.enType = PT_LPCM;
    enc.u32PtNumPerFrm = 1024;
    enc.u32BufSize = 2;
    ASSERT_EQ(0, HI_MPI_AENC_CreateChn(0, &enc));
    MPP_CHN_S ai = {HI_ID_AI, 0, 0}, aenc = {HI_ID_AENC, 0, 0};
    ASSERT_EQ(0, mpp_sys_bind(&ai, &aenc));
    ASSERT_EQ(0, HI_MPI_AI_EnableChn(0, 0));

    Counts e, m;
    EXPECT_TRUE(wait_counts("aenc 0", [](const Counts &c) { return c.drops >= 2; }, &e))
        << e.frames << " frames, " << e.drops << " drops";
    EXPECT_EQ(2u, e.frames);   /* the buffer's depth, then only drops */
    EXPECT_TRUE(wait_counts("ai 0.0", [](const Counts &c) { return c.drops >= 2; }, &m))
        << m.frames << " frames, " << m.drops << " drops";
    EXPECT_GE(m.frames, m.drops + 1);   /* the newest frame is still kept */
    ASSERT_TRUE(read_counts("aenc 1", &e));
    EXPECT_EQ(0u, e.frames + e.drops);

    HI_MPI_AI_DisableChn(0, 0);
    mpp_sys_unbind(&ai, &aenc);
    HI_MPI_AENC_DestroyChn(0);
    SAMPLE_COMM_SYS_Exit();
}

}  // namespace
