/* Segments that survive a crash.
 *
 * A threaded writer keeps beside its segment T.mp4 a side index T.mp4_idx:
 * a header with the writer's parameter sets and audio configuration, then
 * one record per sample written (kind, sync flag, size), in write order;
 * parameter sets that reach the writer as frames are recorded with their
 * bytes. It is written out about once a second, each time just after the
 * samples it names were flushed from the MP4 adapter's buffer into the
 * segment, and removed when the segment is finished. The muxer writes the samples one after the other
 * into the media data box in that same order, so the records and the
 * file's length tell where every sample that reached the card is.
 *
 * At the next mount, a T.mp4 with its side index is finished from them:
 * its samples are copied into T_S.MP4 by the thread-less writer (the same
 * layout as every segment), and the preview T.mp4_pre becomes T_S.jpg. A
 * T.mp4 that has its movie box already (the card went between the close
 * and the rename) is only renamed. Only what cannot be recovered is
 * removed; each recovery or removal is one log line. */
#ifndef CDR_MP4_RECOVER_H
#define CDR_MP4_RECOVER_H

#include <stdint.h>

#include "core/cdr_mp4_writer.h"

/* Suffix of the side index after the segment's path. */
#define CDR_MP4_SIDE_SUFFIX "_idx"
/* The side index is written out at least this often (ms). */
#define CDR_MP4_SIDE_FLUSH_MS 1000

/* Writer side (the writer's own thread). Opens the side index of ctx's
 * path and writes its header; -1 when it can't (the segment is then
 * written without one). */
int cdr_mp4_side_open(cdr_mp4_writer_t *ctx);
/* Records one sample (kind CDR_MP4_FRAME_VIDEO or _AUDIO) written to the
 * file, or one parameter set (nal_type 7 or 8, its bytes). */
void cdr_mp4_side_sample(cdr_mp4_writer_t *ctx, uint32_t kind, int sync, uint32_t size);
void cdr_mp4_side_set(cdr_mp4_writer_t *ctx, int nal_type, const uint8_t *data, uint32_t size);
/* Flushes the samples written so far into the segment, then writes out
 * the records, when a second has passed (or always with force); records
 * the side file does not take wait for the next flush. -1 when the
 * samples could not reach the segment (the card full, errno says why),
 * else 0. */
int cdr_mp4_side_flush(cdr_mp4_writer_t *ctx, int force);
/* Closes the side index and removes it (the segment is finished). */
void cdr_mp4_side_remove(cdr_mp4_writer_t *ctx);

/* Start-up side. Finishes the unfinished segment at path (T.mp4): 1 when
 * a finished segment came out of it (its final path in out), 0 when
 * nothing could be recovered and it was removed, -1 on a failure that left
 * it as it was (no room, no memory). */
int cdr_mp4_recover_segment(const char *path, char *out, int out_size);

#endif
