/* Test media and peer helpers for the MP4 tests and the MP4 benchmark. */
#include "tests/support/test_support.h"
#include "tests/mp4/mp4_test_media.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

std::string make_temp_dir(const char *tag)
{
    const char *base = getenv("TMPDIR");
    // TMPDIR is used only when it is set and non-empty.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
    // template. On failure the result is an empty string.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        return "";
    return buf.data();
}

void rm_tree(const std::string &dir)
{
    // An empty path from a failed make_temp_dir, or a path as short as /tmp, never reaches rm -rf.
    if (dir.size() > 5)
        run_cmd("rm -rf '" + dir + "'");
}

bytes_t read_file(const std::string &path)
{
    return ts_read_bytes(path);
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string run_cmd(const std::string &cmd, int *status)
{
    // Folds stderr into the captured text, so ffmpeg and ffprobe errors reach the caller and its
    // messages.
    return ts_run(cmd + " 2>&1", status);
}

std::vector<std::string> split_lines(const std::string &s)
{
    std::vector<std::string> lines;
    std::istringstream in(s);
    std::string l;
    while (std::getline(in, l))
        if (!l.empty())
            lines.push_back(l);
    return lines;
}

std::vector<test_nal> split_annexb(const bytes_t &s)
{
    std::vector<test_nal> out;
    // start is SIZE_MAX until the first start code is found, so any bytes before it are dropped.
    size_t n = s.size(), i = 0, start = SIZE_MAX;
    // Trimming is what lets a 4-byte code be found by its last three bytes. For …AB 00 00 00 01…,
    // the match at 00 00 01 would end the unit at AB 00, and the trim cuts it to AB.
    auto flush = [&](size_t end) {
        /* trailing zero bytes belong to the next start code */
        while (end > start && s[end - 1] == 0)
            end--;
        if (start != SIZE_MAX && end > start) {
            test_nal nal;
            nal.type = s[start] & 0x1F;
            // Every unit gets a 4-byte start code, whether the input had 3 or 4 bytes.
            nal.data = {0, 0, 0, 1};
            nal.data.insert(nal.data.end(), s.begin() + start, s.begin() + end);
            out.push_back(nal);
        }
    };
    while (i + 3 <= n) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            flush(i);
            // Resumes at the NAL header just after the 00 00 01 that was matched.
            i += 3;
            start = i;
        } else {
            i++;
        }
    }
    // The last unit ends at the end of the stream.
    flush(n);
    return out;
}

bool split_adts(const bytes_t &s, std::vector<bytes_t> *frames, int *object, int *rate_index, int *channels)
{
    size_t i = 0;
    while (i + 7 <= s.size()) {
        const uint8_t *h = &s[i];
        if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0)
            return false;
        size_t hdr = (h[1] & 1) ? 7 : 9; /* protection absent: no CRC */
        // frame_length is 13 bits spread over header bytes 3 to 5 and includes the header. For
        // example, 0, 0x20 and 0x60 give 256 | 3 = 259.
        size_t len = ((size_t)(h[3] & 3) << 11) | ((size_t)h[4] << 3) | (h[5] >> 5);
        if (len < hdr || i + len > s.size())
            return false;
        *object = ((h[2] >> 6) & 3) + 1;
        *rate_index = (h[2] >> 2) & 0x0F;
        *channels = ((h[2] & 1) << 2) | (h[3] >> 6);
        // Only the payload is kept, without the header or CRC.
        frames->emplace_back(s.begin() + i + hdr, s.begin() + i + len);
        i += len;
    }
    // Succeeds only when the frames cover the stream exactly: a trailing fragment under 7 bytes
    // makes it false. An empty stream returns true with no frames, and make_test_media then fails
    // on the empty aac list.
    return i == s.size();
}

