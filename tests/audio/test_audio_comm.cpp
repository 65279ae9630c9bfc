/* The audio corner of the media platform layer on a board, without the
 * recorder's pipeline: the codec set-up requests for a table of rates and
 * settings, the refusals of the start operations, a failing volume that
 * does not stop the output start, and the tear-down of running workers. */
#include "common/audio_comm.h"
#include "core/cdr_audio.h"
#include "common/sample_comm_sys.h"
#include "core/cdr_config.h"
#include "platform/host/acodec_model.h"
#include "platform/host/sim.h"
#include "boardsim/board_state.h"
#include "tests/audio/audio_test_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <string>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class AudioCommBoard : public testing::Environment {
public:
    void SetUp() override
    {
        // Each test runs against this one board state and this one initialised system, because
        // gtest calls a global environment's SetUp once before the first test.
        ASSERT_EQ(board_state_open(), 0);
        VB_CONF_S vb;
        // Zeroing the whole config leaves only the single pool set below (two 4096-byte blocks) in
        // effect.
        memset(&vb, 0, sizeof(vb));
        vb.u32MaxPoolCnt = 1;
        vb.astCommPool[0].u32BlkSize = 4096;
        vb.astCommPool[0].u32BlkCnt = 2;
        ASSERT_EQ(SAMPLE_COMM_SYS_Init(&vb), 0);
    }
};

// Builds a mono, 16-bit, 30-frame device attribute with the caller's rate and points per frame;
// every other field stays zero.
static AUDIO_DEV_ATTR_S dev_attr(HI_U32 rate, HI_U32 pt)
{
    AUDIO_DEV_ATTR_S a;
    memset(&a, 0, sizeof(a));
    a.u32SampleRate = rate;
    a.u32BitWidth = AUDIO_BIT_WIDTH_16;
    a.u32FrmNum = 30;
    a.u32PtNumPerFrm = pt;
    a.u32ChnCnt = 1;
    return a;
}

TEST(AudioCodecSetup, RequestsFollowRateVolumeAndSensitivity)
{
    // Each row gives the inputs (rate and the two config values) and then the expected results:
    // the acodec rate code, the return value, the printed and set output volume, the DAC mute
    // state and the gain on both microphones, which is 5 per sensitivity step (3 gives 15, 4 gives
    // 20).
    const struct {
        HI_U32 rate;
        int volume, sensitivity;
        int rate_code, result, out_vol, mute, gain;
    } cases[] = {
        {16000, 50, 3, 25, 0, -19, 0, 15},
        {44100, 100, 4, 26, 0, 6, 0, 20},
        {8000, 2, 1, 24, 0, -43, 0, 5},
        {96000, 0, 0, 27, 0, -121, 1, 0},
        {22050, 256, 2, 25, 0, 84, 1, 10},   /* low 8 bits of the volume are 0: muted */
        {7000, 50, 3, 0, -1, -19, 0, 15},    /* unsupported rate: code 0, the rest still sent */
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.rate);
        // The volume and sensitivity are set before each call, because the expected gain and
        // output volume in every row follow these two config fields.
        g_cdr_systemconfig.volume = c.volume;
        g_cdr_systemconfig.volumeRecordingSensitivity = c.sensitivity;
        // Only journal lines added by this row's call are searched, so an earlier row's
        // "sample_rate" line cannot satisfy the check.
        const size_t from = read_journal().size();
        AUDIO_DEV_ATTR_S a = dev_attr(c.rate, 1024);
        CaptureStdout();
        EXPECT_EQ(SAMPLE_COMM_AUDIO_CfgAcodec(&a), c.result);
        std::string out = GetCapturedStdout();
        // Only the 7000 row fails, and its output must carry both the inner codec message and the
        // outer failure message.
        if (c.result != 0) {
            EXPECT_NE(out.find("SAMPLE_INNER_CODEC_CfgAudio: not support enSample:7000\n"), std::string::npos);
            EXPECT_NE(out.find("SAMPLE_COMM_AUDIO_CfgAcodec:SAMPLE_INNER_CODEC_CfgAudio failed\n"),
                      std::string::npos);
        }
        // The volume line is expected in every row, including the failing one, so set-up goes on
        // past an unsupported rate.
        EXPECT_NE(out.find("=================iVol:" + std::to_string(c.out_vol) + "\n"), std::string::npos);
        std::vector<JournalLine> j = read_journal();
        EXPECT_GE(find_line(j, from, "acodec", "sample_rate " + std::to_string(c.rate_code)), 0);
        // The mixer stays at 4 and the input volume at 45 whatever the row; only gain, output
        // volume and mute follow the inputs.
        EXPECT_EQ(acodec_model_value(ACODEC_SET_MIXER_MIC, 0), 4);
        EXPECT_EQ(acodec_model_value(ACODEC_SET_GAIN_MICL, 0), c.gain);
        EXPECT_EQ(acodec_model_value(ACODEC_SET_GAIN_MICR, 0), c.gain);
        EXPECT_EQ(acodec_model_value(ACODEC_SET_INPUT_VOL, 0), 45);
        EXPECT_EQ(acodec_model_value(ACODEC_SET_OUTPUT_VOL, 0), c.out_vol);
        EXPECT_EQ(acodec_model_value(ACODEC_SET_DACL_MUTE, 1), c.mute);
        EXPECT_EQ(acodec_model_value(ACODEC_SET_DACR_MUTE, 1), c.mute);
    }
}

