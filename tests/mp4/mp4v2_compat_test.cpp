/* The mp4v2 adapter: what it writes reads back byte for byte with the
 * parameter sets; queries work on a file still being written; parameter
 * sets that arrive late still reach the avcC; a file whose writes fail
 * (the card full) loses nothing that was taken; bad calls fail cleanly. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "compat/mp4v2/mp4v2.h"
#include "tests/mp4/mp4_test_media.h"

namespace {

// Tests an mp4v2-style adapter by writing H.264 and AAC test media through it, reading the file
// back, querying it mid-write and making its writes fail. The fixture builds one set of test media
// per suite and gives each test its own temporary directory. create() adds both tracks and their
// configuration in the adapter's expected order. media_samples() turns the media into
// length-prefixed video samples interleaved with AAC frames by time. write_media() feeds those
// samples through MP4WriteSample and records each accepted one in written_t, so the read-back can
// be compared byte for byte.
struct written_t {
    std::vector<bytes_t> video; /* samples as given to MP4WriteSample */
    std::vector<bool> sync;
    std::vector<bytes_t> audio;
};

class Mp4v2Compat : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The media is made once for the whole suite and shared by every test through the static
        // members; each test's own files go into dir instead.
        media_dir = make_temp_dir("mp4v2-media");
        ASSERT_TRUE(make_test_media(media_dir, 2, 320, 240, &media));
    }
    static void TearDownTestSuite() { rm_tree(media_dir); }
    void SetUp() override { dir = make_temp_dir("mp4v2"); }
    void TearDown() override { rm_tree(dir); }

    /* The writer's call order: tracks first, sets and configuration after. */
    MP4FileHandle create(const std::string &path, MP4TrackId *v, MP4TrackId *a)
    {
        MP4FileHandle h = MP4Create(path.c_str(), 0);
        if (h == MP4_INVALID_FILE_HANDLE)
            return h;
        MP4SetTimeScale(h, 90000);
        *v = MP4AddH264VideoTrack(h, 90000, 3000, 320, 240, media.sps[1], media.sps[2], media.sps[3], 3);
        MP4SetVideoProfileLevel(h, 0x7F);
        MP4AddH264SequenceParameterSet(h, *v, media.sps.data(), media.sps.size());
        MP4AddH264PictureParameterSet(h, *v, media.pps.data(), media.pps.size());
        *a = MP4AddAudioTrack(h, 16000, 1024, MP4_MPEG4_AUDIO_TYPE);
        MP4SetAudioProfileLevel(h, 2);
        static const uint8_t asc[2] = {0x14, 0x10};
        // These two bytes become the audio track's decoder configuration; the late-set test later
        // tries to replace them.
        MP4SetTrackESConfiguration(h, *a, asc, 2);
        return h;
    }

    struct sample_t {
        bool video;
        bytes_t bytes;
        bool sync;
    };
    /* Slices as length-prefixed samples, AAC frames interleaved by time. */
    static std::vector<sample_t> media_samples()
    {
        std::vector<sample_t> out;
        size_t ai = 0, vn = 0;
        for (const test_nal &n : media.nals) {
            // Only slice NAL types 1 and 5 become samples; type 5 (IDR) is marked as sync.
            // Parameter sets travel through the avcC instead.
            if (n.type != 1 && n.type != 5)
                continue;
            bytes_t s = n.data;
            uint32_t len = (uint32_t)s.size() - 4;
            // The first four bytes are overwritten with the big-endian length of the rest; for a
            // 1004-byte NAL, len is 1000 and the prefix becomes 00 00 03 E8.
            s[0] = len >> 24, s[1] = len >> 16, s[2] = len >> 8, s[3] = len;
            out.push_back({true, s, n.type == 5});
            // Once video frame vn is placed, this emits every AAC frame starting before vn/30 s,
            // i.e. ai*1024*30 < vn*16000. For vn=1 only ai=0 passes (0 < 16000). For vn=2, ai=1
            // passes (30720 < 32000). For vn=3, ai=2 fails (61440 ≥ 48000), so no audio follows
            // that frame.
            for (vn++; ai < media.aac.size() && ai * 1024 * 30 < vn * 16000; ai++)
                out.push_back({false, media.aac[ai], true});
        }
        return out;
    }

    void write_media(MP4FileHandle h, MP4TrackId v, MP4TrackId a, written_t *w)
    {
        for (const sample_t &s : media_samples()) {
            // An ASSERT in this void helper returns only from the helper, so the calling test
            // records the failure but keeps running. MP4_INVALID_DURATION makes the track's fixed
            // duration apply, which the duration checks expect as 3000 and 1024 per sample.
            ASSERT_TRUE(MP4WriteSample(h, s.video ? v : a, s.bytes.data(), s.bytes.size(), MP4_INVALID_DURATION, 0,
                                       s.sync));
            if (s.video) {
                w->video.push_back(s.bytes);
                w->sync.push_back(s.sync);
            } else {
                w->audio.push_back(s.bytes);
            }
        }
    }

    static std::string media_dir;
    static test_media media;
    std::string dir;
};

