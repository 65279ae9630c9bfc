/* Helpers of the video tests (see video_test_util.h). */
#include "tests/support/test_support.h"
#include "tests/video/video_test_util.h"

#include "boardsim/board_state.h"
#include "platform/host/sim.h"
#include "platform/mpi_venc.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>

std::string vt_mark(const std::string &what)
{
    // The counter makes every marker unique, so vt_journal_after finds the one just written and
    // not one from an earlier test.
    static int n = 0;
    std::string m = "mark " + what + " " + std::to_string(++n);
    // Logged under source "test", which vt_journal_after matches as "test " followed by the
    // marker.
    board_journal("test", "%s", m.c_str());
    return m;
}

std::vector<std::string> vt_journal_after(const std::string &mark)
{
    std::vector<std::string> out;
    std::ifstream in(std::string(board_run_dir()) + "/journal");
    std::string line;
    bool after = false;
    while (std::getline(in, line)) {
        // Text before the first space is dropped; lines without a space are skipped.
        size_t sp = line.find(' ');
        if (sp == std::string::npos)
            continue;
        std::string rest = line.substr(sp + 1);
        if (rest == "test " + mark) {
            after = true;
            // Clearing on a marker keeps only the lines after its last occurrence.
            out.clear();
            continue;
        }
        if (!after)
            continue;
        // "mpp " lines lose their source word while "hi_mipi " lines keep it; lines from any other
        // source are ignored.
        if (rest.compare(0, 4, "mpp ") == 0)
            out.push_back(rest.substr(4));
        else if (rest.compare(0, 8, "hi_mipi ") == 0)
            out.push_back(rest);
    }
    return out;
}

bool vt_get_frame(int chn, VtFrame *out, int timeout_ms, bool release)
{
    int fd = HI_MPI_VENC_GetFd(chn);
    if (fd < 0)
        return false;
    /* The limit is on the board's media clock, which runs no faster than
     * the encoders take the sensor's pictures: a loaded machine stretches
     * the wait in real time, not in pictures. The descriptor is watched in
     * short steps between looks at the clock. */
    const uint64_t end = sim_clock_us() + (uint64_t)(timeout_ms > 0 ? timeout_ms : 0) * 1000;
    // A timeout of zero or less sets the end to now, so the loop polls once and gives up.
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        uint64_t now = sim_clock_us();
        // The media-clock time left is divided by sim_speed() to give a real-time wait, capped at
        // 100 ms so the clock is checked again often; past the end the wait is 0, a single poll.
        uint64_t step_us = now < end ? std::min<uint64_t>((end - now) / (uint64_t)sim_speed(), 100000) : 0;
        struct timeval tv = {0, (suseconds_t)step_us};
        int r = select(fd + 1, &set, NULL, NULL, &tv);
        if (r > 0)
            break;
        // A signal only restarts the step; any other select error fails.
        if (r < 0 && errno != EINTR)
            return false;
        if (sim_clock_us() >= end)
            return false;
    }
    VENC_CHN_STAT_S stat;
    // Readiness alone is not enough: a channel reporting no current packs gives false.
    if (HI_MPI_VENC_Query(chn, &stat) != HI_SUCCESS || stat.u32CurPacks == 0)
        return false;
    // Room for 128 packs; the query's count tells GetStream how many to fill.
    std::vector<VENC_PACK_S> packs(128);
    VENC_STREAM_S s;
    memset(&s, 0, sizeof(s));
    s.pstPack = packs.data();
    s.u32PackCount = stat.u32CurPacks;
    if (HI_MPI_VENC_GetStream(chn, &s, 1) != HI_SUCCESS)
        return false;
    out->packs.clear();
    // The frame's time stamp is its first pack's, or 0 when there are no packs.
    out->pts = s.u32PackCount ? s.pstPack[0].u64PTS : 0;
    out->seq = s.u32Seq;
    for (HI_U32 i = 0; i < s.u32PackCount; i++) {
        const VENC_PACK_S &p = s.pstPack[i];
        VtPack v;
        v.type = p.DataType.enH264EType;
        // Bytes run from the offset up to the pack length, so data holds u32Len - u32Offset bytes.
        v.data.assign(p.pu8Addr + p.u32Offset, p.pu8Addr + p.u32Len);
        out->packs.push_back(std::move(v));
    }
    // With release false the stream is left unreleased on the channel.
    if (release)
        return HI_MPI_VENC_ReleaseStream(chn, &s) == HI_SUCCESS;
    return true;
}

