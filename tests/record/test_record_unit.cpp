/* Recording pieces on folders of their own: loop deletion whatever names
 * the card holds, index-picture pruning, free space in MiB, the capture of
 * parameter sets, a segment's first frames, the segments loop deletion must keep, and the protected
 * clip request of the segment-finished callback; and how a pulled card is
 * told, on a faked slot and mount. */
#include "core/cdr_mp4_index.h"
#include "core/cdr_record.h"
#include "core/cdr_sd.h"
#include "core/cdr_util.h"
#include "tests/mp4/mp4_test_media.h"
#include "tests/support/test_wait.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

/* The card's slot and mount as the card checks look at them, faked while
 * g_card.on: the node /dev/mmcblk0 is there while in_slot, the mount point
 * lies on a file system of its own while mounted. With pull_at set, the
 * card is pulled (out of the slot and unmounted, as the board takes it out)
 * just after that many looks at the node or the mount point. */
struct fake_card_t {
    bool on = false, in_slot = true, mounted = true;
    int pull_at = -1;
    int looks = 0;
};
static fake_card_t g_card;

extern "C" int stat(const char *path, struct stat *st) noexcept
{
    typedef int (*real_t)(const char *, struct stat *);
    static real_t real = (real_t)dlsym(RTLD_NEXT, "stat");
    const bool node = strcmp(path, "/dev/mmcblk0") == 0, mount = strcmp(path, CDR_SD_MOUNT_DIR) == 0;
    if (!g_card.on || (!node && !mount && strcmp(path, CDR_SD_MOUNT_DIR "..") != 0))
        return real(path, st);
    if (g_card.looks == g_card.pull_at)
        g_card.in_slot = g_card.mounted = false;
    if (node || mount)
        g_card.looks++;
    memset(st, 0, sizeof(*st));
    st->st_dev = mount && g_card.mounted ? 2 : 1;
    if (node && !g_card.in_slot) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

namespace {

class RecordDir : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        dir = make_temp_dir("record");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { rm_tree(dir); }

    void touch(const std::string &name)
    {
        std::ofstream(dir + "/" + name) << "x";
    }
    /* The folder's entries as read from it (any byte in a name). */
    static std::set<std::string> names(const std::string &d)
    {
        std::set<std::string> out;
        DIR *dp = opendir(d.c_str());
        if (!dp)
            return out;
        while (struct dirent *de = readdir(dp))
            if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
                out.insert(de->d_name);
        closedir(dp);
        return out;
    }
};

int keep_none(const char *)
{
    return 0;
}

/* Free space that never grows: loop deletion goes on to the end. */
uint64_t no_room_mb(void)
{
    return 0;
}

TEST_F(RecordDir, LoopDeletionUnlinksTheOldestNamesOnlyInsideTheFolder)
{
    std::string video = dir + "/VIDEO";
    ASSERT_EQ(0, mkdir(video.c_str(), 0755));
    std::string outside = dir + "/keep.bin";
    std::ofstream(outside) << "data";
    /* names a shell would read as options, commands or two lines are only
     * names: the recorder's files go, the others stay */
    const char *files[] = {"-rf *", "20240501120000_179.MP4", "20240501120000_179.jpg", "20240501120300_179.MP4",
                           "20240501120300_179.jpg", "20240501120600_179.MP4", "a b;rm -rf ..", "x\nnewline"};
    for (const char *f : files)
        std::ofstream(video + "/" + f) << "x";
    ASSERT_EQ(0, mkdir((video + "/0000dir").c_str(), 0755));
    std::ofstream(video + "/0000dir/inner") << "x";
    ASSERT_EQ(0, symlink(outside.c_str(), (video + "/0001link").c_str()));

    EXPECT_EQ(5, cdr_sd_make_room(video.c_str(), NULL, keep_none, 5000, no_room_mb));
    std::set<std::string> want = {"-rf *", "0000dir", "0001link", "a b;rm -rf ..", "x\nnewline"};
    EXPECT_EQ(want, names(video));
    EXPECT_EQ(0, access((video + "/0000dir/inner").c_str(), F_OK));
    EXPECT_EQ(0, access(outside.c_str(), F_OK));

    /* nothing of the recorder's left; the folder itself stays */
    EXPECT_EQ(0, cdr_sd_make_room(video.c_str(), NULL, keep_none, 5000, no_room_mb));
    EXPECT_EQ(0, cdr_sd_make_room((dir + "/missing").c_str(), NULL, keep_none, 5000, no_room_mb));
}

TEST_F(RecordDir, IndexPicturesOlderThanTheOldestRecordingGo)
{
    std::string video = dir + "/VIDEO", index = dir + "/INDEX";
    ASSERT_EQ(0, mkdir(video.c_str(), 0755));
    ASSERT_EQ(0, mkdir(index.c_str(), 0755));
    char oldest[256];
    EXPECT_EQ(0, cdr_sd_oldest_file(video.c_str(), oldest, sizeof(oldest)));
    EXPECT_EQ(-1, cdr_sd_oldest_file((dir + "/none").c_str(), oldest, sizeof(oldest)));

    for (const char *f : {"20240501120300_179.MP4", "20240501120000_179.jpg", "20240501120000_179.MP4"})
        std::ofstream(video + "/" + f) << "x";
    ASSERT_EQ(0, mkdir((video + "/0000dir").c_str(), 0755));   /* not a file: no say */
    for (const char *f : {"20240501115940.jpg", "20240501115959.jpg", "20240501120000.jpg", "20240501120020.jpg"})
        std::ofstream(index + "/" + f) << "x";
    ASSERT_EQ(0, mkdir((index + "/0000sub").c_str(), 0755));

    ASSERT_EQ(1, cdr_sd_oldest_file(video.c_str(), oldest, sizeof(oldest)));
    EXPECT_STREQ("20240501120000_179.MP4", oldest);
    /* bytewise: "20240501120000.jpg" sorts before "20240501120000_179.MP4" */
    EXPECT_EQ(3, cdr_sd_prune_index(index.c_str(), oldest));
    std::set<std::string> want = {"0000sub", "20240501120020.jpg"};
    EXPECT_EQ(want, names(index));
}

TEST(RecordSpace, FreeSpaceIsCountedIn64BitBytes)
{
    struct {
        uint64_t block_size, blocks;
        uint32_t mb;
    } cases[] = {
        {4096, 524288, 2048},          /* 2 GiB in 4 KiB clusters */
        {512, 4194304, 2048},          /* 512-byte clusters: not 0 MiB */
        {1536, 1000000, 1464},         /* block size not a multiple of 1 KiB */
        {32768, 1048576, 32768},       /* 32 GiB: more than 2^32 bytes */
        {512, 2095104, 1023},          /* just below the threshold */
        {4096, 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.mb, cdr_sd_blocks_to_mb(c.block_size, c.blocks)) << c.block_size << " x " << c.blocks;
}

/* Loop deletion deletes only when what it may delete brings the free space
 * over the threshold: a card full of other data keeps its recordings. */
TEST_F(RecordDir, LoopDeletionOnlyWhenItCanMakeTheRoom)
{
    struct {
        const char *name;
        uint64_t free_mb;
        std::vector<std::pair<const char *, off_t>> files;   /* name, MiB */
        uint64_t deletable_mb;
        int helps;
    } cases[] = {
        {"recordings enough to free", 1000, {{"20240501120000_179.MP4", 180}, {"20240501120300_179.MP4", 180}}, 360, 1},
        {"just not enough", 900, {{"20240501120000_179.MP4", 123}}, 123, 0},
        {"just enough", 900, {{"20240501120000_179.MP4", 124}}, 124, 1},
        {"foreign data filled the card", 200, {{"20240501120000_179.MP4", 180}, {"20240501120300_179.MP4", 180}}, 360, 0},
        {"the segment being written does not count", 1000, {{"19990101000000.mp4", 500}}, 0, 0},
        {"an empty folder", 1023, {}, 0, 0},
        {"over the threshold already", 1024, {}, 0, 1},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string video = dir + "/V" + std::to_string(n++);
        ASSERT_EQ(0, mkdir(video.c_str(), 0755));
        ASSERT_EQ(0, mkdir((video + "/0000dir").c_str(), 0755));
        for (const auto &f : c.files) {
            std::string path = video + "/" + f.first;
            std::ofstream{path};
            ASSERT_EQ(0, truncate(path.c_str(), f.second << 20));   /* sparse: sizes, not blocks */
        }
        auto keep = [](const char *name) { return strcmp(name, "19990101000000.mp4") == 0 ? 1 : 0; };
        EXPECT_EQ(c.deletable_mb, cdr_sd_room_deletable_mb(video.c_str(), NULL, keep));
        EXPECT_EQ(c.helps, cdr_sd_deleting_helps(c.free_mb, cdr_sd_room_deletable_mb(video.c_str(), NULL, keep)));
    }
}

/* A recovered event is judged by its frame: it is kept while its frame
 * lies in the recording (up to a second past its end), however few frames
 * the recording made a second; its time refuses only what no segment can
 * have, before its start or past its longest length (twice 180 s). The
 * lines of the latest event (its frame, the frames planned from the first
 * event on) name no event before the first, and no more than the longest
 * segment takes. */
TEST(RecordEvent, ARecoveredEventIsJudgedByItsFrame)
{
    struct {
        const char *what, *time;
        int frame;
        uint32_t frames;
        const char *latest;   /* the latest event's lines */
        int ret;
    } cases[] = {
        {"at its start", "20261215083800", 0, 300, "", 0},
        /* 20 s of clock, 300 frames: a board at half pace */
        {"a slow recording", "20261215083820", 290, 300, "", 0},
        {"a crash with the event", "20261215083800", 330, 300, "", 0},
        {"late in a segment at its longest", "20261215084405", 10000, 10799, "", 0},
        {"frame past the recording", "20261215083800", 331, 300, "", -1},
        {"before the segment", "20261215083754", 0, 300, "", -1},
        {"past the longest segment", "20261215084406", 10, 300, "", -1},
        {"three events", "20261215083800", 30, 600, "last 270\npost 405\n", 0},
        {"a latest event past the crash", "20261215083800", 30, 300, "last 290\npost 425\n", 0},
        {"a single event's own lines", "20261215083800", 30, 300, "last 30\npost 150\n", 0},
        {"planned up to the longest segment", "20261215083800", 0, 300, "last 10649\npost 10800\n", 0},
        {"planned past the longest segment", "20261215083800", 0, 300, "last 10650\npost 10801\n", -1},
        {"latest before the first", "20261215083800", 30, 300, "last 29\npost 150\n", -1},
        {"latest past what was planned", "20261215083800", 30, 600, "last 200\npost 169\n", -1},
        {"a negative plan", "20261215083800", 30, 300, "last 30\npost -1\n", -1},
        {"half the latest lines", "20261215083800", 30, 300, "last 90\n", -1},
        {"something after them", "20261215083800", 30, 300, "last 90\npost 240\nx\n", -1},
        {"other lines", "20261215083800", 30, 300, "note 1\n", -1},
    };
    for (const auto &c : cases) {
        char text[256];
        int n = snprintf(text, sizeof(text), "CDREVT1\ntime %s\nmode 2\nseconds 5\nframe %d\nfollows -\n%s", c.time,
                         c.frame, c.latest);
        EXPECT_EQ(c.ret, cdr_record_event_check_in(text, (size_t)n, "20261215083800", c.frames, 30)) << c.what;
    }
}

/* The numbers of an event file are taken whole: one past 32 bits, a sign
 * or anything but plain digits refuses the file; none is wrapped into a
 * value that fits (4294967596 is not 300). */
TEST(RecordEvent, EventNumbersAreTakenWholeOrRefused)
{
    const std::string head = "CDREVT1\ntime 20261215083800\n";
    struct {
        const char *what, *body;
        int ret;
    } cases[] = {
        {"as the recorder writes it", "mode 2\nseconds 5\nframe 30\nfollows -\nlast 300\npost 500\n", 0},
        {"latest lines past 32 bits", "mode 2\nseconds 5\nframe 30\nfollows -\nlast 4294967596\npost 4294967796\n", -1},
        {"a frame past 32 bits", "mode 2\nseconds 5\nframe 4294967326\nfollows -\n", -1},
        {"a mode past 32 bits", "mode 4294967298\nseconds 5\nframe 30\nfollows -\n", -1},
        {"seconds past 32 bits", "mode 2\nseconds 4294967301\nframe 30\nfollows -\n", -1},
        {"a plan past 64 bits", "mode 2\nseconds 5\nframe 30\nfollows -\nlast 300\npost 18446744073709552116\n", -1},
        {"a negative frame", "mode 2\nseconds 5\nframe -30\nfollows -\n", -1},
        {"a negative latest frame", "mode 2\nseconds 5\nframe 0\nfollows -\nlast -1\npost 150\n", -1},
        {"a signed frame", "mode 2\nseconds 5\nframe +30\nfollows -\n", -1},
        {"a blank before the number", "mode 2\nseconds 5\nframe  30\nfollows -\n", -1},
        {"a word after the number", "mode 2\nseconds 5\nframe 30 x\nfollows -\n", -1},
        {"no number", "mode 2\nseconds 5\nframe \nfollows -\n", -1},
    };
    for (const auto &c : cases) {
        const std::string text = head + c.body;
        EXPECT_EQ(c.ret, cdr_record_event_check(text.c_str(), text.size())) << c.what;
        EXPECT_EQ(c.ret, cdr_record_event_check_in(text.c_str(), text.size(), "20261215083800", 600, 30)) << c.what;
    }
}

TEST(RecordParamSets, SetsOver60BytesAreRefused)
{
    uint8_t src[64], dst[64];
    for (int i = 0; i < 64; i++)
        src[i] = (uint8_t)(i + 1);
    struct {
        int len, ret;
    } cases[] = {{1, 0}, {24, 0}, {60, 0}, {61, -1}, {64, -1}, {0, -1}, {-4, -1}};
    for (const auto &c : cases) {
        memset(dst, 0xEE, sizeof(dst));
        int32_t len = 7;
        EXPECT_EQ(c.ret, cdr_record_take_param_set(dst, &len, src, c.len)) << c.len;
        if (c.ret == 0) {
            EXPECT_EQ(c.len, len);
            EXPECT_EQ(0, memcmp(src, dst, (size_t)c.len));
        } else {
            EXPECT_EQ(7, len);
            EXPECT_EQ(0xEE, dst[0]);
        }
    }
}

/* The first frames a segment loop takes: P frames before any IDR start
 * nothing; the IDR starts the segment, brings the parameter sets (captured
 * once) and the time before which sound stays out. */
TEST_F(RecordDir, TheFirstIdrStartsTheSegmentWithItsSets)
{
    struct nal_t {
        int type;
        std::vector<uint8_t> body;
    };
    auto frame = [](std::vector<nal_t> nals, uint64_t pts, std::vector<std::vector<uint8_t>> *bytes,
                    std::vector<VENC_PACK_S> *packs) {
        bytes->clear();
        packs->clear();
        for (auto &n : nals) {
            std::vector<uint8_t> b = {0, 0, 0, 1};
            b.insert(b.end(), n.body.begin(), n.body.end());
            bytes->push_back(b);
        }
        for (size_t i = 0; i < nals.size(); i++) {
            VENC_PACK_S p;
            memset(&p, 0, sizeof(p));
            p.pu8Addr = (*bytes)[i].data();
            p.u32Len = (HI_U32)(*bytes)[i].size();
            p.u64PTS = pts;
            p.DataType.enH264EType = nals[i].type;
            packs->push_back(p);
        }
        VENC_STREAM_S st;
        memset(&st, 0, sizeof(st));
        st.pstPack = packs->data();
        st.u32PackCount = (HI_U32)packs->size();
        return st;
    };
    const std::vector<uint8_t> sps = {0x67, 0x42, 0x00, 0x28, 0xAB, 0xCD}, pps = {0x68, 0xCE, 0x3C, 0x80};
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<VENC_PACK_S> packs;
    record_segment_t seg;
    memset(&seg, 0, sizeof(seg));
    seg.dir = dir.c_str();
    seg.len_ms = 180000;
    seg.handle = -1;
    EXPECT_EQ(-1, update_sps_pps(NULL));

    VENC_STREAM_S p = frame({{H264E_NALU_PSLICE, {0x41, 1, 2}}}, 4000000, &bytes, &packs);
    cdr_record_put_video(&seg, &p);
    EXPECT_EQ(-1, seg.handle);
    EXPECT_EQ(0, recspslen);

    VENC_STREAM_S idr = frame({{H264E_NALU_SPS, sps}, {H264E_NALU_PPS, pps}, {H264E_NALU_ISLICE, {0x65, 9, 9, 9}}},
                              5000000, &bytes, &packs);
    cdr_record_put_video(&seg, &idr);
    ASSERT_GE(seg.handle, 0);
    EXPECT_TRUE(seg.started);
    EXPECT_EQ(5000000u, seg.start_pts);
    ASSERT_EQ((int32_t)sps.size(), recspslen);
    ASSERT_EQ((int32_t)pps.size(), recppslen);
    EXPECT_EQ(0, memcmp(sps.data(), recspsdata, sps.size()));
    EXPECT_EQ(0, memcmp(pps.data(), recppsdata, pps.size()));

    /* captured once: a later key frame's sets change nothing */
    const std::vector<uint8_t> other = {0x67, 0x64, 0x00, 0x33};
    VENC_STREAM_S later = frame({{H264E_NALU_SPS, other}}, 6000000, &bytes, &packs);
    EXPECT_EQ(0, update_sps_pps(&later));
    EXPECT_EQ((int32_t)sps.size(), recspslen);

    /* sound: one AAC frame lasts 64 ms */
    struct {
        uint64_t pts;
        int wanted;
    } sound[] = {{4900000, 0}, {4936000, 0}, {4936001, 1}, {5000000, 1}, {9000000, 1}};
    for (const auto &c : sound)
        EXPECT_EQ(c.wanted, cdr_record_audio_wanted(&seg, c.pts)) << c.pts;
    record_segment_t waiting = seg;
    waiting.started = 0;
    EXPECT_EQ(0, cdr_record_audio_wanted(&waiting, 9000000));
    EXPECT_EQ(0, cdr_record_audio_wanted(NULL, 9000000));

    cdr_mp4_writer_stop(seg.handle);
    EXPECT_EQ(0, cdr_record_wait_writers(60000));
}

TEST(RecordNames, LoopDeletionAndTheListsKnowTheRecordersOwnNames)
{
    struct {
        const char *name;
        int recording;
        int clip;
        int side;   // never shown to the phone app or the vehicle platform
    } cases[] = {
        {"20240501120000_179.MP4", 1, 0, 0},
        {"20240501120000_179.jpg", 1, 0, 0},
        {"20240501120000_1000.MP4", 1, 0, 0},
        {"20240501120000.mp4", 1, 0, 0},
        {"20240501120000.mp4_pre", 1, 0, 0},
        {"20240501120000.mp4_idx", 1, 0, 1},
        {"20240501120000.mp4_evt", 1, 0, 1},
        {"20240501120000.mp4_rec", 1, 0, 1},
        {"20240501120000_010.mp4", 0, 1, 0},
        {"20240701120010_300.mp4", 0, 1, 0},
        {"12345678901234567890_005.mp4", 0, 1, 0},
        {"123456789012345678901_005.mp4", 0, 0, 0},
        {"20240501120000_79.MP4", 0, 0, 0},
        {"20240501120000_179.mov", 0, 0, 0},
        {"2024050112000_179.MP4", 0, 0, 0},
        {"2024050112000x_179.MP4", 0, 0, 0},
        {"20240501120000_179.MP4.bak", 0, 0, 0},
        {"20240501120000.mp4_tmp", 0, 0, 0},
        {"holiday.mov", 0, 0, 0},
        {"notes.txt", 0, 0, 0},
        {"mp4_list.xml", 0, 0, 0},
        {"update.zip", 0, 0, 0},
        {"_010.mp4", 0, 0, 0},
        {"2024050112000.mp4_idx", 0, 0, 0},
        {"20240501120000.jpg_tmpAb12Cd", 0, 0, 1},
        {"20240501120000.jpg_tmpAb12C", 0, 0, 0},
        /* an event file's new text before it replaces the event file */
        {".20240501120000.mp4_evt.412.0", 0, 0, 1},
        {".20240501120000.mp4_evt.412.", 0, 0, 0},
        {".20240501120000.mp4_evt..0", 0, 0, 0},
        {".20240501120000.mp4_evt.412.0x", 0, 0, 0},
        {".2024050112000.mp4_evt.412.0", 0, 0, 0},
        {".20240501120000.mp4_idx.412.0", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.recording, cdr_sd_recording_file(c.name)) << c.name;
        EXPECT_EQ(c.clip, cdr_sd_clip_file(c.name)) << c.name;
        EXPECT_EQ(c.side, cdr_sd_side_file(c.name)) << c.name;
    }
}

/* The card's free space in the room test: what it had, and the files
 * loop deletion removed. */
uint64_t g_room_base_mb;
std::vector<std::pair<std::string, off_t>> g_room_files;
uint64_t room_free_mb(void)
{
    off_t gone = 0;
    for (const auto &f : g_room_files)
        if (access(f.first.c_str(), F_OK) != 0)
            gone += f.second;
    return g_room_base_mb + ((uint64_t)gone >> 20);
}

TEST_F(RecordDir, LoopDeletionTakesOnlyTheRecordersFilesOldestFirst)
{
    std::string video = dir + "/VIDEO", tmp = dir + "/tmp", outside = dir + "/keep.bin";
    ASSERT_EQ(0, mkdir(video.c_str(), 0755));
    ASSERT_EQ(0, mkdir(tmp.c_str(), 0755));
    ASSERT_EQ(0, mkdir((video + "/0000dir").c_str(), 0755));
    std::ofstream(outside) << "data";
    ASSERT_EQ(0, symlink(outside.c_str(), (video + "/0001link").c_str()));
    g_room_files.clear();
    auto file = [](const std::string &path, off_t mb, time_t mtime) {
        std::ofstream{path};
        ASSERT_EQ(0, truncate(path.c_str(), mb << 20));
        if (mtime) {
            struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
            ASSERT_EQ(0, utimes(path.c_str(), tv));
        }
        g_room_files.push_back({path, mb << 20});
    };
    /* the user's files, sorting before and after the recordings */
    file(video + "/0000holiday.mov", 300, 0);
    file(video + "/holiday.mov", 300, 0);
    file(video + "/notes.txt", 1, 0);
    /* recordings of 12:00, 12:03 (with an event), 12:06 and a segment
     * being written; clips made at 12:01 and 12:10, and the app's list */
    file(video + "/20240501120000_179.MP4", 40, 0);
    file(video + "/20240501120000_179.jpg", 1, 0);
    file(video + "/20240501120300_179.MP4", 40, 0);
    file(video + "/20240501120300_179.jpg", 1, 0);
    file(video + "/20240501120300.mp4_evt", 0, 0);
    file(video + "/20240501120600_179.MP4", 40, 0);
    file(video + "/20240501120900.mp4", 40, 0);
    file(tmp + "/20240501115000_300.mp4", 30, cdr_time_str_to_sec("20240501120100"));
    file(tmp + "/20240501120000_010.mp4", 30, cdr_time_str_to_sec("20240501121000"));
    file(tmp + "/mp4_list.xml", 1, cdr_time_str_to_sec("20240101000000"));
    auto keep = [](const char *name) { return strcmp(name, "20240501120900.mp4") == 0 ? 1 : 0; };

    /* 40 + 1 + 30 + 40 + 1 + 40 + 30: the user's files and the segment
     * being written do not count */
    EXPECT_EQ(182u, cdr_sd_room_deletable_mb(video.c_str(), tmp.c_str(), keep));

    /* 1000 MiB free, more than 1050 wanted: 12:00 (41), the clip of 12:01
     * (30): 1071 */
    g_room_base_mb = 1000;
    EXPECT_EQ(3, cdr_sd_make_room(video.c_str(), tmp.c_str(), keep, 1050, room_free_mb));
    std::set<std::string> want = {"0000dir", "0000holiday.mov", "0001link", "holiday.mov", "notes.txt",
                                  "20240501120300_179.MP4", "20240501120300_179.jpg", "20240501120300.mp4_evt",
                                  "20240501120600_179.MP4", "20240501120900.mp4"};
    EXPECT_EQ(want, names(video));
    EXPECT_EQ(std::set<std::string>({"20240501120000_010.mp4", "mp4_list.xml"}), names(tmp));

    /* far more wanted than there is: everything of the recorder's but the
     * running segment, and nothing else */
    EXPECT_EQ(5, cdr_sd_make_room(video.c_str(), tmp.c_str(), keep, 5000, room_free_mb));
    want = {"0000dir", "0000holiday.mov", "0001link", "holiday.mov", "notes.txt", "20240501120900.mp4"};
    EXPECT_EQ(want, names(video));
    EXPECT_EQ(std::set<std::string>({"mp4_list.xml"}), names(tmp));
    EXPECT_EQ(0, access(outside.c_str(), F_OK));
    EXPECT_EQ(0, cdr_sd_make_room(video.c_str(), tmp.c_str(), keep, 5000, room_free_mb));
}

TEST_F(RecordDir, LoopDeletionKeepsTheSegmentsBeingWritten)
{
    /* a segment named before everything else (the clock went back) */
    std::string seg = dir + "/19990101000000.mp4";
    std::ofstream(seg + "_pre") << "x";
    for (const char *f : {"20240501120000_179.MP4", "20240501120300_179.MP4"})
        touch(f);
    int w = cdr_record_writer_create(seg.c_str(), 180000);
    ASSERT_GE(w, 0);
    EXPECT_EQ(1, cdr_record_segment_busy("19990101000000.mp4"));
    EXPECT_EQ(1, cdr_record_segment_busy("19990101000000.mp4_pre"));
    EXPECT_EQ(1, cdr_record_segment_busy("19990101000000.mp4_idx"));
    EXPECT_EQ(0, cdr_record_segment_busy("20240501120000_179.MP4"));

    /* the writer's thread opens the side index */
    for (int i = 0; i < 6000 && access((seg + "_idx").c_str(), F_OK) != 0; i++)
        usleep(10000);
    EXPECT_EQ(2, cdr_sd_make_room(dir.c_str(), NULL, cdr_record_segment_busy, 5000, no_room_mb));
    std::set<std::string> want = {"19990101000000.mp4", "19990101000000.mp4_idx", "19990101000000.mp4_pre"};
    EXPECT_EQ(want, names(dir));

    /* once finished (and renamed) it is a recording like the others */
    cdr_mp4_writer_stop(w);
    for (int i = 0; i < 6000 && cdr_record_segment_busy("19990101000000.mp4"); i++)
        usleep(10000);
    EXPECT_EQ(0, cdr_record_segment_busy("19990101000000.mp4"));
    want = {"19990101000000_000.MP4", "19990101000000_000.jpg"};
    EXPECT_EQ(want, names(dir));
}

/* A card pulled while the recorder looks at it is said to be removed,
 * also when the pull comes between its look at the mount and at the slot
 * (a thread held up there on a busy machine); a card left in its slot
 * whose mount went is said to be no longer mounted. */
TEST(RecordCard, APulledCardIsSaidRemovedWhereverThePullFalls)
{
    struct {
        const char *what;
        bool in_slot, mounted;
        int pull_at;
        int ret;
        const char *line;
    } cases[] = {
        {"pulled before the looks", true, true, 0, 1, "...TF card removed..."},
        {"pulled between the looks", true, true, 1, 1, "...TF card removed..."},
        {"in its slot and mounted", true, true, -1, 0, ""},
        {"in its slot, its mount gone", true, false, -1, 1, "...TF card no longer mounted..."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        g_card = fake_card_t();
        g_card.in_slot = c.in_slot;
        g_card.mounted = c.mounted;
        g_card.pull_at = c.pull_at;
        g_sdIsOnline = CDR_SD_MOUNTED;
        fflush(stdout);
        testing::internal::CaptureStdout();
        g_card.on = true;
        const int ret = cdr_sd_follow_card();
        g_card.on = false;
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.ret, ret);
        EXPECT_EQ(*c.line ? std::string(c.line) + "\n" : std::string(), out);
        EXPECT_EQ(c.ret ? CDR_SD_NONE : CDR_SD_MOUNTED, g_sdIsOnline);
    }
    g_sdIsOnline = CDR_SD_NONE;
}

/* The segment-finished callback of a protected segment whose event no
 * recording covers: the picture gets its number, the clip request is asked
 * a bounded number of times, and not at all once the index is gone. */
class ProtectedFinish : public RecordDir {
protected:
    cdr_mp4_writer_t ctx;
    std::string photo;
    void SetUp() override
    {
        RecordDir::SetUp();
        photo = dir + "/20240501120000";
        std::ofstream(photo) << "jpeg";
        memset(&ctx, 0, sizeof(ctx));
        ctx.index = -1;
        snprintf(ctx.path, sizeof(ctx.path), "%s/20240501115950_020.MP4", dir.c_str());
        snprintf(ctx.photo_path, sizeof(ctx.photo_path), "%s", photo.c_str());
        ctx.photo_set = 1;
        ctx.post_event_seconds = 5;
        ctx.protect = 1;
    }
    void TearDown() override
    {
        cdr_deinit_mp4dir();
        RecordDir::TearDown();
    }
    /* Runs the callback; the requests it made. */
    int finish()
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, record_mp4_finish(&ctx));
        std::string out = testing::internal::GetCapturedStdout();
        int n = 0;
        for (size_t p = 0; (p = out.find("20240501120000 not in time list...", p)) != std::string::npos; p++)
            n++;
        EXPECT_EQ(0, access((photo + "_010.jpg").c_str(), F_OK));
        return n;
    }
};

TEST_F(ProtectedFinish, NoIndexNoRequest)
{
    EXPECT_EQ(0, finish());
}

TEST_F(ProtectedFinish, AnUncoveredClipIsAskedForElevenTimes)
{
    ASSERT_EQ(0, cdr_init_mp4dir(dir.c_str()));
    EXPECT_EQ(1 + CDR_RECORD_CLIP_RETRIES, finish());
}

/* The index stops a second and a half into the requests (once the photo
 * has its number, which comes just before the first): the retries end
 * there instead of running through all of them, however late the
 * teardown's thread runs on a busy machine. */
TEST_F(ProtectedFinish, TheTeardownEndsTheRetries)
{
    ASSERT_EQ(0, cdr_init_mp4dir(dir.c_str()));
    const std::string numbered = photo + "_010.jpg";
    std::thread stop([&] {
        ts_wait_for([&] { return access(numbered.c_str(), F_OK) == 0; }, 60000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        cdr_deinit_mp4dir();
    });
    int n = finish();
    stop.join();
    EXPECT_GE(n, 1);
    EXPECT_LT(n, 1 + CDR_RECORD_CLIP_RETRIES);
}

} // namespace
