/* The recorder's audio on a board: the pipeline as the media start builds
 * it, the AAC stream of encoder channel 0 checked with ffprobe and ffmpeg,
 * the microphone controls, the speaker volume, and the voice prompts as the
 * speaker plays them (capture file and journal). One pipeline per board:
 * the environment starts it once for every test of this program. */
#include "common/audio_comm.h"
#include "common/sample_comm_sys.h"
#include "core/cdr_audio.h"
#include "core/cdr_config.h"
#include "platform/host/acodec_model.h"
#include "platform/host/sim.h"
#include "platform/mpi_audio.h"
#include "boardsim/board_state.h"
#include "tests/audio/audio_test_util.h"

#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>

#include <string>
#include <vector>

// 1024 samples / 16000 Hz = 0.064 s, the exact step between consecutive frame stamps.
static const HI_U64 kFrameUs = 64000;   /* 1024 samples at 16 kHz */

// Runs once before all tests and sets up the single pipeline they share. The system gets one
// common pool of two 4096-byte blocks.
class AudioBoard : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(board_state_open(), 0);
        VB_CONF_S vb;
        memset(&vb, 0, sizeof(vb));
        vb.u32MaxPoolCnt = 1;
        vb.astCommPool[0].u32BlkSize = 4096;
        vb.astCommPool[0].u32BlkCnt = 2;
        ASSERT_EQ(SAMPLE_COMM_SYS_Init(&vb), 0);
        // Set before cdr_audio_init because its start-up applies them. Volume 50 shows up in the
        // journal as output_vol -19, and sensitivity 3 as mic_gain 15.
        g_cdr_systemconfig.volume = 50;
        g_cdr_systemconfig.volumeRecordingSensitivity = 3;
        g_cdr_systemconfig.bluetooth = 0;
        ASSERT_EQ(cdr_audio_init(), 0);
    }
};

/* ---- pipeline ---- */

TEST(AudioPipeline, IsBuiltInOrderWithTheConfiguredCodecSettings)
{
    // The journal is read once; the steps are then searched for in order.
    std::vector<JournalLine> j = read_journal();
    /* Each step after the one before. */
    const struct {
        const char *src, *what;
    } steps[] = {
        {"mpp", "mpp_aenc_register_encoder pt=37 name=Aac"},
        {"mpp", "mpp_aenc_register_encoder pt=42 name=Aaclc"},
        {"mpp", "mpp_adec_register_decoder pt=37 name=Aac"},
        {"mpp", "mpp_adec_register_decoder pt=42 name=Aaclc"},
        {"acodec", "reset"},
        {"acodec", "sample_rate 25"},
        {"acodec", "input_mode 4"},
        {"acodec", "mic_gain_l 15"},
        {"acodec", "mic_gain_r 15"},
        {"acodec", "input_vol 45"},
        {"acodec", "output_vol -19"},
        {"acodec", "dac_mute_l 0 0"},
        {"acodec", "dac_mute_r 0 0"},
        {"mpp", "HI_MPI_AI_SetPubAttr dev=0 rate=16000 width=1 mode=0 sound=0 frames=30 pt=1024 chns=1"},
        {"mpp", "HI_MPI_AI_Enable dev=0"},
        {"mpp", "HI_MPI_AI_EnableChn dev=0 chn=0"},
        {"mpp", "HI_MPI_AI_SetVqeAttr dev=0 chn=0 ao=0/0 hpf=1 aec=1 anr=1 rnr=0 agc=1 eq=0 hdr=0 rate=16000 "
                "frame=1024 state=2 hpfusr=1 hpf=150"},
        {"mpp", "HI_MPI_AI_EnableVqe dev=0 chn=0"},
        {"mpp", "HI_MPI_AENC_CreateChn chn=0 pt=37 frame=1024 buf=30"},
        {"mpp", "mpp_sys_bind 21.0.0 -> 23.0.0"},
        {"mpp", "HI_MPI_ADEC_CreateChn chn=0 pt=23 mode=0 buf=20"},
        {"mpp", "HI_MPI_AO_SetPubAttr dev=0 rate=8000 width=1 mode=0 sound=0 frames=30 pt=320 chns=1"},
        {"mpp", "HI_MPI_AO_Enable dev=0"},
        {"mpp", "HI_MPI_AO_SetTrackMode dev=0 mode=4"},
        {"mpp", "HI_MPI_AO_SetVolume dev=0 volume=6"},
        {"mpp", "HI_MPI_AO_EnableChn dev=0 chn=0"},
        {"mpp", "mpp_sys_bind 24.0.0 -> 22.0.0"},
        /* Then the configured volume and microphone. */
        {"acodec", "output_vol -19"},
        {"acodec", "mic_gain_l 15"},
        {"acodec", "mic_gain_r 15"},
        {"acodec", "boost_l 1"},
        {"acodec", "adc_mute_l 0 0"},
        {"acodec", "adc_mute_r 0 0"},
    };
    // Each step is searched from the line after the previous match, so other lines may come
    // between steps but the order is enforced. output_vol and mic_gain must therefore appear a
    // second time, after the playback bind.
    size_t at = 0;
    for (auto &s : steps) {
        long i = find_line(j, at, s.src, s.what);
        ASSERT_GE(i, 0) << "missing after line " << at << ": " << s.src << " " << s.what;
        at = (size_t)i + 1;
    }
    /* The audio side's handler is the one in force for both signals. */
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old;
        // A null new action only reads the handler in force, without changing it.
        ASSERT_EQ(sigaction(sig, NULL, &old), 0);
        EXPECT_EQ(old.sa_handler, SAMPLE_AUDIO_HandleSig) << sig;
    }
}

