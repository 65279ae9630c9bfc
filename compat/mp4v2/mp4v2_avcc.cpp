/* The H.264 decoder configuration record (avcC, ISO/IEC 14496-15): built
 * from a track's profile fields and parameter sets when writing, and taken
 * apart into the parameter sets when reading. */
#include "compat/mp4v2/mp4v2_file.h"

namespace mp4v2_compat {

bytes_t build_avcc(const track_t &t)
{
    bytes_t b;
    b.push_back(1); /* configurationVersion */
    b.push_back(t.profile);
    b.push_back(t.compat);
    b.push_back(t.level);
    b.push_back(0xFC | (t.len_size_minus_one & 3));
    /* at most 31 sequence and 255 picture parameter sets fit the counts;
     * the adding calls keep within that */
    b.push_back(0xE0 | (uint8_t)(t.sps.size() & 0x1F));
    for (const bytes_t &s : t.sps) {
        b.push_back((uint8_t)(s.size() >> 8));
        b.push_back((uint8_t)s.size());
        b.insert(b.end(), s.begin(), s.end());
    }
    b.push_back((uint8_t)t.pps.size());
    for (const bytes_t &s : t.pps) {
        b.push_back((uint8_t)(s.size() >> 8));
        b.push_back((uint8_t)s.size());
        b.insert(b.end(), s.begin(), s.end());
    }
    return b;
}

static bool take_sets(const uint8_t *p, size_t n, size_t *off, unsigned count, std::vector<bytes_t> *out)
{
    for (unsigned i = 0; i < count; i++) {
        if (*off + 2 > n)
            return false;
        size_t len = ((size_t)p[*off] << 8) | p[*off + 1];
        *off += 2;
        if (*off + len > n)
            return false;
        out->emplace_back(p + *off, p + *off + len);
        *off += len;
    }
    return true;
}

bool parse_avcc(const uint8_t *p, size_t n, std::vector<bytes_t> *sps, std::vector<bytes_t> *pps)
{
    sps->clear();
    pps->clear();
    if (!p || n < 6 || p[0] != 1)
        return false;
    size_t off = 6;
    if (!take_sets(p, n, &off, p[5] & 0x1F, sps))
        return false;
    if (off >= n)
        return false;
    unsigned npps = p[off++];
    return take_sets(p, n, &off, npps, pps);
}

} // namespace mp4v2_compat
