/* Video encoder channels: H.264 channels that encode every picture of their
 * bound processing channel, JPEG channels that encode one picture on
 * request, and the stream records through which readers take the encoded
 * frames one at a time. */
#ifndef MPI_VENC_H
#define MPI_VENC_H

#include "platform/hi_types.h"

typedef HI_S32 VENC_CHN;
#define VENC_MAX_CHN_NUM 16

/* Payload types. */
#define PT_H264  96
#define PT_H265  265
#define PT_JPEG  26
#define PT_MJPEG 1002
#define PT_MP4VIDEO 230
typedef HI_S32 PAYLOAD_TYPE_E;

/* Codec blocks of the channel attribute. */
typedef struct {
    HI_U32 u32MaxPicWidth, u32MaxPicHeight;
    HI_U32 u32BufSize;        /* stream buffer in bytes */
    HI_U32 u32Profile;        /* 0 baseline */
    HI_S32 bByFrame;
    HI_U32 u32PicWidth, u32PicHeight;
    HI_U32 u32BFrameNum;
    HI_U32 u32RefNum;
} VENC_ATTR_H264_S;
typedef VENC_ATTR_H264_S VENC_ATTR_H265_S;

typedef struct {
    HI_U32 u32MaxPicWidth, u32MaxPicHeight;
    HI_U32 u32BufSize;
    HI_S32 bByFrame;
    HI_U32 u32PicWidth, u32PicHeight;
    HI_S32 bSupportDCF;       /* embedded thumbnail */
} VENC_ATTR_JPEG_S;

typedef struct {
    HI_U32 u32MaxPicWidth, u32MaxPicHeight;
    HI_U32 u32BufSize;
    HI_S32 bByFrame;
    HI_U32 u32PicWidth, u32PicHeight;
} VENC_ATTR_MJPEG_S;

typedef struct {
    PAYLOAD_TYPE_E enType;
    union {
        VENC_ATTR_H264_S stAttrH264e;
        VENC_ATTR_H265_S stAttrH265e;
        VENC_ATTR_JPEG_S stAttrJpeg;
        VENC_ATTR_MJPEG_S stAttrMjpeg;
        HI_U32 au32Words[9];
    };
} VENC_ATTR_S;

/* Rate-control modes. */
#define VENC_RC_MODE_H264CBR    1
#define VENC_RC_MODE_H264VBR    2
#define VENC_RC_MODE_H264FIXQP  4
#define VENC_RC_MODE_MJPEGCBR   5
#define VENC_RC_MODE_MJPEGVBR   6
#define VENC_RC_MODE_MJPEGFIXQP 8
#define VENC_RC_MODE_H265CBR    13
#define VENC_RC_MODE_H265VBR    14
#define VENC_RC_MODE_H265FIXQP  15

typedef struct {
    HI_U32 u32Gop, u32StatTime, u32SrcFrmRate, fr32DstFrmRate;
    HI_U32 u32BitRate;        /* kbit/s */
    HI_U32 u32FluctuateLevel;
} VENC_ATTR_H264_CBR_S;
typedef struct {
    HI_U32 u32Gop, u32StatTime, u32SrcFrmRate, fr32DstFrmRate;
    HI_U32 u32MaxBitRate, u32MaxQp, u32MinQp;
} VENC_ATTR_H264_VBR_S;
typedef struct {
    HI_U32 u32Gop, u32SrcFrmRate, fr32DstFrmRate;
    HI_U32 u32IQp, u32PQp;
} VENC_ATTR_H264_FIXQP_S;
typedef struct {
    HI_U32 u32StatTime, u32SrcFrmRate, fr32DstFrmRate;
    HI_U32 u32BitRate, u32FluctuateLevel;
} VENC_ATTR_MJPEG_CBR_S;
typedef struct {
    HI_U32 u32StatTime, u32SrcFrmRate, fr32DstFrmRate;
    HI_U32 u32MaxBitRate, u32MaxQfactor, u32MinQfactor;
} VENC_ATTR_MJPEG_VBR_S;
typedef struct {
    HI_U32 u32SrcFrmRate, fr32DstFrmRate;
    HI_U32 u32Qfactor;
} VENC_ATTR_MJPEG_FIXQP_S;

typedef struct {
    HI_S32 enRcMode;          /* 0: none (JPEG) */
    union {
        VENC_ATTR_H264_CBR_S stAttrH264Cbr;
        VENC_ATTR_H264_VBR_S stAttrH264Vbr;
        VENC_ATTR_H264_FIXQP_S stAttrH264FixQp;
        VENC_ATTR_H264_CBR_S stAttrH265Cbr;
        VENC_ATTR_H264_VBR_S stAttrH265Vbr;
        VENC_ATTR_H264_FIXQP_S stAttrH265FixQp;
        VENC_ATTR_MJPEG_CBR_S stAttrMjpegeCbr;
        VENC_ATTR_MJPEG_VBR_S stAttrMjpegeVbr;
        VENC_ATTR_MJPEG_FIXQP_S stAttrMjpegeFixQp;
        HI_U32 au32Words[7];
    };
} VENC_RC_ATTR_S;

typedef struct {
    VENC_ATTR_S stVeAttr;
    VENC_RC_ATTR_S stRcAttr;
} VENC_CHN_ATTR_S;

/* H.264 NAL unit types as they appear in the stream. */
#define H264E_NALU_PSLICE 1
#define H264E_NALU_ISLICE 5   /* IDR */
#define H264E_NALU_SEI    6
#define H264E_NALU_SPS    7
#define H264E_NALU_PPS    8
#define JPEGE_PACK_PIC    1