/* Takes what the channel holds now, releasing it. */
static void drain_channel(void)
{
    AUDIO_STREAM_S s;
    // A timeout of 0 makes the call return at once, with non-zero when the channel is empty.
    // Draining ensures the frames read next were captured after the test's own changes.
    while (HI_MPI_AENC_GetStream(0, &s, 0) == 0)
        HI_MPI_AENC_ReleaseStream(0, &s);
}

struct AacFrame {
    std::vector<uint8_t> data;
    HI_U64 ts;
    HI_U64 taken_at;   /* media clock when taken */
};

/* Reads n frames the way the record thread does: select, get, release. */
static std::vector<AacFrame> read_frames(int n)
{
    std::vector<AacFrame> out;
    // The descriptor turns readable when a frame is waiting in channel 0.
    int fd = HI_MPI_AENC_GetFd(0);
    EXPECT_GE(fd, 0);
    while ((int)out.size() < n) {
        fd_set rfds;
        FD_ZERO(&rfds);
        FD_SET(fd, &rfds);
        // Declared inside the loop, so each select gets a fresh 30 s even where select shortens
        // tv.
        struct timeval tv = {30, 0};   /* a frame is 64 ms; a loaded machine may stall */
        if (select(fd + 1, &rfds, NULL, NULL, &tv) <= 0) {
            ADD_FAILURE() << "no audio frame within 30 s";
            break;
        }
        AUDIO_STREAM_S s;
        // Readiness reported by select does not guarantee that a get succeeds; the loop tries
        // again.
        if (HI_MPI_AENC_GetStream(0, &s, 0) != 0)
            continue;
        // The bytes are copied before the release, because pStream belongs to the channel once it
        // is released.
        out.push_back(AacFrame{std::vector<uint8_t>(s.pStream, s.pStream + s.u32Len), s.u64TimeStamp,
                               sim_clock_us()});
        EXPECT_EQ(HI_MPI_AENC_ReleaseStream(0, &s), 0);
    }
    return out;
}

static std::vector<int16_t> decode_file(const std::string &path, int *status)
{
    // ffmpeg writes raw interleaved signed 16-bit samples on standard output. An odd trailing byte
    // is dropped by the halving on the next line.
    std::string pcm = run_cmd("ffmpeg -v error -i " + path + " -f s16le -acodec pcm_s16le -", status);
    std::vector<int16_t> s(pcm.size() / 2);
    memcpy(s.data(), pcm.data(), s.size() * 2);
    return s;
}

