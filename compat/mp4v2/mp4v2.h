/* The part of the mp4v2 library interface that the recorder uses, with
 * mp4v2's names and meanings, implemented on FFmpeg's libavformat.
 *
 * Writing: MP4Create opens the file; tracks, parameter sets and the audio
 * configuration may be added in any order before the first sample, because
 * the file header is written only when the first sample (or the close)
 * comes. Samples go to the file in call order, each with its duration and
 * sync flag, through an output buffer of the adapter's (256 KiB; a larger
 * sample is written straight through): they
 * are in the file once the buffer has filled, after MP4FlushSamples, or
 * after MP4Close, which writes the movie box at the end of the file. Chunk
 * offsets are 32-bit (stco) while the file stays below 4 GiB. A track that
 * got no sample is left out of the movie box (libavformat's choice).
 *
 * Reading: MP4Read takes the tracks and the sample table from the file's
 * movie box; MP4ReadSample returns the raw bytes of one sample by id
 * (counted from 1), in the caller's buffer or in one it allocates.
 * Composition offsets are not read (the recorder's files have none).
 * MP4ReadInfo reads only the tracks' headers, for a quick look at a file.
 *
 * The track queries work on a handle from MP4Create too (a file still being
 * written), so a writer can count its own samples before closing.
 *
 * A handle is used by one thread at a time; different handles may be used
 * from different threads at once. */
#ifndef MP4V2_COMPAT_MP4V2_H
#define MP4V2_COMPAT_MP4V2_H

#include <stdint.h>

typedef void *MP4FileHandle;
typedef uint32_t MP4TrackId;
typedef uint32_t MP4SampleId;
typedef uint64_t MP4Timestamp;
typedef uint64_t MP4Duration;

#define MP4_INVALID_FILE_HANDLE ((MP4FileHandle)0)
#define MP4_INVALID_TRACK_ID ((MP4TrackId)0)
#define MP4_INVALID_SAMPLE_ID ((MP4SampleId)0)
#define MP4_INVALID_DURATION ((MP4Duration)-1)
#define MP4_IS_VALID_FILE_HANDLE(x) ((x) != MP4_INVALID_FILE_HANDLE)
#define MP4_IS_VALID_TRACK_ID(x) ((x) != MP4_INVALID_TRACK_ID)

/* MP4Create flags. Offsets become 64-bit (co64) only where the file grows
 * past 4 GiB, with or without MP4_CREATE_64BIT_DATA. */
#define MP4_CREATE_64BIT_DATA 0x01
#define MP4_CREATE_64BIT_TIME 0x02

/* MP4Close flags (accepted, no effect here). */
#define MP4_CLOSE_DO_NOT_COMPUTE_BITRATE 0x01

#define MP4_VIDEO_TRACK_TYPE "vide"
#define MP4_AUDIO_TRACK_TYPE "soun"

/* Object type indications of the audio track (esds). */
#define MP4_MPEG4_AUDIO_TYPE 0x40
#define MP4_MPEG2_AAC_MAIN_AUDIO_TYPE 0x66
#define MP4_MPEG2_AAC_LC_AUDIO_TYPE 0x67
#define MP4_MPEG2_AAC_SSR_AUDIO_TYPE 0x68
#define MP4_MPEG2_AUDIO_TYPE 0x69
#define MP4_MPEG1_AUDIO_TYPE 0x6B

typedef enum {
    MP4_LOG_NONE = 0,
    MP4_LOG_ERROR = 1,
    MP4_LOG_WARNING = 2,
    MP4_LOG_INFO = 3,
    MP4_LOG_VERBOSE1 = 4,
    MP4_LOG_VERBOSE2 = 5,
    MP4_LOG_VERBOSE3 = 6,
    MP4_LOG_VERBOSE4 = 7
} MP4LogLevel;

/* Level of the adapter's own messages (default MP4_LOG_ERROR); FFmpeg's
 * log level, which other users in the process share, is left alone. */
void MP4LogSetLevel(MP4LogLevel verbosity);
MP4LogLevel MP4LogGetLevel(void);

/* ---- writing ---- */

MP4FileHandle MP4Create(const char *fileName, uint32_t flags = 0);
bool MP4SetTimeScale(MP4FileHandle hFile, uint32_t value);

/* An H.264 track: samples are NAL units with length fields of
 * sampleLenFieldSizeMinusOne + 1 bytes; its avcC carries the profile,
 * compatibility and level given here and every parameter set added to the
 * track (also after the first sample). */
MP4TrackId MP4AddH264VideoTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration sampleDuration,
                                uint16_t width, uint16_t height, uint8_t AVCProfileIndication,
                                uint8_t profile_compat, uint8_t AVCLevelIndication,
                                uint8_t sampleLenFieldSizeMinusOne);
