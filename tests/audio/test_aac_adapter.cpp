/* The AAC codec adapter in process: configuration windows, PCM
 * accumulation across calls, the two-channel output of a mono capture,
 * ADTS framing, refusals, and the registries. */
#include "common/audio_aac_adp.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The adapter's refusal for bad parameters, compared as a raw value.
static const HI_S32 kBadParam = (HI_S32)0xA0178003u;

/* ---- configuration check ---- */

struct ConfigCase {
    // One configuration to check: coder format, sample rate, bit rate and output channels, with
    // the result and the printed reason expected.
    int format, rate, bitrate, chout;
    HI_S32 result;
    const char *message;   /* expected in the output, or "" */
};

// The rows probe each window at its edges. For example, AACLC at 16000 Hz accepts 16000 and 96000
// but refuses 15999 and 96001. The last row expects success together with a printed complaint
// about the format.
static const ConfigCase kConfigCases[] = {
    {0, 16000, 15999, 2, kBadParam, "AACLC 16000 Hz bitRate(15999) should be 16000 ~ 96000\n"},
    {0, 16000, 16000, 2, 0, ""},
    {0, 16000, 96000, 2, 0, ""},
    {0, 16000, 96001, 2, kBadParam, "AACLC 16000 Hz bitRate(96001) should be 16000 ~ 96000\n"},
    {0, 22050, 15000, 2, kBadParam, "AACLC 22025 Hz bitRate(15000) should be 16000 ~ 128000\n"},
    {0, 48000, 31999, 2, kBadParam, "AACLC 48000 Hz bitRate(31999)"},
    {0, 48000, 32000, 2, 0, ""},
    {0, 48000, 320000, 2, 0, ""},
    {0, 7000, 16000, 2, kBadParam, "AACLC invalid samplerate(7000) should be 8000~48000\n"},
    {1, 44100, 23999, 2, kBadParam, "EAAC 44100 Hz bitRate(23999) should be 24000 ~ 51000\n"},
    {1, 16000, 24000, 2, kBadParam, "EAAC invalid samplerate(16000) should be 32000/44100/48000\n"},
    {2, 32000, 16000, 2, kBadParam, "EAACPLUS nChannelsOut(2) should be 1\n"},
    {2, 32000, 16000, 1, 0, ""},
    {2, 32000, 17001, 1, kBadParam, "EAACPLUS 32000 Hz bitRate(17001) should  be 10000 ~ 17000\n"},
    {5, 12345, 1, 7, 0, "aacenc coderFormat(5) invalid\n"},
};