bool vt_get_frames(int chn, int n, std::vector<VtFrame> *out, const std::string &file)
{
    // A file that cannot be opened is not an error: frames are still taken, just not written.
    FILE *f = file.empty() ? NULL : fopen(file.c_str(), "wb");
    for (int i = 0; i < n; i++) {
        VtFrame fr;
        // Stops at the first failed frame; frames already taken stay in *out.
        if (!vt_get_frame(chn, &fr)) {
            if (f)
                fclose(f);
            return false;
        }
        if (f)
            for (auto &p : fr.packs)
                fwrite(p.data.data(), 1, p.data.size(), f);
        out->push_back(std::move(fr));
    }
    if (f)
        fclose(f);
    return true;
}

std::string vt_run(const std::string &cmd, int *status)
{
    return ts_run(cmd, status);
}

bool vt_decode_luma(const std::string &file, int w, int h, std::vector<uint8_t> *luma)
{
    std::string raw = file + ".gray";
    int st = 0;
    // ffmpeg writes the first picture as 8-bit gray to a file beside the input, named with ".gray"
    // added.
    vt_run("ffmpeg -v error -y -i " + file + " -frames:v 1 -f rawvideo -pix_fmt gray " + raw + " 2>&1", &st);
    if (st != 0)
        return false;
    std::ifstream in(raw, std::ios::binary);
    luma->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Any size other than w*h bytes counts as failure.
    return luma->size() == (size_t)w * h;
}

double vt_mean(const std::vector<uint8_t> &luma, int w, int x, int y, int rw, int rh)
{
    double sum = 0;
    // Sums rows y to y+rh-1 and columns x to x+rw-1 of a row-major picture w bytes wide.
    for (int r = y; r < y + rh; r++)
        for (int c = x; c < x + rw; c++)
            sum += luma[(size_t)r * w + c];
    return sum / ((double)rw * rh);
}

std::vector<uint8_t> vt_snap(int chn, int timeout_ms)
{
    std::vector<uint8_t> jpg;
    // The first member, 1, asks the channel for one picture.
    VENC_RECV_PIC_PARAM_S recv = {1};
    if (HI_MPI_VENC_StartRecvPicEx(chn, &recv) != HI_SUCCESS)
        return jpg;
    VtFrame fr;
    if (vt_get_frame(chn, &fr, timeout_ms))
        for (auto &p : fr.packs)
            jpg.insert(jpg.end(), p.data.begin(), p.data.end());
    // Stop runs after every successful start, even when no frame came.
    HI_MPI_VENC_StopRecvPic(chn);
    return jpg;
}

bool vt_write(const std::string &file, const std::vector<uint8_t> &data)
{
    FILE *f = fopen(file.c_str(), "wb");
    if (f == NULL)
        return false;
    size_t w = fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    // A short write returns false.
    return w == data.size();
}

bool vt_in_order(const std::vector<std::string> &got, const std::vector<std::string> &want, std::string *missing)
{
    size_t i = 0;
    // Greedy match: each got line equal to the next wanted one advances i. For got {a, x, b}, want
    // {a, b} gives true, while want {b, a} gives false with *missing set to "a".
    for (const auto &g : got)
        if (i < want.size() && g == want[i])
            i++;
    // *missing is written only on failure.
    if (i < want.size())
        *missing = want[i];
    return i == want.size();
}

std::string vt_joined(const std::vector<std::string> &v)
{
    std::string s;
    for (auto &l : v)
        s += "  " + l + "\n";
    return s;
}

std::vector<std::string> vt_cat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> v;
    for (auto &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}
