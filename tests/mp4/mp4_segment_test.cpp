/* Segments written by a threaded writer, as the record thread feeds it,
 * checked with the peers that read them: ffprobe and ffmpeg (codecs, time
 * bases, sample durations, sync samples, a clean decode), the box layout
 * (ftyp, mdat, moov; stco; avcC; esds), and the adapter reading every
 * sample back. The full-length case shows the 5399 frames of a 180-s
 * segment and its final names. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "tests/mp4/mp4_writer_config.h"
#include "core/cdr_mp4_writer.h"
#include "tests/mp4/mp4_test_media.h"

namespace {

// The finish callback and wait_final meet only through these three: the callback fills g_final
// under g_lock and signals g_cv, and the test thread waits on g_cv for its writer's index to
// appear.
std::mutex g_lock;
std::condition_variable g_cv;
std::map<int, std::string> g_final; /* writer index -> final path */

// Records the path the writer reports when it finishes, which by then is the final renamed name,
// under the writer's index. notify_all wakes every waiter, and each one rechecks the map for its
// own index.
int on_finish(cdr_mp4_writer_t *ctx)
{
    std::lock_guard<std::mutex> lk(g_lock);
    g_final[ctx->index] = ctx->path;
    g_cv.notify_all();
    return 0;
}

// The predicate covers a callback that ran before the wait began, because the index is then
// already in the map, and it also covers spurious wakeups. After 240 s without a callback it
// returns an empty string, so the caller's ASSERT_EQ fails instead of the test hanging.
std::string wait_final(int index)
{
    std::unique_lock<std::mutex> lk(g_lock);
    g_cv.wait_for(lk, std::chrono::seconds(240), [&] { return g_final.count(index) > 0; });
    return g_final.count(index) ? g_final[index] : "";
}

/* The record thread's configuration of a segment. */
cdr_mp4_writer_t *segment_config(const std::string &path, int seconds, int audio, const bytes_t &sps,
                                 const bytes_t &pps)
{
    // Wires on_finish into the shared test configuration. The returned block is handed straight to
    // cdr_mp4_writer_create.
    return test_writer_config(path, seconds, audio, sps, pps, on_finish);
}