TEST(AacConfig, WindowsAndChannelsFollowTheTable)
{
    // Each row starts from the default configuration, so fields the row does not set keep their
    // defaults.
    for (const ConfigCase &c : kConfigCases) {
        AACENC_CONFIG cfg;
        mpp_aacenc_default_config(&cfg);
        cfg.coderFormat = c.format;
        cfg.sampleRate = c.rate;
        cfg.bitRate = c.bitrate;
        cfg.nChannelsIn = 2;
        cfg.nChannelsOut = (int16_t)c.chout;
        cfg.bitsPerSample = 16;
        cfg.quality = 1;
        // The check prints its reason on standard output, so capturing must begin before the call.
        CaptureStdout();
        HI_S32 r = AencAACCheckConfig(&cfg);
        std::string out = GetCapturedStdout();
        SCOPED_TRACE(std::to_string(c.format) + "/" + std::to_string(c.rate) + "/" + std::to_string(c.bitrate));
        EXPECT_EQ(r, c.result);
        // An empty expected message matches any output, because find("") returns 0. Rows with ""
        // therefore check only the result.
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    EXPECT_EQ(AencAACCheckConfig(NULL), (HI_S32)0xA0178006u);
}

/* ---- encoder ---- */

static AENC_ATTR_AAC_S aac_attr(HI_U32 type, HI_U32 bps, HI_U32 rate, HI_U32 width, HI_U32 mode)
{
    // Order of the fields as used here: type, bit rate, sample rate, bit width, sound mode. So
    // aac_attr(AACLC, 15999, 16000, ...) is a 16000 Hz encoder asked for 15999 bit/s.
    AENC_ATTR_AAC_S a = {type, bps, rate, width, mode};
    return a;
}

// u32Len is the byte length of one channel. For example, 512 samples give 1024. A right channel,
// when given, must have at least as many samples as l.
static AUDIO_FRAME_S pcm_frame(std::vector<int16_t> &l, std::vector<int16_t> *r, HI_U32 mode,
                               HI_U32 width = AUDIO_BIT_WIDTH_16)
{
    AUDIO_FRAME_S f;
    memset(&f, 0, sizeof(f));
    f.enBitwidth = width;
    f.enSoundmode = mode;
    f.pVirAddr[0] = l.data();
    f.pVirAddr[1] = r ? r->data() : NULL;
    f.u32Len = (HI_U32)(l.size() * sizeof(int16_t));
    return f;
}

// Amplitude 8000. `start` continues the phase, so frame i built with start = i·1024 joins the
// previous frame without a step.
static std::vector<int16_t> tone(size_t n, double hz, double rate, size_t start = 0)
{
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (int16_t)lrint(8000.0 * sin(2.0 * M_PI * hz * (double)(start + i) / rate));
    return v;
}

class AacEncoder : public testing::Test {
protected:
    // Mono AAC-LC encoder: 16000 bit/s at 16000 Hz, 16-bit samples.
    void SetUp() override
    {
        AENC_ATTR_AAC_S a = aac_attr(AAC_TYPE_AACLC, 16000, 16000, AUDIO_BIT_WIDTH_16, AUDIO_SOUND_MODE_MONO);
        ASSERT_EQ(OpenAACEncoder(&a, &enc), 0);
        drain();
    }
    void TearDown() override
    {
        // enc stays NULL when opening failed, so it is closed only when it was opened.
        if (enc)
            CloseAACEncoder(enc);
    }
    /* The accumulators are process-wide: feed exactly what completes the
     * frame in progress, so each case starts from empty ones. */
    void drain()
    {
        // Buffered bytes halved gives pending 16-bit samples. For example, 512 bytes means 256
        // samples are waiting, so 768 zero samples complete the frame.
        HI_U32 have = AencAACBufferedBytes() / 2;
        if (have == 0)
            return;
        std::vector<int16_t> rest(1024 - have);
        AUDIO_FRAME_S f = pcm_frame(rest, NULL, AUDIO_SOUND_MODE_MONO);
        HI_U32 len = sizeof(out);
        ASSERT_EQ(EncodeAACFrm(enc, &f, out, &len), 0);
        ASSERT_EQ(AencAACBufferedBytes(), 0u);
    }
    // *len is reset to the buffer's capacity on each call, because the encoder replaces it with
    // the length of the frame it wrote.
    HI_S32 encode(std::vector<int16_t> &pcm, HI_U32 *len)
    {
        AUDIO_FRAME_S f = pcm_frame(pcm, NULL, AUDIO_SOUND_MODE_MONO);
        *len = sizeof(out);
        return EncodeAACFrm(enc, &f, out, len);
    }
    HI_VOID *enc = NULL;
    HI_U8 out[MAX_AAC_MAINBUF_SIZE];
};

TEST_F(AacEncoder, SmallFramesAccumulateToOneFrameEveryFourthCall)
{
    // 320 samples per call. Three calls hold 960, short of 1024. The fourth reaches 1280, which
    // gives one frame and leaves 256 samples buffered.
    std::vector<int16_t> pcm(320);
    HI_U32 len;
    for (int call = 1; call <= 3; call++)
        EXPECT_EQ(encode(pcm, &len), AENC_NEED_MORE_DATA) << "call " << call;
    EXPECT_EQ(encode(pcm, &len), 0);
    // More than the 7-byte ADTS header, so a payload follows it.
    EXPECT_GT(len, 7u);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(AencAACBufferedBytes(), 256u * 2);   /* 4 x 320 - 1024 samples left */
    /* The remainder counts: 256 + 320 + 320 + 320 completes the next one. */
    EXPECT_EQ(encode(pcm, &len), AENC_NEED_MORE_DATA);
    EXPECT_EQ(encode(pcm, &len), AENC_NEED_MORE_DATA);
    EXPECT_EQ(encode(pcm, &len), 0);
}

TEST_F(AacEncoder, RefusesFramesItCannotTake)
{
    // 1025 samples exceed one 1024-sample frame, so the call is refused outright instead of being
    // buffered.
    std::vector<int16_t> big(1025);
    HI_U32 len;
    CaptureStdout();
    EXPECT_EQ(encode(big, &len), kBadParam);
    EXPECT_NE(GetCapturedStdout().find("invalid u32PtNums1025 for AAC_TYPE_AACLC"), std::string::npos);

    /* Only 16-bit samples can be interleaved. */
    std::vector<int16_t> pcm(512);
    for (HI_U32 width : {AUDIO_BIT_WIDTH_8, AUDIO_BIT_WIDTH_24}) {
        AUDIO_FRAME_S f = pcm_frame(pcm, NULL, AUDIO_SOUND_MODE_MONO, width);
        len = sizeof(out);
        EXPECT_EQ(EncodeAACFrm(enc, &f, out, &len), kBadParam);
    }
    EXPECT_EQ(AencAACBufferedBytes(), 0u);
}

TEST(AacEncoderOpen, RefusedAttributes)
{
    struct {
        AENC_ATTR_AAC_S attr;
        const char *message;
    } cases[] = {
        {aac_attr(AAC_TYPE_AACLC, 16000, 16000, AUDIO_BIT_WIDTH_8, AUDIO_SOUND_MODE_MONO),
         "invalid bitwidth for AAC encoder"},
        {aac_attr(AAC_TYPE_AACLC, 16000, 16000, AUDIO_BIT_WIDTH_16, 2), "invalid sound mode for AAC encoder"},
        {aac_attr(AAC_TYPE_AACLC, 15999, 16000, AUDIO_BIT_WIDTH_16, AUDIO_SOUND_MODE_MONO),
         "AACLC 16000 Hz bitRate(15999) should be 16000 ~ 96000"},
    };
    for (auto &c : cases) {
        HI_VOID *enc = NULL;
        CaptureStdout();
        EXPECT_EQ(OpenAACEncoder(&c.attr, &enc), kBadParam);
        EXPECT_NE(GetCapturedStdout().find(c.message), std::string::npos) << c.message;
        EXPECT_EQ(enc, nullptr);
    }
}

TEST(AacEncoderOpen, StereoEncoderRefusesMonoFrameAndKeepsItsBuffers)
{
    // Stereo AAC-LC encoder: 32000 bit/s at 16000 Hz.
    AENC_ATTR_AAC_S a = aac_attr(AAC_TYPE_AACLC, 32000, 16000, AUDIO_BIT_WIDTH_16, AUDIO_SOUND_MODE_STEREO);
    HI_VOID *enc = NULL;
    ASSERT_EQ(OpenAACEncoder(&a, &enc), 0);
    std::vector<int16_t> l(256), r(256);
    HI_U8 out[MAX_AAC_MAINBUF_SIZE];
    // The accumulators are process-wide and may hold samples from earlier tests. The check is
    // therefore "unchanged", not "empty".
    HI_U32 before = AencAACBufferedBytes();
    AUDIO_FRAME_S f = pcm_frame(l, &r, AUDIO_SOUND_MODE_MONO);
    HI_U32 len = sizeof(out);
    CaptureStdout();
    EXPECT_EQ(EncodeAACFrm(enc, &f, out, &len), kBadParam);
    EXPECT_NE(GetCapturedStdout().find("AAC encode receive a frame which not match its Soundmode"),
              std::string::npos);
    EXPECT_EQ(AencAACBufferedBytes(), before);
    CloseAACEncoder(enc);
}

/* Fields of a 7-byte ADTS header. */
struct Adts {
    int sync, protection_absent, profile, rate_index, channels, length;
};
// Bit layout of the ADTS header: 12 sync bits across h[0] and the top of h[1]; protection_absent
// is the lowest bit of h[1]; 2 profile bits and 4 rate-index bits sit in h[2]; 3 channel bits span
// h[2] and h[3]; 13 length bits span h[3] to h[5] and count the header too.
static Adts parse_adts(const HI_U8 *h)
{
    Adts a;
    a.sync = (h[0] << 4) | (h[1] >> 4);
    a.protection_absent = h[1] & 1;
    a.profile = h[2] >> 6;
    a.rate_index = (h[2] >> 2) & 0xF;
    a.channels = ((h[2] & 1) << 2) | (h[3] >> 6);
    a.length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
    return a;
}

TEST_F(AacEncoder, MonoCaptureGivesOneAdtsFramePerCallWithTwoEqualChannels)
{
    // The decoder is opened with all-zero attributes; it learns rate and channels from each ADTS
    // header.
    ADEC_ATTR_AAC_S dattr = {0};
    HI_VOID *dec = NULL;
    ASSERT_EQ(OpenAACDecoder(&dattr, &dec), 0);
    double energy = 0, diff = 0;
    for (int i = 0; i < 20; i++) {
        // Each pass feeds exactly one 1024-sample frame to emptied accumulators, so every call
        // must return a frame.
        std::vector<int16_t> pcm = tone(1024, 1000.0, 16000.0, (size_t)i * 1024);
        HI_U32 len;
        ASSERT_EQ(encode(pcm, &len), 0) << "frame " << i;
        Adts h = parse_adts(out);
        EXPECT_EQ(h.sync, 0xFFF);
        EXPECT_EQ(h.protection_absent, 1);
        EXPECT_EQ(h.profile, 1);       /* AAC-LC */
        EXPECT_EQ(h.rate_index, 8);    /* 16000 Hz */
        EXPECT_EQ(h.channels, 2);
        // The ADTS length includes the header, so it equals the whole output the encoder reported.
        EXPECT_EQ((HI_U32)h.length, len);

        HI_U8 *p = out;
        HI_S32 left = (HI_S32)len;
        // Static to keep the 8 KB buffer off the stack. It holds 2048 samples for each of two
        // channels.
        static HI_U16 pcm_out[2 * 2048];
        HI_U32 out_len = 0, chns = 0;
        // The decoder advances p and lowers left by what it consumed. left == 0 means the frame
        // was taken whole.
        ASSERT_EQ(DecodeAACFrm(dec, &p, &left, pcm_out, &out_len, &chns), 0);
        EXPECT_EQ(left, 0);
        EXPECT_EQ(chns, 2u);
        EXPECT_EQ(out_len, 1024u * 2);
        const int16_t *s = (const int16_t *)pcm_out;
        for (int k = 0; k < 1024; k++) {
            // The output is interleaved: even indices are the left channel, odd indices the right.
            energy += (double)s[2 * k] * s[2 * k];
            diff += (double)(s[2 * k] - s[2 * k + 1]) * (s[2 * k] - s[2 * k + 1]);
        }
    }
    /* Equal channels, up to the decoder's rounding: the difference lies
     * more than 60 dB below the sound. */
    EXPECT_GT(energy, 0.0);
    EXPECT_LT(diff, energy * 1e-6);
    AAC_FRAME_INFO_S info;
    ASSERT_EQ(GetAACFrmInfo(dec, &info), 0);
    EXPECT_EQ(info.s32Samplerate, 16000);
    EXPECT_EQ(info.s32Profile, 1);
    CloseAACDecoder(dec);
}

TEST(AacEncoderOpen, EaacPlusEncodesOneOutputChannel)
{
    // EAACPLUS at 32000 Hz with 16000 bit/s, inside its 10000..17000 window and with the single
    // output channel its configuration check demands.
    AENC_ATTR_AAC_S a = aac_attr(AAC_TYPE_EAACPLUS, 16000, 32000, AUDIO_BIT_WIDTH_16, AUDIO_SOUND_MODE_MONO);
    HI_VOID *enc = NULL;
    ASSERT_EQ(OpenAACEncoder(&a, &enc), 0);
    HI_U8 out[MAX_AAC_MAINBUF_SIZE];
    /* 2048 samples per channel make one frame of this type. */
    HI_S32 r = AENC_NEED_MORE_DATA;
    // Up to eight calls of 1024 samples, stopping at the first frame. This leaves room for samples
    // another test may have left in the process-wide accumulators.
    for (int i = 0; i < 8 && r == AENC_NEED_MORE_DATA; i++) {
        std::vector<int16_t> pcm = tone(1024, 500.0, 32000.0);
        AUDIO_FRAME_S f = pcm_frame(pcm, NULL, AUDIO_SOUND_MODE_MONO);
        HI_U32 len = sizeof(out);
        r = EncodeAACFrm(enc, &f, out, &len);
    }
    ASSERT_EQ(r, 0);
    EXPECT_EQ(parse_adts(out).channels, 1);
    CloseAACEncoder(enc);
}

TEST(AacDecoder, NoSyncIsRefused)
{
    ADEC_ATTR_AAC_S dattr = {0};
    HI_VOID *dec = NULL;
    ASSERT_EQ(OpenAACDecoder(&dattr, &dec), 0);
    HI_U8 junk[64];
    // A run of 0x11 bytes never contains the 0xFFF sync pattern.
    memset(junk, 0x11, sizeof(junk));
    HI_U8 *p = junk;
    HI_S32 left = sizeof(junk);
    HI_U16 pcm[4096];
    HI_U32 len, chns;
    CaptureStdout();
    EXPECT_EQ(DecodeAACFrm(dec, &p, &left, pcm, &len, &chns), (HI_S32)0xA0188041u);
    EXPECT_NE(GetCapturedStdout().find("AAC decoder can't find sync header"), std::string::npos);
    CloseAACDecoder(dec);
}

TEST(AacAdapterDeathTest, NullEncoderEndsTheProcess)
{
    AUDIO_FRAME_S f;
    memset(&f, 0, sizeof(f));
    HI_U8 out[16];
    HI_U32 len = sizeof(out);
    // Runs in a child process, which must exit with status 255. The empty pattern accepts any
    // output.
    EXPECT_EXIT(EncodeAACFrm(NULL, &f, out, &len), testing::ExitedWithCode(255),
                "");
}

/* ---- registries (process-wide: one test keeps their order) ---- */

static HI_S32 dummy_open(HI_VOID *, HI_VOID **) { return 0; }
// Stubs that do nothing: the test concerns only the registry's table, never encoding.
static HI_S32 dummy_encode(HI_VOID *, const AUDIO_FRAME_S *, HI_U8 *, HI_U32 *) { return 0; }
static HI_S32 dummy_close(HI_VOID *) { return 0; }

// The registries keep every registration for the whole process, so the order of these steps
// decides their results.
TEST(AacRegistration, SecondRegistrationIsRefusedAndStopsAtTheFirstType)
{
    /* Payload 37 taken by someone else: the adapter's registration returns
     * the refusal and leaves 42 untouched. */
    AENC_ENCODER_S other;
    memset(&other, 0, sizeof(other));
    other.enType = PT_AAC;
    other.u32MaxFrmLen = 100;
    strcpy(other.aszName, "other");
    other.pfnOpenEncoder = dummy_open;
    other.pfnEncodeFrm = dummy_encode;
    other.pfnCloseEncoder = dummy_close;
    HI_S32 handle;
    // Takes payload 37 first, so the adapter's own registration of 37 is refused.
    ASSERT_EQ(mpp_aenc_register_encoder(&handle, &other), 0);
    HI_S32 refused = RegisterAACEncoder();
    EXPECT_EQ(refused, (HI_S32)0xA0178004u);
    other.enType = PT_AACLC;
    // Succeeding here shows the adapter did not go on to register 42 after its refusal on 37.
    EXPECT_EQ(mpp_aenc_register_encoder(&handle, &other), 0) << "42 was registered after a refused 37";

    EXPECT_EQ(RegisterAACDecoder(), 0);
    // A second registration of the same decoders is refused as a duplicate.
    EXPECT_NE(RegisterAACDecoder(), 0);
}