bool make_test_media(const std::string &dir, int seconds, int width, int height, test_media *out, int kbps)
{
    char cmd[1024], rate[128] = "";
    std::string v = dir + "/in.h264", a = dir + "/in.aac";
    // Temporal noise keeps each frame costly, so the rate cap produces large frames close to the
    // requested rate.
    if (kbps > 0)
        snprintf(rate, sizeof(rate), ",noise=alls=16:allf=t -b:v %dk -maxrate %dk -bufsize %dk", kbps, kbps, kbps);
    // keyint and min-keyint of 30 with scenecut off put an IDR exactly every 30 frames. No
    // B-frames keeps decode order equal to display order, and repeat-headers writes the SPS and
    // PPS before every keyframe.
    snprintf(cmd, sizeof(cmd),
             "ffmpeg -v error -y -f lavfi -i testsrc=size=%dx%d:rate=30%s -frames:v %d -c:v libx264 "
             "-preset ultrafast -profile:v baseline -pix_fmt yuv420p "
             "-x264-params keyint=30:min-keyint=30:scenecut=0:bframes=0:repeat-headers=1 -f h264 '%s'",
             width, height, rate, seconds * 30, v.c_str());
    int st;
    std::string o = run_cmd(cmd, &st);
    if (st != 0) {
        fprintf(stderr, "ffmpeg video: %s\n", o.c_str());
        return false;
    }
    snprintf(cmd, sizeof(cmd),
             "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=16000 -t %d -ac 2 "
             "-c:a aac -b:a 32k -f adts '%s'",
             seconds, a.c_str());
    o = run_cmd(cmd, &st);
    if (st != 0) {
        fprintf(stderr, "ffmpeg audio: %s\n", o.c_str());
        return false;
    }
    out->nals = split_annexb(read_file(v));
    for (const test_nal &n : out->nals) {
        // Keeps only the first SPS and PPS, without the 4-byte start code that split_annexb added.
        if (n.type == 7 && out->sps.empty())
            out->sps.assign(n.data.begin() + 4, n.data.end());
        if (n.type == 8 && out->pps.empty())
            out->pps.assign(n.data.begin() + 4, n.data.end());
    }
    if (!split_adts(read_file(a), &out->aac, &out->aac_object, &out->aac_rate_index, &out->aac_channels)) {
        fprintf(stderr, "broken ADTS in %s\n", a.c_str());
        return false;
    }
    return !out->nals.empty() && !out->sps.empty() && !out->pps.empty() && !out->aac.empty();
}

static uint32_t rd32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

std::vector<std::string> top_level_boxes(const std::string &path)
{
    std::vector<std::string> out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    struct stat st;
    // If fstat fails, end is 0 and the list stays empty.
    const uint64_t end = fstat(fd, &st) == 0 ? (uint64_t)st.st_size : 0;
    uint64_t off = 0;
    uint8_t h[16];
    /* only the headers are read; a box that reaches past the end (one
     * still being written) is not listed */
    while (off + 8 <= end && pread(fd, h, 16, (off_t)off) >= 8) {
        uint64_t size = rd32(h);
        // A size field of 1 means a 64-bit size follows the type. A size field of 0 means the box
        // runs to the end of the file. If the 64-bit field lies past the end, size becomes 0 and
        // the check below stops the listing.
        if (size == 1)
            size = off + 16 <= end ? ((uint64_t)rd32(h + 8) << 32) | rd32(h + 12) : 0;
        else if (size == 0)
            size = end - off;
        if (size < 8 || size > end - off)
            break;
        out.emplace_back((const char *)h + 4, 4);
        off += size;
    }
    close(fd);
    return out;
}

/* Bytes of fixed fields before the child boxes of a container payload. */
static size_t skip_fields(const std::string &type)
{
    // stsd has version/flags plus an entry count, 8 bytes. The avc1 and mp4a sample entries have
    // 78 and 28 bytes before their child boxes, and meta has version/flags, 4 bytes.
    if (type == "stsd")
        return 8;
    if (type == "avc1")
        return 78;
    if (type == "mp4a")
        return 28;
    if (type == "meta")
        return 4;
    return 0;
}

bytes_t box_payload(const std::string &path, const std::vector<std::string> &types, int which_trak)
{
    bytes_t f = read_file(path);
    size_t start = 0, end = f.size();
    for (size_t level = 0; level < types.size(); level++) {
        const std::string &want = types[level];
        // skip counts matching boxes to pass over, and it applies at the trak level only.
        int skip = want == "trak" ? which_trak : 0;
        size_t off = start;
        bool found = false;
        while (off + 8 <= end) {
            uint32_t size = rd32(&f[off]);
            // Only 32-bit sizes are followed: a size field of 0 or 1 is below 8, so the search
            // ends with an empty result.
            if (size < 8 || off + size > end)
                return {};
            // The post-decrement runs only for boxes of the wanted type. With which_trak 1, the
            // first trak takes skip from 1 to 0 without matching, and the second trak matches.
            if (std::string((const char *)&f[off + 4], 4) == want && skip-- == 0) {
                start = off + 8;
                end = off + size;
                // Fixed fields are skipped only when descending further, so the last box's payload
                // is returned whole.
                if (level + 1 < types.size())
                    start += skip_fields(want);
                found = true;
                break;
            }
            off += size;
        }
        if (!found)
            return {};
    }
    return bytes_t(f.begin() + start, f.begin() + end);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    getrlimit(RLIMIT_FSIZE, &old_);
    /* a write past the limit fails with EFBIG instead of ending the process */
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit r = old_;
    // A soft limit may not exceed the hard one, so the request is capped at rlim_max.
    r.rlim_cur = bytes < old_.rlim_max ? bytes : old_.rlim_max;
    setrlimit(RLIMIT_FSIZE, &r);
}

FileSizeLimit::~FileSizeLimit()
{
    // The limit is raised before the old SIGXFSZ handling returns, so a later large write cannot
    // end the process.
    lift();
    signal(SIGXFSZ, old_handler_);
}

void FileSizeLimit::lift()
{
    setrlimit(RLIMIT_FSIZE, &old_);
}