void MP4SetVideoProfileLevel(MP4FileHandle hFile, uint8_t value);
/* An identical set already in the track is not added twice. */
void MP4AddH264SequenceParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t *pSequence,
                                    uint16_t sequenceLen);
void MP4AddH264PictureParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t *pPict,
                                   uint16_t pictLen);

/* An audio track whose time scale is normally the sample rate. */
MP4TrackId MP4AddAudioTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration sampleDuration,
                            uint8_t audioType = MP4_MPEG4_AUDIO_TYPE);
void MP4SetAudioProfileLevel(MP4FileHandle hFile, uint8_t value);
/* The decoder configuration of an audio track (for AAC the
 * AudioSpecificConfig); only before the first sample. */
bool MP4SetTrackESConfiguration(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t *pConfig,
                                uint32_t configSize);

/* Appends one sample; duration MP4_INVALID_DURATION takes the track's fixed
 * sample duration. */
bool MP4WriteSample(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t *pBytes, uint32_t numBytes,
                    MP4Duration duration = MP4_INVALID_DURATION, MP4Duration renderingOffset = 0,
                    bool isSyncSample = true);

/* Not an mp4v2 call: writes the samples still in the adapter's output
 * buffer into the file, so that every sample written so far is in it; true
 * when nothing failed. When the file does not take them (the card full:
 * errno says why) the bytes wait, MP4WriteSample takes no sample, and a
 * later call tries them again. */
bool MP4FlushSamples(MP4FileHandle hFile);

/* Finishes a written file (movie box at the end) or releases a read one;
 * the handle is gone afterwards. */
void MP4Close(MP4FileHandle hFile, uint32_t flags = 0);
/* Not an mp4v2 call: MP4Close, saying whether a written file was finished.
 * false when its movie box could not be written, with bytes still waiting
 * for room or a write failing during it: the file is then left as it is
 * on the card, every sample in it whole up to where it ends. */
bool MP4CloseChecked(MP4FileHandle hFile, uint32_t flags = 0);

/* ---- reading ---- */

MP4FileHandle MP4Read(const char *fileName);
/* Not an mp4v2 call: the adapter's light reading. Opens a file for the
 * track queries only (ids, types, time scales, durations, sample counts,
 * H.264 parameter sets), read from the headers of its movie box without
 * building sample tables; MP4ReadSample fails on such a handle. A file
 * whose top-level boxes or movie box do not hold together is refused. */
MP4FileHandle MP4ReadInfo(const char *fileName);

/* type null counts or finds tracks of every type. */
uint32_t MP4GetNumberOfTracks(MP4FileHandle hFile, const char *type = 0, uint8_t subType = 0);
MP4TrackId MP4FindTrackId(MP4FileHandle hFile, uint16_t index, const char *type = 0, uint8_t subType = 0);
/* "vide", "soun", ...; null for an unknown track. */
const char *MP4GetTrackType(MP4FileHandle hFile, MP4TrackId trackId);
MP4SampleId MP4GetTrackNumberOfSamples(MP4FileHandle hFile, MP4TrackId trackId);
/* In the track's time scale. */
MP4Duration MP4GetTrackDuration(MP4FileHandle hFile, MP4TrackId trackId);
uint32_t MP4GetTrackTimeScale(MP4FileHandle hFile, MP4TrackId trackId);

/* The track's sequence and picture parameter sets: two arrays of allocated
 * sets, each ended by a null entry (sizes by 0). The caller frees every set
 * and both arrays of each kind with free() (or MP4Free). */
bool MP4GetTrackH264SeqPictHeaders(MP4FileHandle hFile, MP4TrackId trackId, uint8_t ***pppSeqHeader,
                                   uint32_t **ppSeqHeaderSize, uint8_t ***pppPictHeader,
                                   uint32_t **ppPictHeaderSize);

/* One sample by id (1 .. number of samples). With *ppBytes null a buffer
 * is allocated (the caller frees it with free() or MP4Free); otherwise
 * *ppBytes is the caller's buffer of *pNumBytes bytes, and a sample that
 * does not fit fails. *pNumBytes gets the sample's size. */
bool MP4ReadSample(MP4FileHandle hFile, MP4TrackId trackId, MP4SampleId sampleId, uint8_t **ppBytes,
                   uint32_t *pNumBytes, MP4Timestamp *pStartTime = 0, MP4Duration *pDuration = 0,
                   MP4Duration *pRenderingOffset = 0, bool *pIsSyncSample = 0);

void MP4Free(void *p);

#endif
