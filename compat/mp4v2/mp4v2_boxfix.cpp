/* Final touches to a file the muxer has finished, for the layout mp4v2
 * writes:
 * - the muxer reserves an 8-byte free box before mdat (room for a 64-bit
 *   mdat size); while the file is below 4 GiB it is folded into mdat, so
 *   the top-level boxes are ftyp, mdat, moov. The chunk offsets stay valid:
 *   no byte moves.
 * - parameter sets added after the first sample are not seen by the muxer;
 *   the avcC of such a track is rewritten in the movie box, which is the
 *   last box of the file, so nothing else moves. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "compat/mp4v2/mp4v2_file.h"

namespace mp4v2_compat {

static void wr32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static bool top_level_boxes(int fd, uint64_t file_size, std::vector<box_t> *out)
{
    uint64_t off = 0;
    box_t b;
    while (off + 8 <= file_size) {
        if (!read_box_header(fd, off, file_size, &b))
            return false;
        out->push_back(b);
        off += b.size;
    }
    return off == file_size;
}

/* Replaces the avcC of the track in the movie box held in moov; the sizes
 * of every box around it grow or shrink with it. */
static bool replace_avcc(bytes_t *moov, MP4TrackId id, const bytes_t &avcc)
{
    bytes_t &m = *moov;
    std::vector<size_t> path; /* offsets of the enclosing boxes */
    path.push_back(0);
    size_t trak = 0;
    for (size_t off = 8; (off = find_child(m, off, m.size(), "trak")) != 0; off += rd32(&m[off])) {
        size_t tkhd = find_child(m, off + 8, off + rd32(&m[off]), "tkhd");
        if (!tkhd)
            return false;
        /* track_ID follows the creation and modification times */
        size_t id_off = tkhd + 12 + (m[tkhd + 8] == 1 ? 16 : 8);
        if (id_off + 4 <= m.size() && rd32(&m[id_off]) == id) {
            trak = off;
            break;
        }
    }
    if (!trak)
        return false;
    path.push_back(trak);
    size_t box = trak;
    static const char *const chain[] = {"mdia", "minf", "stbl", "stsd"};
    for (const char *type : chain) {
        box = find_child(m, box + 8, box + rd32(&m[box]), type);
        if (!box)
            return false;
        path.push_back(box);
    }
    /* stsd: full box header and entry count, then the avc1 entry, whose
     * child boxes follow its 78 bytes of visual sample entry fields */
    size_t entry = box + 16;
    if (entry + 8 > m.size() || memcmp(&m[entry + 4], "avc1", 4) != 0)
        return false;
    path.push_back(entry);
    size_t avcc_off = find_child(m, entry + 86, entry + rd32(&m[entry]), "avcC");
    if (!avcc_off)
        return false;
    uint32_t old_size = rd32(&m[avcc_off]);
    bytes_t nb(8);
    wr32(nb.data(), (uint32_t)(avcc.size() + 8));
    memcpy(&nb[4], "avcC", 4);
    nb.insert(nb.end(), avcc.begin(), avcc.end());
    int64_t delta = (int64_t)nb.size() - (int64_t)old_size;
    m.erase(m.begin() + avcc_off, m.begin() + avcc_off + old_size);
    m.insert(m.begin() + avcc_off, nb.begin(), nb.end());
    for (size_t p : path)
        wr32(&m[p], (uint32_t)((int64_t)rd32(&m[p]) + delta));
    return true;
}

static bool fold_free_into_mdat(int fd, const std::vector<box_t> &boxes)
{
    for (size_t i = 0; i + 1 < boxes.size(); i++) {
        const box_t &fr = boxes[i], &md = boxes[i + 1];
        if (strcmp(fr.type, "free") || fr.size != 8 || strcmp(md.type, "mdat") || md.hdr != 8)
            continue;
        if (md.size + 8 > 0xFFFFFFFFull)
            return true; /* stays as the muxer wrote it */
        /* the old mdat header becomes 8 zero bytes at the start of the
         * media data, where no chunk points */
        uint8_t h[16] = {0};
        wr32(h, (uint32_t)(md.size + 8));
        memcpy(h + 4, "mdat", 4);
        return pwrite_full(fd, h, sizeof(h), fr.off);
    }
    return true;
}

int fix_written_file(const file_t &f)
{
    /* the descriptor the file was made with: its name is not looked up
     * again */
    int fd = dup(f.wfd);
    if (fd < 0) {
        log_msg(MP4_LOG_ERROR, "%s: %s\n", f.path.c_str(), strerror(errno));
        return -1;
    }
    int ret = -1;
    std::vector<box_t> boxes;
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0 || !top_level_boxes(fd, (uint64_t)end, &boxes) || boxes.empty()) {
        log_msg(MP4_LOG_ERROR, "%s: unexpected box layout\n", f.path.c_str());
        close(fd);
        return -1;
    }
    if (!fold_free_into_mdat(fd, boxes))
        goto out;

    for (const track_t &t : f.tracks) {
        if (!t.sets_changed_after_header)
            continue;
        const box_t &mv = boxes.back();
        if (strcmp(mv.type, "moov") || mv.hdr != 8) {
            log_msg(MP4_LOG_ERROR, "%s: movie box not last\n", f.path.c_str());
            goto out;
        }
        bytes_t moov(mv.size);
        if (!pread_full(fd, moov.data(), moov.size(), mv.off))
            goto out;
        if (!replace_avcc(&moov, t.id, build_avcc(t))) {
            log_msg(MP4_LOG_ERROR, "%s: avcC of track %u not found\n", f.path.c_str(), t.id);
            goto out;
        }
        if (!pwrite_full(fd, moov.data(), moov.size(), mv.off) ||
            ftruncate(fd, (off_t)(mv.off + moov.size())) != 0)
            goto out;
        boxes.back().size = moov.size();
    }
    ret = 0;
out:
    if (ret != 0)
        log_msg(MP4_LOG_ERROR, "%s: finishing the boxes failed\n", f.path.c_str());
    close(fd);
    return ret;
}

} // namespace mp4v2_compat
