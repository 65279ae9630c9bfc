/* Encoder channel records of the stream readers: one per encoder channel
 * (recording, live, photos, index pictures and previews). */
#ifndef CDR_STREAM_PARA_H
#define CDR_STREAM_PARA_H

typedef struct {
    volatile int bThreadStart;   /* run flag of the reader */
    int s32VencChn;              /* encoder channel */
    int s32FrameRate;
} cdr_stream_para_t;

extern cdr_stream_para_t gsrec_stPara;    /* channel 0: recording */
extern cdr_stream_para_t gslive_stPara;   /* channel 1: live and push */
extern cdr_stream_para_t gsjpeg_stPara;   /* channel 2: photos */
extern cdr_stream_para_t gsqcif_stPara;   /* channel 3: index pictures, previews */

#endif