TEST(AudioPipeline, EncoderChannelGivesAacLcOfTheMicrophoneOnTheMediaClock)
{
    ASSERT_EQ(acodec_model_set_mic_tone(750), 0);
    drain_channel();
    // 50 frames × 64 ms = 3.2 s of sound.
    std::vector<AacFrame> frames = read_frames(50);   /* 3.2 s */
    ASSERT_EQ(frames.size(), 50u);

    const std::string dump = "/tmp/audio_dump.aac";
    FILE *f = fopen(dump.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (size_t i = 0; i < frames.size(); i++) {
        const AacFrame &fr = frames[i];
        ASSERT_GT(fr.data.size(), 7u);
        const uint8_t *h = fr.data.data();
        EXPECT_EQ(h[0], 0xFF);
        EXPECT_EQ(h[1], 0xF1) << "MPEG-4 ADTS without CRC";
        EXPECT_EQ(h[2] >> 6, 1) << "AAC-LC";
        EXPECT_EQ((h[2] >> 2) & 0xF, 8) << "16000 Hz";
        EXPECT_EQ(((h[2] & 1) << 2) | (h[3] >> 6), 2) << "two channels";
        EXPECT_EQ((size_t)(((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5)), fr.data.size());
        if (i > 0) {
            EXPECT_EQ(fr.ts - frames[i - 1].ts, kFrameUs) << "frame " << i;
        }
        /* Stamped on the media clock: captured, then handed out soon after
         * (within what the microphone's and the channel's queues hold, 30
         * frames each, about 4 s; a stamp of another clock is off by far
         * more). */
        EXPECT_LE(fr.ts, fr.taken_at);
        // Each queue holds 30 frames of 64 ms, so both together hold 60 × 64 ms = 3.84 s. The 5 s
        // bound allows for that and still rejects a stamp taken from another clock.
        EXPECT_LT(fr.taken_at - fr.ts, 5000000u) << "frame " << i;
        fwrite(fr.data.data(), 1, fr.data.size(), f);
    }
    fclose(f);

    int st;
    // nw=1 makes ffprobe print bare key=value lines, which the find calls below match.
    std::string probe = run_cmd("ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels "
                                "-of default=nw=1 " + dump, &st);
    EXPECT_EQ(st, 0) << probe;
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
    EXPECT_NE(probe.find("profile=LC"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=16000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;

    std::vector<int16_t> pcm = decode_file(dump, &st);
    ASSERT_EQ(st, 0);
    // More than 32000 values, that is at least one second of stereo at 16 kHz.
    ASSERT_GT(pcm.size(), 2u * 16000);
    std::vector<int16_t> left, right;
    // Skips 16000 values, which is 8000 stereo pairs or 0.5 s. Even indices are left, odd indices
    // right.
    for (size_t i = 16000; i + 1 < pcm.size(); i += 2) {   /* past the start-up */
        left.push_back(pcm[i]);
        right.push_back(pcm[i + 1]);
    }
    double p750 = tone_power(left, 750, 16000);
    // The 750 Hz tone must be more than 100 times, or 20 dB, stronger than each other probed
    // frequency.
    for (double other : {300.0, 1000.0, 1500.0, 3000.0})
        EXPECT_GT(p750, 100 * tone_power(left, other, 16000)) << other << " Hz";
    // Both channels carry the tone at equal power within 1%, as a mono capture copied into two
    // channels should.
    EXPECT_NEAR(tone_power(right, 750, 16000) / p750, 1.0, 0.01);
    acodec_model_set_mic_tone(ACODEC_DEFAULT_TONE_HZ);
}

static double decoded_peak(const std::vector<AacFrame> &frames)
{
    const std::string dump = "/tmp/audio_mute.aac";
    FILE *f = fopen(dump.c_str(), "wb");
    for (const AacFrame &fr : frames)
        fwrite(fr.data.data(), 1, fr.data.size(), f);
    fclose(f);
    int st;
    std::vector<int16_t> pcm = decode_file(dump, &st);
    EXPECT_EQ(st, 0);
    double peak = 0;
    // Only the second half of the decoded samples is searched, so the codec's start-up delay is
    // skipped.
    for (size_t i = pcm.size() / 2; i < pcm.size(); i++)   /* past the codec's delay */
        peak = fmax(peak, fabs((double)pcm[i]));
    return peak;
}

TEST(AudioControls, SensitivityZeroMutesTheMicrophone)
{
    // Sensitivity 0 sets both microphone gains to 0 and mutes both ADCs; the left boost stays
    // enabled.
    ASSERT_EQ(Set_VolumeRecordingSensitivity(0), 0);
    EXPECT_EQ(g_cdr_systemconfig.volumeRecordingSensitivity, 0);
    EXPECT_EQ(acodec_model_value(ACODEC_SET_GAIN_MICL, 0), 0);
    EXPECT_EQ(acodec_model_value(ACODEC_SET_GAIN_MICR, 0), 0);
    EXPECT_EQ(acodec_model_value(ACODEC_ENABLE_BOOSTL, 0), 1);
    EXPECT_EQ(acodec_model_value(ACODEC_SET_ADCL_MUTE, 1), 1);
    EXPECT_EQ(acodec_model_value(ACODEC_SET_ADCR_MUTE, 1), 1);
    drain_channel();
    // 12 frames are about 0.77 s. A peak below 50 counts as silence.
    EXPECT_LT(decoded_peak(read_frames(12)), 50.0) << "a muted microphone records silence";

    // Back to 3, the start-up value, which restores gain 15 and unmutes both ADCs.
    ASSERT_EQ(Set_VolumeRecordingSensitivity(3), 0);
    EXPECT_EQ(acodec_model_value(ACODEC_SET_GAIN_MICL, 0), 15);
    EXPECT_EQ(acodec_model_value(ACODEC_SET_GAIN_MICR, 0), 15);
    EXPECT_EQ(acodec_model_value(ACODEC_SET_ADCL_MUTE, 1), 0);
    EXPECT_EQ(acodec_model_value(ACODEC_SET_ADCR_MUTE, 1), 0);
    drain_channel();
    EXPECT_GT(decoded_peak(read_frames(12)), 2000.0) << "the microphone is back";
}

TEST(AudioControls, VolumeReachesTheCodec)
{
    const struct {
        int volume, reg;
    } cases[] = {{0, -121}, {100, 6}, {50, -19}, {1, -43}, {2, -43}, {-1, -44}, {5, -41}};
    for (auto &c : cases) {
        EXPECT_EQ(Set_VolumeCtrl(c.volume), 0);
        EXPECT_EQ(g_cdr_systemconfig.volume, c.volume);
        EXPECT_EQ(acodec_model_value(ACODEC_SET_OUTPUT_VOL, 0), c.reg) << "volume " << c.volume;
    }
    // Restores the start-up volume, so later tests see the register at -19.
    Set_VolumeCtrl(50);
}

TEST(AudioControls, RaisingTheVolumeFromZeroUnmutesTheSpeaker)
{
    // Mutes the speaker first, so the test can show that raising the volume clears both DAC mutes.
    Set_MuteVolume(0);   /* as the start-up set-up leaves it for volume 0 */
    EXPECT_EQ(Set_VolumeCtrl(0), 0);
    EXPECT_EQ(acodec_model_value(ACODEC_SET_DACL_MUTE, 1), 1);
    EXPECT_EQ(Set_VolumeCtrl(30), 0);
    EXPECT_EQ(acodec_model_value(ACODEC_SET_DACL_MUTE, 1), 0);
    EXPECT_EQ(acodec_model_value(ACODEC_SET_DACR_MUTE, 1), 0);
    Set_VolumeCtrl(50);
}

TEST(AudioControls, SpeakerAndMicrophoneMute)
{
    EXPECT_EQ(Set_MuteVolume(0), 0);
    EXPECT_EQ(acodec_model_value(ACODEC_SET_DACL_MUTE, 1), 1);
    EXPECT_EQ(acodec_model_value(ACODEC_SET_DACR_MUTE, 1), 1);
    EXPECT_EQ(Set_MuteVolume(1), 0);
    EXPECT_EQ(acodec_model_value(ACODEC_SET_DACL_MUTE, 1), 0);
    EXPECT_EQ(Set_AI_MuteVolume(0), 0);
    EXPECT_EQ(acodec_model_mic_muted(), 1);
    EXPECT_EQ(Set_AI_MuteVolume(1), 0);
    EXPECT_EQ(acodec_model_mic_muted(), 0);
}

/* ---- prompts ---- */

static const double kBlockSeconds = 640.0 / 16000.0;

static std::vector<uint8_t> prompt_file(const std::string &name)
{
    std::vector<uint8_t> b = read_bytes("/home/audiofile/" + name + ".pcm");
    EXPECT_FALSE(b.empty()) << name;
    return b;
}

TEST(AudioPrompts, PlayInRequestOrderAtRealTimePaceWithTheAmplifier)
{
    const std::string capture = std::string(board_run_dir()) + "/speaker.pcm";
    // The capture file keeps growing across tests; only the bytes added after this point are
    // compared.
    const size_t captured_before = read_bytes(capture).size();
    // Journal searches start here, so lines from earlier tests cannot match.
    const size_t from = read_journal().size();

    ASSERT_EQ(cdr_audio_play_prompt(6, 875), 0);
    ASSERT_EQ(cdr_audio_play_prompt(1, 0), 0);

    // The files the two requests must play, in request order.
    const std::vector<std::string> names = {"adjusttheradioto", "8", "shi", "7", "dot", "5", "mhz", "100",
                                            "imagecapture", "100"};
    std::vector<uint8_t> expected;
    size_t blocks = 0;
    for (const std::string &n : names) {
        std::vector<uint8_t> b = prompt_file(n);
        expected.insert(expected.end(), b.begin(), b.end());
        // Each file starts a new block, so its block count rounds up. For example, 1000 bytes take
        // 2 blocks.
        blocks += (b.size() + 639) / 640;
    }
    const double seconds = expected.size() / 16000.0;

    /* Played, then the amplifier goes off about 3 s later. */
    ASSERT_TRUE(wait_journal(
        [&](const std::vector<JournalLine> &j) {
            long first = find_line(j, from, "speaker", "block");
            return first >= 0 && find_line(j, (size_t)first, "gpio", "GPIO6_1 0") >= 0;
        },
        2 * seconds + 60));

    std::vector<uint8_t> got = read_bytes(capture);
    ASSERT_EQ(got.size() - captured_before, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin() + (long)captured_before))
        << "the speaker played the prompt files in request order";

    std::vector<JournalLine> j = read_journal();
    long amp_on = find_line(j, from, "gpio", "GPIO6_1 1");
    long first = find_line(j, from, "speaker", "block");
    ASSERT_GE(amp_on, 0);
    EXPECT_LT(amp_on, first) << "amplifier on before the first block";
    std::vector<long> block_lines;
    // Collects every speaker block line from the first one on; find_line returns -1 once none are
    // left, which ends the loop.
    for (long i = first; i >= 0; i = find_line(j, (size_t)i + 1, "speaker", "block"))
        block_lines.push_back(i);
    ASSERT_EQ(block_lines.size(), blocks);
    for (long i : block_lines)
        EXPECT_NE(j[(size_t)i].text.find("bytes="), std::string::npos);
    for (long i : block_lines)
        EXPECT_NE(j[(size_t)i].text.find("amp=on"), std::string::npos) << j[(size_t)i].text;

    const double t_first = j[(size_t)block_lines.front()].t;
    const double t_last = j[(size_t)block_lines.back()].t;
    /* Real-time pace: never faster. A loaded machine makes some blocks
     * late by what the scheduler withholds, which a player does not make
     * up, so slowness is judged by the typical block: the median time
     * from one block's start to the next is a block's length (a player
     * that paused a block's time between blocks takes two). */
    const double played = seconds - kBlockSeconds;
    EXPECT_GT(t_last - t_first, played - 0.05) << "real-time pace";
    std::vector<double> gaps;
    for (size_t k = 1; k < block_lines.size(); k++)
        gaps.push_back(j[(size_t)block_lines[k]].t - j[(size_t)block_lines[k - 1]].t);
    // nth_element places the median gap in the middle slot without sorting the rest.
    std::nth_element(gaps.begin(), gaps.begin() + (long)gaps.size() / 2, gaps.end());
    EXPECT_LT(gaps[gaps.size() / 2], kBlockSeconds * 1.5) << "real-time pace: median time between blocks";
    long amp_off = find_line(j, (size_t)block_lines.back(), "gpio", "GPIO6_1 0");
    ASSERT_GE(amp_off, 0);
    // Measured from the start of the last block, so it includes that block's 0.04 s.
    const double off_after = j[(size_t)amp_off].t - t_last;
    EXPECT_GT(off_after, 2.9);
    EXPECT_LT(off_after, 5.5);   /* 3 s and a late wake-up; twice the wait is a fault */
    /* Without Bluetooth the line stays an output, driven low. */
    EXPECT_EQ(board_gpio_is_output(6, 1), 1);
    EXPECT_EQ(board_gpio_level(6, 1), 0);
}

TEST(AudioPrompts, WithBluetoothTheAmplifierLineBecomesAnInputAfterTheBurst)
{
    const size_t from = read_journal().size();
    // Set only after start-up and reset at the end, so the other tests still run without
    // Bluetooth.
    g_cdr_systemconfig.bluetooth = 1;
    ASSERT_EQ(cdr_audio_play_prompt(14, 0), 0);
    EXPECT_TRUE(wait_journal(
        [&](const std::vector<JournalLine> &j) { return find_line(j, from, "gpio", "GPIO6_1 in") >= 0; }, 60));
    EXPECT_EQ(board_gpio_is_output(6, 1), 0);
    std::vector<JournalLine> j = read_journal();
    // The line must be driven low before it is switched to an input.
    EXPECT_LT(find_line(j, from, "gpio", "GPIO6_1 0"), find_line(j, from, "gpio", "GPIO6_1 in"))
        << "driven low before it is let go";
    g_cdr_systemconfig.bluetooth = 0;
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Google Test takes ownership of the environment and runs its SetUp before the first test.
    testing::AddGlobalTestEnvironment(new AudioBoard);
    return RUN_ALL_TESTS();
}