/* Only while this writer is the only one being created or finishing. */
void wait_ring_room(int index)
{
    // Looks the writer up in g_mp4_list without the module's lock. write_count minus read_count is
    // the number of filled slots. The loop sleeps 1 ms at a time until a slot is free, so
    // put_frame always finds room and every frame the test counts reaches the file. If the writer
    // is no longer in the list, ctx is null and the function returns at once.
    const cdr_mp4_writer_t *ctx = (const cdr_mp4_writer_t *)find_if(g_mp4_list, &index, mp4list_index_eq);
    while (ctx && ctx->ring.write_count - ctx->ring.read_count >= CDR_RING_SLOTS)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Big-endian 32-bit read, the byte order of MP4 box fields.
uint32_t rd32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

/* DecoderSpecificInfo out of an esds payload (ISO/IEC 14496-1 descriptors). */
bytes_t decoder_specific_info(const bytes_t &esds)
{
    size_t i = 4; /* version and flags */
    // Checks the tag byte, then reads the descriptor size from up to 4 bytes of 7 bits each, where
    // a set high bit means another byte follows. For example, 80 80 80 22 gives 0x22 = 34, and a
    // single 19 gives 25. It returns false on the wrong tag or at the end of the data.
    auto desc = [&](uint8_t want, size_t *len) {
        if (i >= esds.size() || esds[i++] != want)
            return false;
        *len = 0;
        for (int k = 0; k < 4 && i < esds.size(); k++) {
            uint8_t b = esds[i++];
            *len = (*len << 7) | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
        return true;
    };
    size_t len;
    // An ES_Descriptor (tag 0x03) begins with a 2-byte ES_ID and a flags byte, which is why 3 more
    // bytes must be present.
    if (!desc(0x03, &len) || i + 3 > esds.size())
        return {};
    uint8_t flags = esds[i + 2];
    i += 3;
    // The flag bits add optional fields: the dependsOn_ES_ID adds 2 bytes, the URL adds a length
    // byte plus that many bytes, and the OCR_ES_Id adds 2 bytes.
    if (flags & 0x80)
        i += 2;
    if (flags & 0x40)
        i += 1 + esds[i];
    if (flags & 0x20)
        i += 2;
    if (!desc(0x04, &len))
        return {};
    // Skips the fixed fields of the DecoderConfigDescriptor: objectTypeIndication (1), streamType
    // and bufferSizeDB (4), maxBitrate (4) and avgBitrate (4), 13 bytes in all.
    i += 13;
    // The DecoderSpecificInfo's own size field gives the bytes returned. Any mismatch along the
    // way yields an empty vector, so the comparison in the test fails visibly.
    if (!desc(0x05, &len) || i + len > esds.size())
        return {};
    return bytes_t(esds.begin() + i, esds.begin() + i + len);
}

// Each test gets a fresh temporary directory, and it is removed afterwards.
class Mp4Segment : public ::testing::Test {
protected:
    void SetUp() override { dir = make_temp_dir("mp4seg"); }
    void TearDown() override { rm_tree(dir); }
    std::string dir;
};

TEST_F(Mp4Segment, RealStreamsGiveAFileThePeersRead)
{
    test_media m;
    // 5 seconds at 30 frames/s gives 150 frames, more than the 4-second segment below will take.
    ASSERT_TRUE(make_test_media(dir, 5, 1920, 1080, &m));
    std::string path = dir + "/20240101120000.mp4";
    // The _pre file plays the preview. The writer moves it beside the finished segment as .jpg, as
    // the checks below expect.
    ASSERT_EQ(system(("printf jpeg > '" + path + "_pre'").c_str()), 0);
    // A 4-second segment with audio, so remaining starts at 4 × 30 − 1 = 119.
    int idx = cdr_mp4_writer_create(segment_config(path, 4, 1, m.sps, m.pps));
    ASSERT_GE(idx, 0);

    /* as the record thread: from the first IDR on, slices only; AAC frames
     * after the first IDR, in time with the video; until no frames to go */
    std::vector<bytes_t> video, audio;
    std::vector<bool> sync;
    size_t ai = 0;
    bool started = false;
    for (const test_nal &n : m.nals) {
        // Stops once the writer has taken its planned frames, leaving the rest of the media
        // unused.
        if (cdr_mp4_writer_remaining(idx) <= 0)
            break;
        if (n.type == 5)
            started = true;
        // Nothing before the first IDR is sent. After it, only non-IDR slices (type 1) and IDR
        // slices (type 5) become samples, so the SPS and PPS repeated before each IDR are not
        // sent, because the configuration already carries them.
        if (!started || (n.type != 1 && n.type != 5))
            continue;
        bytes_t d = n.data;
        // Timestamps are in microseconds: 33333 per frame at 30 frames/s, and 64000 per AAC frame,
        // since 1024 samples at 16 kHz take 64 ms.
        cdr_mp4_frame_t f = {CDR_MP4_FRAME_VIDEO, n.type, 33333ull * video.size(), (int32_t)d.size(), d.data()};
        wait_ring_room(idx);
        ASSERT_EQ(cdr_mp4_writer_put_frame(idx, &f), 0);
        // Builds the sample expected in the file: the 4-byte start code is replaced by the
        // big-endian length of the NAL unit. For example, a 1004-byte frame becomes 00 00 03 E8
        // followed by its 1000 bytes.
        uint32_t len = (uint32_t)d.size() - 4;
        d[0] = len >> 24, d[1] = len >> 16, d[2] = len >> 8, d[3] = len;
        video.push_back(d);
        sync.push_back(n.type == 5);
        // Cross-multiplied form of ai × 1024 / 16000 < frames / 30, which keeps audio from running
        // ahead of video. After 1 video frame only ai = 0 passes (0 < 16000). After 3 frames, ai =
        // 0 and 1 pass (30720 < 48000) but ai = 2 does not (61440).
        while (ai < m.aac.size() && ai * 1024 * 30 < video.size() * 16000) {
            bytes_t a = m.aac[ai++];
            cdr_mp4_frame_t af = {CDR_MP4_FRAME_AUDIO, 0, 64000ull * ai, (int32_t)a.size(), a.data()};
            wait_ring_room(idx);
            ASSERT_EQ(cdr_mp4_writer_put_frame(idx, &af), 0);
            audio.push_back(a);
        }
    }
    // Exactly the 119 frames that remaining allowed.
    ASSERT_EQ(video.size(), 119u);
    cdr_mp4_writer_stop(idx);
    std::string file = wait_final(idx);
    // The suffix counts whole seconds of frames: 119 frames at 30/s gives 3, written as 003, and
    // the extension becomes upper-case .MP4.
    ASSERT_EQ(file, dir + "/20240101120000_003.MP4");
    EXPECT_TRUE(file_exists(dir + "/20240101120000_003.jpg"));
    std::string q = "'" + file + "'";

    /* codecs and time bases */
    std::string streams = run_cmd("ffprobe -v error -show_entries "
                                  "stream=codec_name,codec_tag_string,profile,time_base,sample_rate,channels "
                                  "-of default=nw=1 " + q);
    // Maps the SPS profile byte to ffprobe's name, using the constraint bit for the constrained
    // variant. Any profile byte other than 66 yields "?", so the check below fails.
    std::string vprofile = m.sps[1] == 66 ? ((m.sps[2] & 0x40) ? "Constrained Baseline" : "Baseline") : "?";
    // Each entry is searched for with its trailing newline so that it matches a whole value, not a
    // prefix of a longer one.
    for (const char *want : {"codec_name=h264", "codec_tag_string=avc1", "time_base=1/90000",
                                    "codec_name=aac", "codec_tag_string=mp4a", "profile=LC", "sample_rate=16000",
                                    "channels=2", "time_base=1/16000"})
        EXPECT_NE(streams.find(std::string(want) + "\n"), std::string::npos) << want << "\n" << streams;
    EXPECT_NE(streams.find("profile=" + vprofile + "\n"), std::string::npos) << streams;

    /* every sample's duration, and sync samples exactly at the IDRs */
    std::vector<std::string> vpk, apk;
    for (const std::string &l :
         split_lines(run_cmd("ffprobe -v error -show_entries packet=stream_index,duration,flags -of csv=p=0 " + q))) {
        // The CSV columns are stream_index,duration,flags, and stream 0 is taken as video.
        if (l[0] == '0')
            vpk.push_back(l);
        else
            apk.push_back(l);
    }
    ASSERT_EQ(vpk.size(), video.size());
    ASSERT_EQ(apk.size(), audio.size());
    for (size_t i = 0; i < vpk.size(); i++)
        EXPECT_EQ(vpk[i], sync[i] ? "0,3000,K_" : "0,3000,__") << "video packet " << i;
    for (size_t i = 0; i < apk.size(); i++)
        EXPECT_EQ(apk[i], "1,1024,K_") << "audio packet " << i;

    /* a whole decode has nothing to say */
    int st;
    // run_cmd folds stderr into the returned text, so any decoder complaint makes the output
    // non-empty.
    EXPECT_EQ(run_cmd("ffmpeg -nostdin -v error -i " + q + " -f null -", &st), "");
    EXPECT_EQ(st, 0);

    /* box layout */
    EXPECT_EQ(top_level_boxes(file), (std::vector<std::string>{"ftyp", "mdat", "moov"}));
    bytes_t mvhd = box_payload(file, {"moov", "mvhd"});
    ASSERT_GE(mvhd.size(), 16u);
    // Offset 12 of a version-0 mvhd payload (version/flags, creation time, modification time)
    // holds the movie timescale.
    EXPECT_EQ(rd32(&mvhd[12]), 90000u);
    for (int t = 0; t < 2; t++) {
        // Both tracks must use 32-bit chunk offsets (stco), never co64.
        EXPECT_FALSE(box_payload(file, {"moov", "trak", "mdia", "minf", "stbl", "stco"}, t).empty()) << t;
        EXPECT_TRUE(box_payload(file, {"moov", "trak", "mdia", "minf", "stbl", "co64"}, t).empty()) << t;
    }
    bytes_t avcc = box_payload(file, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "avc1", "avcC"}, 0);
    ASSERT_GE(avcc.size(), 7u);
    // configurationVersion 1. The next three bytes are the profile, compatibility and level bytes
    // copied from the SPS right after its NAL header.
    EXPECT_EQ(avcc[0], 1);
    EXPECT_EQ(bytes_t(avcc.begin() + 1, avcc.begin() + 4), bytes_t(m.sps.begin() + 1, m.sps.begin() + 4));
    EXPECT_EQ(avcc[4] & 3, 3); /* 4-byte NAL lengths */
    bytes_t esds = box_payload(file, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "mp4a", "esds"}, 1);
    EXPECT_EQ(decoder_specific_info(esds), bytes_t({0x14, 0x10}));

    /* the adapter reads every sample back as written */
    MP4FileHandle h = MP4Read(file.c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    MP4TrackId v = MP4FindTrackId(h, 0, MP4_VIDEO_TRACK_TYPE), a = MP4FindTrackId(h, 0, MP4_AUDIO_TRACK_TYPE);
    ASSERT_EQ(MP4GetTrackNumberOfSamples(h, v), video.size());
    ASSERT_EQ(MP4GetTrackNumberOfSamples(h, a), audio.size());
    for (size_t i = 0; i < video.size(); i++) {
        uint8_t *buf = nullptr;
        uint32_t n = 0;
        bool s = false;
        ASSERT_TRUE(MP4ReadSample(h, v, i + 1, &buf, &n, nullptr, nullptr, nullptr, &s));
        EXPECT_TRUE(bytes_t(buf, buf + n) == video[i]) << "video sample " << i + 1;
        EXPECT_EQ(s, sync[i]);
        free(buf);
    }
    for (size_t i = 0; i < audio.size(); i++) {
        uint8_t *buf = nullptr;
        uint32_t n = 0;
        ASSERT_TRUE(MP4ReadSample(h, a, i + 1, &buf, &n));
        EXPECT_TRUE(bytes_t(buf, buf + n) == audio[i]) << "audio sample " << i + 1;
        free(buf);
    }
    uint8_t **s = nullptr, **p = nullptr;
    uint32_t *ss = nullptr, *ps = nullptr;
    ASSERT_TRUE(MP4GetTrackH264SeqPictHeaders(h, v, &s, &ss, &p, &ps));
    // The header arrays end with a null entry, so this requires exactly one SPS and one PPS.
    ASSERT_TRUE(s[0] && !s[1] && p[0] && !p[1]);
    EXPECT_EQ(bytes_t(s[0], s[0] + ss[0]), m.sps);
    EXPECT_EQ(bytes_t(p[0], p[0] + ps[0]), m.pps);
    // Frees each header, then the arrays that held them.
    free(s[0]), free(p[0]), free(s), free(ss), free(p), free(ps);
    MP4Close(h);
}

TEST_F(Mp4Segment, FullLength180sSegmentTakes5399FramesAndIsNamed179)
{
    const bytes_t sps = {0x67, 0x42, 0xC0, 0x28, 0xDA, 0x01, 0xE0, 0x08, 0x9F, 0x96};
    const bytes_t pps = {0x68, 0xCE, 0x3C, 0x80};
    std::string path = dir + "/20240101120000.mp4";
    // The distinct content "preview" lets the check below confirm that this very file was moved to
    // the .jpg name.
    ASSERT_EQ(system(("printf preview > '" + path + "_pre'").c_str()), 0);
    // 180 seconds without audio, so remaining starts at 180 × 30 − 1 = 5399.
    int idx = cdr_mp4_writer_create(segment_config(path, 180, 0, sps, pps));
    ASSERT_GE(idx, 0);
    int accepted = 0;
    bytes_t d;
    while (cdr_mp4_writer_remaining(idx) > 0) {
        int type = accepted % 30 == 0 ? 5 : 1;
        // An 8-byte NAL unit: the start code, a header carrying the type in its low 5 bits, two
        // bytes of the frame counter that make each sample differ, and a final byte.
        d = {0, 0, 0, 1, (uint8_t)(0x60 | type), (uint8_t)accepted, (uint8_t)(accepted >> 8), 0x80};
        cdr_mp4_frame_t f = {CDR_MP4_FRAME_VIDEO, type, 33333ull * accepted, (int32_t)d.size(), d.data()};
        wait_ring_room(idx);
        ASSERT_EQ(cdr_mp4_writer_put_frame(idx, &f), 0);
        accepted++;
    }
    EXPECT_EQ(accepted, 5399);
    cdr_mp4_writer_stop(idx);
    std::string file = wait_final(idx);
    // 5399 frames at 30/s are 179 whole seconds.
    EXPECT_EQ(file, dir + "/20240101120000_179.MP4");
    EXPECT_EQ(read_file(dir + "/20240101120000_179.jpg"), bytes_t({'p', 'r', 'e', 'v', 'i', 'e', 'w'}));
    // Neither temporary name is left behind after the renames.
    EXPECT_FALSE(file_exists(path));
    EXPECT_FALSE(file_exists(path + "_pre"));
    MP4FileHandle h = MP4Read(file.c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    EXPECT_EQ(MP4GetTrackNumberOfSamples(h, MP4FindTrackId(h, 0, MP4_VIDEO_TRACK_TYPE)), 5399u);
    MP4Close(h);
}

} // namespace