std::string Mp4v2Compat::media_dir;
test_media Mp4v2Compat::media;

// The adapter hands back null-terminated arrays of set pointers, plus parallel size arrays. Every
// entry and every array is released with free() before the comparison.
void expect_sets(MP4FileHandle h, MP4TrackId v, const std::vector<bytes_t> &sps, const std::vector<bytes_t> &pps)
{
    uint8_t **s = nullptr, **p = nullptr;
    uint32_t *ss = nullptr, *ps = nullptr;
    ASSERT_TRUE(MP4GetTrackH264SeqPictHeaders(h, v, &s, &ss, &p, &ps));
    std::vector<bytes_t> got_s, got_p;
    // The loop stops at the null entry that ends the array; ss[i] gives the byte length of s[i].
    for (int i = 0; s[i]; i++) {
        got_s.emplace_back(s[i], s[i] + ss[i]);
        free(s[i]);
    }
    for (int i = 0; p[i]; i++) {
        got_p.emplace_back(p[i], p[i] + ps[i]);
        free(p[i]);
    }
    free(s), free(ss), free(p), free(ps);
    EXPECT_EQ(got_s, sps);
    EXPECT_EQ(got_p, pps);
}

TEST_F(Mp4v2Compat, ReadsBackEverySampleAndTheParameterSets)
{
    std::string path = dir + "/a.mp4";
    MP4TrackId v, a;
    MP4FileHandle h = create(path, &v, &a);
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    written_t w;
    write_media(h, v, a, &w);
    MP4Close(h);

    h = MP4Read(path.c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    ASSERT_EQ(MP4GetNumberOfTracks(h), 2u);
    EXPECT_EQ(MP4GetNumberOfTracks(h, MP4_VIDEO_TRACK_TYPE), 1u);
    // Track indexes count from 0 in creation order, so index 0 is the video track and index 1 the
    // audio track.
    MP4TrackId rv = MP4FindTrackId(h, 0), ra = MP4FindTrackId(h, 1);
    EXPECT_STREQ(MP4GetTrackType(h, rv), "vide");
    EXPECT_STREQ(MP4GetTrackType(h, ra), "soun");
    EXPECT_EQ(MP4FindTrackId(h, 0, MP4_AUDIO_TRACK_TYPE), ra);
    EXPECT_EQ(MP4GetTrackTimeScale(h, rv), 90000u);
    EXPECT_EQ(MP4GetTrackTimeScale(h, ra), 16000u);
    ASSERT_EQ(MP4GetTrackNumberOfSamples(h, rv), w.video.size());
    ASSERT_EQ(MP4GetTrackNumberOfSamples(h, ra), w.audio.size());
    // With fixed per-sample durations, a track lasts its sample count times 3000 for video and
    // 1024 for audio.
    EXPECT_EQ(MP4GetTrackDuration(h, rv), 3000u * w.video.size());
    EXPECT_EQ(MP4GetTrackDuration(h, ra), 1024u * w.audio.size());
    expect_sets(h, rv, {media.sps}, {media.pps});

    for (size_t i = 0; i < w.video.size(); i++) {
        uint8_t *buf = nullptr; /* allocated by the adapter */
        uint32_t n = 0;
        bool sync = false;
        MP4Timestamp t;
        MP4Duration d;
        // Sample ids start at 1. Passing a null buffer pointer makes the adapter allocate one,
        // which is freed below.
        ASSERT_TRUE(MP4ReadSample(h, rv, i + 1, &buf, &n, &t, &d, nullptr, &sync)) << i;
        EXPECT_EQ(bytes_t(buf, buf + n), w.video[i]) << "video sample " << i + 1;
        EXPECT_EQ(sync, w.sync[i]) << i;
        // Timestamps advance by one duration per sample, so video sample i+1 starts at 3000*i.
        EXPECT_EQ(t, 3000u * i);
        EXPECT_EQ(d, 3000u);
        free(buf);
    }
    std::vector<uint8_t> buf(4096); /* the caller's buffer */
    for (size_t i = 0; i < w.audio.size(); i++) {
        uint8_t *p = buf.data();
        uint32_t n = buf.size();
        bool sync = false;
        // Given a non-null buffer, the adapter fills it in place and leaves the pointer unchanged,
        // as the next check shows. Outputs that are not needed are passed as null.
        ASSERT_TRUE(MP4ReadSample(h, ra, i + 1, &p, &n, nullptr, nullptr, nullptr, &sync));
        EXPECT_EQ(p, buf.data());
        EXPECT_EQ(bytes_t(p, p + n), w.audio[i]) << "audio sample " << i + 1;
        EXPECT_TRUE(sync);
    }
    MP4Close(h);
}

TEST_F(Mp4v2Compat, TrackQueriesAndReadsWorkWhileWriting)
{
    std::string path = dir + "/w.mp4";
    MP4TrackId v, a;
    MP4FileHandle h = create(path, &v, &a);
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    /* before any sample: nothing of the header is in the file yet */
    EXPECT_EQ(MP4GetNumberOfTracks(h), 2u);
    EXPECT_STREQ(MP4GetTrackType(h, MP4FindTrackId(h, 0)), "vide");
    EXPECT_EQ(MP4GetTrackNumberOfSamples(h, v), 0u);
    written_t w;
    write_media(h, v, a, &w);
    EXPECT_EQ(MP4GetTrackNumberOfSamples(h, v), w.video.size());
    EXPECT_EQ(MP4GetTrackNumberOfSamples(h, a), w.audio.size());
    EXPECT_EQ(MP4GetTrackDuration(h, v), 3000u * w.video.size());
    EXPECT_EQ(MP4GetTrackTimeScale(h, a), 16000u);
    expect_sets(h, v, {media.sps}, {media.pps});
    uint8_t *buf = nullptr;
    uint32_t n = 0;
    // The highest valid sample id equals the sample count, so this reads back the last sample
    // written.
    ASSERT_TRUE(MP4ReadSample(h, v, w.video.size(), &buf, &n));
    EXPECT_EQ(bytes_t(buf, buf + n), w.video.back());
    free(buf);
    /* a file without its movie box cannot be opened for reading */
    EXPECT_EQ(MP4Read(path.c_str()), MP4_INVALID_FILE_HANDLE);
    MP4Close(h);
}

TEST_F(Mp4v2Compat, ParameterSetsAddedAfterTheFirstSampleReachTheAvcC)
{
    std::string path = dir + "/late.mp4";
    MP4TrackId v, a;
    MP4FileHandle h = create(path, &v, &a);
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    written_t w;
    write_media(h, v, a, &w);
    bytes_t sps2 = media.sps;
    // Flipping the low bit of the last byte makes a set that differs from every known SPS.
    sps2.back() ^= 0x01; /* a different set */
    // This repeats a known set; the expected avcC below lists it once, so duplicates are dropped.
    MP4AddH264SequenceParameterSet(h, v, media.sps.data(), media.sps.size()); /* known: not again */
    MP4AddH264SequenceParameterSet(h, v, sps2.data(), sps2.size());
    MP4AddH264PictureParameterSet(h, v, media.pps.data(), media.pps.size());
    /* the header's content is fixed once samples are written */
    static const uint8_t asc[2] = {0x14, 0x08};
    // Once samples exist, changing the audio configuration is refused.
    EXPECT_FALSE(MP4SetTrackESConfiguration(h, a, asc, 2));
    MP4Close(h);

    h = MP4Read(path.c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    expect_sets(h, MP4FindTrackId(h, 0), {media.sps, sps2}, {media.pps});
    EXPECT_EQ(MP4GetTrackNumberOfSamples(h, MP4FindTrackId(h, 1)), w.audio.size());
    MP4Close(h);
    // The movie box comes after the media data, so it is written at the close.
    EXPECT_EQ(top_level_boxes(path), (std::vector<std::string>{"ftyp", "mdat", "moov"}));
    int st;
    // ffprobe prints one packet count per stream, video first and then audio, which gives the
    // two-line string expected below.
    std::string out = run_cmd("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
                                  path + "'",
                              &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(out, std::to_string(w.video.size()) + "\n" + std::to_string(w.audio.size()) + "\n");
}

TEST_F(Mp4v2Compat, FileWithoutSamplesIsAValidMp4)
{
    std::string path = dir + "/empty.mp4";
    MP4TrackId v, a;
    MP4FileHandle h = create(path, &v, &a);
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    MP4Close(h);
    h = MP4Read(path.c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    /* the muxer leaves tracks without samples out of the movie box */
    EXPECT_EQ(MP4GetTrackNumberOfSamples(h, MP4FindTrackId(h, 0, MP4_VIDEO_TRACK_TYPE)), 0u);
    MP4Close(h);
}

/* Where the media data of a file begins (after the mdat header); 0 none. */
size_t mdat_data(const bytes_t &f)
{
    // Walks the top-level boxes by their 32-bit big-endian sizes. With a 24-byte ftyp at offset 0
    // followed by mdat, this returns 32.
    for (size_t off = 0; off + 8 <= f.size();) {
        uint32_t size = (uint32_t)f[off] << 24 | (uint32_t)f[off + 1] << 16 | (uint32_t)f[off + 2] << 8 | f[off + 3];
        if (memcmp(&f[off + 4], "mdat", 4) == 0)
            return off + 8;
        // Sizes below 8, including the special values 0 and 1, end the walk; a 0 would otherwise
        // loop forever.
        if (size < 8)
            return 0;
        off += size;
    }
    return 0;
}

TEST_F(Mp4v2Compat, CardFullKeepsEveryTakenSampleInOrder)
{
    const std::vector<sample_t> samples = media_samples();
    /* the whole file, to place the limits */
    std::string ref = dir + "/ref.mp4";
    MP4TrackId v, a;
    MP4FileHandle h = create(ref, &v, &a);
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    for (const sample_t &s : samples)
        ASSERT_TRUE(MP4WriteSample(h, s.video ? v : a, s.bytes.data(), s.bytes.size(), MP4_INVALID_DURATION, 0,
                                   s.sync));
    ASSERT_TRUE(MP4CloseChecked(h));
    const size_t full = read_file(ref).size();
    // moov is the movie box payload plus its 8-byte header; full minus moov is where that box
    // starts in a file that ends with it.
    const size_t moov = box_payload(ref, {"moov"}).size() + 8;
    // Leaves enough sample data that a limit of full/2 lands inside mdat.
    ASSERT_GT(full, moov + 1000);

    struct {
        const char *name;
        size_t limit;      /* the card's room for the file */
        bool flush_each;   /* flushed after every sample, as at an event */
        bool room_made;    /* room comes back before the close */
    } cases[] = {
        {"full in the samples, room made again", full / 2, true, true},
        {"full in the samples, no room by the close", full / 2, true, false},
        {"full in the samples, gathered in the buffer", full / 2, false, false},
        {"full in the movie box", full - moov + 16, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/full.mp4";
        h = create(path, &v, &a);
        ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
        bytes_t taken;   /* the bytes of the samples taken, in order */
        size_t video = 0, audio = 0, refused = 0;
        bool finished;
        {
            FileSizeLimit card(c.limit);
            for (const sample_t &s : samples) {
                // A refused sample is counted and left out of taken, so taken holds only what the
                // adapter accepted.
                if (!MP4WriteSample(h, s.video ? v : a, s.bytes.data(), s.bytes.size(), MP4_INVALID_DURATION,
                                    0, s.sync)) {
                    refused++;
                    continue;
                }
                taken.insert(taken.end(), s.bytes.begin(), s.bytes.end());
                (s.video ? video : audio)++;
                // After a failed flush, a second flush must fail too; only after card.lift()
                // should the waiting samples be written.
                if (c.flush_each && !MP4FlushSamples(h)) {
                    /* a second try without room fails too; with room it
                     * writes what waited */
                    EXPECT_FALSE(MP4FlushSamples(h));
                    if (c.room_made) {
                        card.lift();
                        EXPECT_TRUE(MP4FlushSamples(h));
                    }
                }
            }
            // The close happens inside the block, while card still limits the file.
            finished = MP4CloseChecked(h);
        }
        EXPECT_EQ(finished, c.room_made);
        if (c.flush_each) {
            // When every sample is flushed under a lasting limit, each sample not taken must have
            // been refused, so refused + video + audio equals the sample total.
            EXPECT_EQ(refused, c.room_made ? 0u : samples.size() - video - audio);
        }
        bytes_t file = read_file(path);
        if (finished) {
            int st;
            std::string out = run_cmd("ffprobe -v error -count_packets -show_entries stream=nb_read_packets "
                                      "-of csv=p=0 '" + path + "'", &st);
            EXPECT_EQ(st, 0) << out;
            // A finished file must hold exactly the samples taken.
            EXPECT_EQ(out, std::to_string(video) + "\n" + std::to_string(audio) + "\n");
            continue;
        }
        /* left as it is: no larger than the room, and from its media data
         * on exactly the samples taken, in order, up to where it ends */
        EXPECT_LE(file.size(), c.limit);
        size_t data = mdat_data(file);
        ASSERT_GT(data, 0u);
        // A cut-off file may end partway through the samples, so only the bytes present, up to
        // what was taken, are compared.
        size_t n = std::min(file.size() - data, taken.size());
        EXPECT_GT(n, 0u);
        EXPECT_TRUE(std::equal(taken.begin(), taken.begin() + (long)n, file.begin() + (long)data));
        // When the limit reaches past the start of the movie box, every taken sample fits in mdat.
        if (c.limit > full - moov) {
            EXPECT_EQ(n, taken.size()) << "every sample reached the file before its movie box";
        }
    }
}

TEST_F(Mp4v2Compat, BadCallsFailCleanly)
{
    std::string path = dir + "/b.mp4";
    MP4TrackId v, a;
    MP4FileHandle h = create(path, &v, &a);
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    written_t w;
    write_media(h, v, a, &w);
    const uint8_t one = 0;
    // Track 99 was never created.
    EXPECT_FALSE(MP4WriteSample(h, 99, &one, 1));         /* no such track */
    EXPECT_FALSE(MP4WriteSample(h, v, nullptr, 0));       /* nothing */
    // A track cannot be added once samples are written; 0 marks the failure.
    EXPECT_EQ(MP4AddAudioTrack(h, 16000, 1024), 0u);      /* after the header */
    EXPECT_EQ(MP4GetTrackType(h, 99), nullptr);
    // Only two tracks exist, so index 2 is out of range.
    EXPECT_EQ(MP4FindTrackId(h, 2), MP4_INVALID_TRACK_ID);
    MP4Close(h);

    h = MP4Read(path.c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    uint8_t *buf = nullptr;
    uint32_t n = 0;
    // Id 0 is below the first sample, and count+1 is past the last one; neither read touches buf.
    EXPECT_FALSE(MP4ReadSample(h, v, 0, &buf, &n));
    EXPECT_FALSE(MP4ReadSample(h, v, w.video.size() + 1, &buf, &n));
    EXPECT_EQ(buf, nullptr);
    uint8_t small[4];
    uint8_t *p = small;
    n = sizeof(small);
    // The 4-byte caller buffer is smaller than the sample, so the read fails instead of
    // truncating.
    EXPECT_FALSE(MP4ReadSample(h, v, 1, &p, &n)); /* does not fit */
    EXPECT_EQ(MP4GetTrackNumberOfSamples(h, 99), 0u);
    MP4Close(h);

    EXPECT_EQ(MP4Create((dir + "/no/such/dir.mp4").c_str()), MP4_INVALID_FILE_HANDLE);
    EXPECT_EQ(MP4Read((dir + "/missing.mp4").c_str()), MP4_INVALID_FILE_HANDLE);
    std::string junk = dir + "/junk.MP4";
    // 5000 random bytes under an uppercase .MP4 name must be rejected by content, not by name.
    ASSERT_EQ(system(("head -c 5000 /dev/urandom > '" + junk + "'").c_str()), 0);
    EXPECT_EQ(MP4Read(junk.c_str()), MP4_INVALID_FILE_HANDLE);
    EXPECT_EQ(MP4GetNumberOfTracks(MP4_INVALID_FILE_HANDLE), 0u);
}

/* A file name is a file name, never an FFmpeg protocol such as pipe:. */
TEST_F(Mp4v2Compat, NamesAreLocalFilesOnly)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // Working from dir lets the relative name "pipe:1" land there as an ordinary file.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    MP4TrackId v, a;
    MP4FileHandle h = create("pipe:1", &v, &a);
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    written_t w;
    write_media(h, v, a, &w);
    MP4Close(h);
    EXPECT_TRUE(file_exists(dir + "/pipe:1"));
    h = MP4Read("pipe:1");
    EXPECT_NE(h, MP4_INVALID_FILE_HANDLE);
    EXPECT_EQ(MP4GetTrackNumberOfSamples(h, MP4FindTrackId(h, 0)), w.video.size());
    MP4Close(h);
    // Restores the working directory for the tests that follow.
    ASSERT_EQ(chdir(cwd), 0);
}

} // namespace