typedef union {
    HI_S32 enH264EType;
    HI_S32 enJPEGEType;
    HI_S32 enH265EType;
} VENC_DATA_TYPE_U;

/* One pack: a NAL unit (H.264, beginning with a 4-byte start code) or a
 * whole picture (JPEG). The payload is pu8Addr + u32Offset, of
 * u32Len - u32Offset bytes; it stays valid until HI_MPI_VENC_ReleaseStream. */
typedef struct {
    HI_U32 u32PhyAddr;
    HI_U8 *pu8Addr;
    HI_U32 u32Len;
    HI_U64 u64PTS;            /* capture time in microseconds */
    HI_S32 bFrameEnd;
    VENC_DATA_TYPE_U DataType;
    HI_U32 u32Offset;
} VENC_PACK_S;

/* Reference type of an H.264 frame in a layered (SVC-T) stream: 0 an IDR
 * of the base layer, 1 a base-layer P frame referring to the IDR, 2 a
 * base-layer P frame referred to by the base layer, 3 one referred to by
 * the enhancement layer, 4 an enhancement-layer P frame referred to by the
 * enhancement layer, 5 one referred to by nothing. */
typedef struct {
    HI_S32 enRefType;
} VENC_STREAM_INFO_H264_S;

/* One encoded frame: the caller supplies pstPack with room for
 * u32PackCount packs; GetStream sets u32PackCount to the packs it filled. */
typedef struct {
    VENC_PACK_S *pstPack;
    HI_U32 u32PackCount;
    HI_U32 u32Seq;
    VENC_STREAM_INFO_H264_S stH264Info;
} VENC_STREAM_S;

typedef struct {
    HI_U32 u32LeftPics;
    HI_U32 u32LeftStreamBytes;
    HI_U32 u32LeftStreamFrames;
    HI_U32 u32CurPacks;       /* packs of the next frame to get */
    HI_U32 u32LeftRecvPics;
    HI_U32 u32LeftEncPics;
} VENC_CHN_STAT_S;

typedef struct { HI_S32 s32RecvPicNum; } VENC_RECV_PIC_PARAM_S;

#define HI_ERR_VENC_INVALID_CHNID HI_DEF_ERR(HI_ERRMOD_VENC, HI_ERR_REASON_INVALID_CHNID)
#define HI_ERR_VENC_ILLEGAL_PARAM HI_DEF_ERR(HI_ERRMOD_VENC, HI_ERR_REASON_ILLEGAL_PARAM)
#define HI_ERR_VENC_EXIST         HI_DEF_ERR(HI_ERRMOD_VENC, HI_ERR_REASON_EXIST)
#define HI_ERR_VENC_UNEXIST       HI_DEF_ERR(HI_ERRMOD_VENC, HI_ERR_REASON_UNEXIST)
#define HI_ERR_VENC_NULL_PTR      HI_DEF_ERR(HI_ERRMOD_VENC, HI_ERR_REASON_NULL_PTR)
#define HI_ERR_VENC_NOT_SUPPORT   HI_DEF_ERR(HI_ERRMOD_VENC, HI_ERR_REASON_NOT_SUPPORT)
#define HI_ERR_VENC_NOT_PERM      HI_DEF_ERR(HI_ERRMOD_VENC, HI_ERR_REASON_NOT_PERM)
#define HI_ERR_VENC_NOMEM         HI_DEF_ERR(HI_ERRMOD_VENC, HI_ERR_REASON_NOMEM)
#define HI_ERR_VENC_BUF_EMPTY     HI_DEF_ERR(HI_ERRMOD_VENC, HI_ERR_REASON_BUF_EMPTY)
#define HI_ERR_VENC_SYS_NOTREADY  HI_DEF_ERR(HI_ERRMOD_VENC, HI_ERR_REASON_SYS_NOTREADY)

HI_S32 HI_MPI_VENC_CreateChn(VENC_CHN VeChn, const VENC_CHN_ATTR_S *pstAttr);
HI_S32 HI_MPI_VENC_DestroyChn(VENC_CHN VeChn);
HI_S32 HI_MPI_VENC_GetChnAttr(VENC_CHN VeChn, VENC_CHN_ATTR_S *pstAttr);
HI_S32 HI_MPI_VENC_StartRecvPic(VENC_CHN VeChn);
/* Encodes exactly the next s32RecvPicNum pictures; accepted again on a
 * channel that is still waiting for its pictures. */
HI_S32 HI_MPI_VENC_StartRecvPicEx(VENC_CHN VeChn, const VENC_RECV_PIC_PARAM_S *pstRecvParam);
HI_S32 HI_MPI_VENC_StopRecvPic(VENC_CHN VeChn);
/* The channel's descriptor, the same on every call; select reports it
 * readable exactly while a frame waits to be taken. Negative on failure. */
HI_S32 HI_MPI_VENC_GetFd(VENC_CHN VeChn);
HI_S32 HI_MPI_VENC_Query(VENC_CHN VeChn, VENC_CHN_STAT_S *pstStat);
/* s32MilliSec: -1 blocks, 0 does not wait, else waits at most that long. */
HI_S32 HI_MPI_VENC_GetStream(VENC_CHN VeChn, VENC_STREAM_S *pstStream, HI_S32 s32MilliSec);
HI_S32 HI_MPI_VENC_ReleaseStream(VENC_CHN VeChn, VENC_STREAM_S *pstStream);

#endif
