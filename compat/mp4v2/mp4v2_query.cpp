/* Track queries, the log level and the release of adapter allocations:
 * the calls that work alike on files being written and files read back. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "compat/mp4v2/mp4v2_file.h"

extern "C" {
#include <libavutil/error.h>
}

namespace mp4v2_compat {

// Shared by every handle: log_msg prints a message only when its level is no greater than this
// value, and MP4LogSetLevel changes it from any thread.
static std::atomic<int> g_log_level{MP4_LOG_ERROR};

void log_msg(int level, const char *fmt, ...)
{
    if (level > g_log_level.load())
        return;
    va_list ap;
    va_start(ap, fmt);
    printf("[mp4v2] ");
    vprintf(fmt, ap);
    va_end(ap);
}

// The text is returned by value, so it outlives the stack buffer it was formatted into.
std::string av_error_text(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof(buf));
    return buf;
}

file_t *to_file(MP4FileHandle h)
{
    return static_cast<file_t *>(h);
}

track_t *find_track(file_t *f, MP4TrackId id)
{
    // A null handle or the invalid id gives nullptr, which each query below turns into 0, nullptr
    // or false.
    if (!f || id == MP4_INVALID_TRACK_ID)
        return nullptr;
    // The returned pointer points into f->tracks, so it stays valid only while that vector is not
    // reallocated.
    for (track_t &t : f->tracks)
        if (t.id == id)
            return &t;
    return nullptr;
}

static bool type_matches(const track_t &t, const char *type)
{
    // A null type matches every track, so counting or indexing with a null type walks all tracks.
    return !type || strcmp(t.type, type) == 0;
}

/* malloc'ed copies of the sets, ended by a null entry and a 0 size. */
static bool copy_sets(const std::vector<bytes_t> &sets, uint8_t ***ppp, uint32_t **pp)
{
    // One extra zeroed slot each: the pointer array ends in a null entry and the size array in 0.
    // For example, two sets take three slots.
    uint8_t **arr = (uint8_t **)calloc(sets.size() + 1, sizeof(uint8_t *));
    uint32_t *sizes = (uint32_t *)calloc(sets.size() + 1, sizeof(uint32_t));
    if (!arr || !sizes) {
        free(arr);
        free(sizes);
        return false;
    }
    for (size_t i = 0; i < sets.size(); i++) {
        // An empty set still gets a 1-byte block, so a null pointer cannot end the list early; its
        // size is recorded as 0.
        arr[i] = (uint8_t *)malloc(sets[i].empty() ? 1 : sets[i].size());
        if (!arr[i]) {
            // Only entries 0..i-1 were allocated, so only those are freed before the arrays.
            for (size_t j = 0; j < i; j++)
                free(arr[j]);
            free(arr);
            free(sizes);
            return false;
        }
        if (!sets[i].empty())
            memcpy(arr[i], sets[i].data(), sets[i].size());
        sizes[i] = (uint32_t)sets[i].size();
    }
    *ppp = arr;
    *pp = sizes;
    return true;
}

} // namespace mp4v2_compat

using namespace mp4v2_compat;

void MP4LogSetLevel(MP4LogLevel verbosity)
{
    g_log_level.store((int)verbosity);
}

MP4LogLevel MP4LogGetLevel(void)
{
    return (MP4LogLevel)g_log_level.load();
}

// subType is not looked at; tracks are counted by type alone.
uint32_t MP4GetNumberOfTracks(MP4FileHandle hFile, const char *type, uint8_t subType)
{
    file_t *f = to_file(hFile);
    if (!f)
        return 0;
    uint32_t n = 0;
    for (const track_t &t : f->tracks)
        if (type_matches(t, type))
            n++;
    return n;
}

MP4TrackId MP4FindTrackId(MP4FileHandle hFile, uint16_t index, const char *type, uint8_t subType)
{
    file_t *f = to_file(hFile);
    if (!f)
        return MP4_INVALID_TRACK_ID;
    uint32_t n = 0;
    for (const track_t &t : f->tracks) {
        if (!type_matches(t, type))
            continue;
        // The index counts from 0 among matching tracks only. With tracks video, audio, video and
        // type video, index 1 gives the third track's id.
        if (n == index)
            return t.id;
        n++;
    }
    return MP4_INVALID_TRACK_ID;
}

const char *MP4GetTrackType(MP4FileHandle hFile, MP4TrackId trackId)
{
    track_t *t = find_track(to_file(hFile), trackId);
    return t ? t->type : nullptr;
}

MP4SampleId MP4GetTrackNumberOfSamples(MP4FileHandle hFile, MP4TrackId trackId)
{
    file_t *f = to_file(hFile);
    track_t *t = find_track(f, trackId);
    if (!t)
        return 0;
    // A handle opened for information only reports the count from the track header, not the size
    // of a loaded sample table.
    return f->info_only ? t->header_samples : (MP4SampleId)t->samples.size();
}

MP4Duration MP4GetTrackDuration(MP4FileHandle hFile, MP4TrackId trackId)
{
    track_t *t = find_track(to_file(hFile), trackId);
    return t ? t->duration : 0;
}

uint32_t MP4GetTrackTimeScale(MP4FileHandle hFile, MP4TrackId trackId)
{
    track_t *t = find_track(to_file(hFile), trackId);
    return t ? t->timescale : 0;
}

bool MP4GetTrackH264SeqPictHeaders(MP4FileHandle hFile, MP4TrackId trackId, uint8_t ***pppSeqHeader,
                                   uint32_t **ppSeqHeaderSize, uint8_t ***pppPictHeader,
                                   uint32_t **ppPictHeaderSize)
{
    track_t *t = find_track(to_file(hFile), trackId);
    if (!t || !t->h264 || !pppSeqHeader || !ppSeqHeaderSize || !pppPictHeader || !ppPictHeaderSize)
        return false;
    if (!copy_sets(t->sps, pppSeqHeader, ppSeqHeaderSize))
        return false;
    if (!copy_sets(t->pps, pppPictHeader, ppPictHeaderSize)) {
        // The sequence list is freed by walking to the null entry that copy_sets placed at its
        // end.
        for (uint8_t **p = *pppSeqHeader; *p; p++)
            free(*p);
        free(*pppSeqHeader);
        free(*ppSeqHeaderSize);
        *pppSeqHeader = nullptr;
        *ppSeqHeaderSize = nullptr;
        return false;
    }
    return true;
}

void MP4Free(void *p)
{
    free(p);
}