// The refused types are PT_AAC for the decoder (printed as 37) and 99 for the encoder; neither
// call may create a channel.
TEST(AudioStart, RefusedPayloadTypesCreateNothing)
{
    const size_t from = read_journal().size();
    CaptureStdout();
    EXPECT_EQ(SAMPLE_COMM_AUDIO_StartAdec(0, PT_AAC), -1);
    EXPECT_EQ(SAMPLE_COMM_AUDIO_StartAenc(1, 1024, 99), -1);
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("SAMPLE_COMM_AUDIO_StartAdec: invalid aenc payload type:37\n"), std::string::npos);
    EXPECT_NE(out.find("SAMPLE_COMM_AUDIO_StartAenc: invalid aenc payload type:99\n"), std::string::npos);
    std::vector<JournalLine> j = read_journal();
    // find_line gives a negative index when no line after from matches.
    EXPECT_LT(find_line(j, from, "mpp", "HI_MPI_ADEC_CreateChn"), 0);
    EXPECT_LT(find_line(j, from, "mpp", "HI_MPI_AENC_CreateChn"), 0);
}

TEST(AudioStart, InputWithAnUnknownVoiceQualityTypeFails)
{
    AUDIO_DEV_ATTR_S a = dev_attr(16000, 1024);
    AI_VQE_ATTR_S vqe;
    memset(&vqe, 0, sizeof(vqe));
    CaptureStdout();
    // A zeroed voice-quality record combined with type 2 makes the start fail, and the failure is
    // reported with code 0xffffffff.
    EXPECT_EQ(SAMPLE_COMM_AUDIO_StartAi(0, 1, &a, 0, HI_FALSE, &vqe, 2), -1);
    EXPECT_NE(GetCapturedStdout().find("SAMPLE_COMM_AUDIO_StartAi: SetAiVqe2(0,0) failed with 0xffffffff\n"),
              std::string::npos);
    // The input is stopped after the failed start, so the second start on device 0 begins from a
    // stopped device.
    ASSERT_EQ(SAMPLE_COMM_AUDIO_StopAi(0, 1, HI_FALSE, HI_FALSE), 0);
    /* Without a record the type is not looked at. */
    EXPECT_EQ(SAMPLE_COMM_AUDIO_StartAi(0, 1, &a, 0, HI_FALSE, NULL, 2), 0);
    EXPECT_EQ(SAMPLE_COMM_AUDIO_StopAi(0, 1, HI_FALSE, HI_FALSE), 0);
}

TEST(AudioStart, FailedVolumeDoesNotStopTheOutput)
{
    AUDIO_DEV_ATTR_S a = dev_attr(8000, 320);
    // The cast turns the unsigned code into the negative HI_S32 that the injected call returns;
    // the message prints it in lowercase hex.
    const HI_S32 code = (HI_S32)0xA016800Fu;
    sim_inject("HI_MPI_AO_SetVolume", code);
    const size_t from = read_journal().size();
    CaptureStdout();
    EXPECT_EQ(SAMPLE_COMM_AUDIO_StartAo(0, 1, &a, 0, HI_FALSE, NULL, 0), 0);
    std::string out = GetCapturedStdout();
    // The injection is cleared right after the call, so a later StartAo's volume call succeeds.
    sim_inject("HI_MPI_AO_SetVolume", 0);
    EXPECT_NE(out.find("SAMPLE_COMM_AUDIO_StartAo: HI_MPI_AO_SetVolume(0), failed with 0xa016800f!\n"),
              std::string::npos);
    // Unlike the other messages, the track-mode line ends in "\r\n".
    EXPECT_NE(out.find("HI_MPI_AO_GetTrackMode:4\r\n"), std::string::npos);
    EXPECT_GE(find_line(read_journal(), from, "mpp", "HI_MPI_AO_EnableChn dev=0 chn=0"), 0);
    EXPECT_EQ(SAMPLE_COMM_AUDIO_StopAo(0, 1, HI_FALSE, HI_FALSE), 0);
}

TEST(AudioWorkers, TearDownJoinsARunningFileWorker)
{
    // With no worker started, the tear-down still returns 0.
    EXPECT_EQ(SAMPLE_COMM_AUDIO_DestoryAllTrd(), 0) << "nothing started: nothing to join";

    AUDIO_DEV_ATTR_S a = dev_attr(8000, 320);
    ASSERT_EQ(SAMPLE_COMM_AUDIO_StartAdec(1, PT_LPCM), 0);
    ASSERT_EQ(SAMPLE_COMM_AUDIO_StartAo(0, 1, &a, 0, HI_FALSE, NULL, 0), 0);
    // The arguments bind output device 0, channel 0 to decoder channel 1, which is the path the
    // file worker's frames take to the speaker.
    ASSERT_EQ(SAMPLE_COMM_AUDIO_BindAdecAo(0, 0, 1), 0);
    FILE *fp = fopen("/home/audiofile/didi.pcm", "rb");
    ASSERT_NE(fp, nullptr);
    const size_t from = read_journal().size();
    // from is taken before the worker starts, so the first speaker "block" found after it proves
    // that frames from this file reached the output (waiting up to 60).
    ASSERT_EQ(SAMPLE_COMM_AUDIO_CreatTrdFileAdec(1, fp), 0);
    EXPECT_TRUE(wait_journal(
        [&](const std::vector<JournalLine> &j) { return find_line(j, from, "speaker", "block") >= 0; }, 60));
    EXPECT_EQ(SAMPLE_COMM_AUDIO_DestoryAllTrd(), 0);
    /* Joined: nothing more reaches the speaker. */
    size_t after = read_journal().size();
    // The 200 ms pause gives a worker that had not been joined time to write another speaker block
    // after the recorded length.
    usleep(200000);
    EXPECT_LT(find_line(read_journal(), after, "speaker", "block"), 0);
    // The binding, the decoder and the output are undone in the reverse of their set-up order.
    EXPECT_EQ(SAMPLE_COMM_AUDIO_AoUnbindAdec(0, 0, 1), 0);
    EXPECT_EQ(SAMPLE_COMM_AUDIO_StopAdec(1), 0);
    EXPECT_EQ(SAMPLE_COMM_AUDIO_StopAo(0, 1, HI_FALSE, HI_FALSE), 0);
}

// The handler runs in the death test's child; dup2 makes its standard output go to standard error,
// where the matcher looks for "program exit abnormally!", and the child must then exit with 0.
TEST(AudioSignalDeathTest, TermTearsDownAndExitsWithZero)
{
    /* The handler prints on standard output; the check reads standard error. */
    EXPECT_EXIT(
        {
            dup2(2, 1);
            signal(SIGTERM, SAMPLE_AUDIO_HandleSig);
            raise(SIGTERM);
        },
        testing::ExitedWithCode(0), "program exit abnormally!");
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // gtest takes ownership of the environment and runs its SetUp before the first test.
    testing::AddGlobalTestEnvironment(new AudioCommBoard);
    return RUN_ALL_TESTS();
}
