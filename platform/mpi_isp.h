/* The ISP of the camera path, its AE, AWB and AF libraries and the sensor
 * driver's registration. HI_MPI_ISP_Run blocks its caller until
 * HI_MPI_ISP_Exit (or the platform's tear-down). */
#ifndef MPI_ISP_H
#define MPI_ISP_H

#include "platform/hi_types.h"

/* Every ISP and 3A call below takes this device number first; it is a plain signed word. */
typedef HI_S32 ISP_DEV;

#define ALG_LIB_NAME_SIZE_MAX 20
/* One 3A library: id and NUL-terminated name ("hisi_ae_lib", ...). */
typedef struct {
    HI_S32 s32Id;
    /* The name must end in a NUL within these 20 bytes, so it holds at most 19 characters; the 11
       of "hisi_ae_lib" fit. */
    HI_CHAR acLibName[ALG_LIB_NAME_SIZE_MAX];
} ALG_LIB_S;

typedef struct { HI_S32 enWDRMode; } ISP_WDR_MODE_S;   /* 0 linear */

typedef struct {
    struct { HI_S32 s32X, s32Y; HI_U32 u32Width, u32Height; } stWndRect;
    float f32FrameRate;
    HI_S32 enBayer;
} ISP_PUB_ATTR_S;

/* A gain or time range; gains in units of 1/1024 (1024 = gain 1). */
typedef struct { HI_U32 u32Max; HI_U32 u32Min; } ISP_AE_RANGE_S;

/* enOpType chooses the half that applies: with 0 the ranges and targets of stAuto steer the
   exposure, with 1 the fixed values of stManual. */
typedef struct {
    HI_S32 bByPass;
    HI_S32 enOpType;                 /* 0 automatic, 1 manual */
    struct {
        /* Each range names its maximum before its minimum; a gain range of 1 to 4 is {4096, 1024}. */
        ISP_AE_RANGE_S stExpTimeRange;
        ISP_AE_RANGE_S stAGainRange;
        ISP_AE_RANGE_S stDGainRange;
        ISP_AE_RANGE_S stISPDGainRange;
        ISP_AE_RANGE_S stSysGainRange;
        HI_U32 u32GainThreshold;
        HI_U8 u8Speed;
        HI_U8 u8Tolerance;
        HI_U8 u8Compensation;
        HI_U16 u16EVBias;            /* 1024 = no bias */
        HI_S32 enAEStrategyMode;
    } stAuto;
    struct {
        HI_U32 u32ExpTime, u32AGain, u32DGain, u32ISPDGain;
    } stManual;
} ISP_EXPOSURE_ATTR_S;

#define GAMMA_NODE_NUM 257
/* The table holds GAMMA_NODE_NUM 16-bit nodes, 514 bytes in all. */
typedef struct {
    HI_S32 bEnable;
    HI_S32 enCurveType;
    HI_U16 u16Table[GAMMA_NODE_NUM];
} ISP_GAMMA_ATTR_S;

typedef struct {
    HI_S32 bEnable;
    HI_S32 enOpType;                 /* 0 automatic */
    HI_U8 u8Strength;
} ISP_DRC_ATTR_S;

/* As in the exposure attributes, enOpType 0 takes the strength from stAuto; otherwise the strength
   in stManual is the one set. */
typedef struct {
    HI_S32 bEnable;
    HI_U8 u8HorizontalBlock;
    HI_U8 u8VerticalBlock;
    HI_S32 enOpType;                 /* 0 automatic */
    struct { HI_U8 u8strength; } stManual;
    struct { HI_U8 u8strength; } stAuto;
} ISP_DEFOG_ATTR_S;

/* Dark-frame (fixed-pattern noise) calibration and correction. */
typedef struct {
    /* u32Threshold and u32FrameNum are inputs; the call fills u32Offset and u32Iso, the same
       fields ISP_FPN_ATTR_S takes, so a calibration's result can be copied into SetFPNAttr to
       apply it. */
    HI_U32 u32Threshold;
    HI_U32 u32FrameNum;
    HI_S32 enFpnType;
    HI_U32 u32Offset;                /* out: correction offset */
    HI_U32 u32Iso;                   /* out */
    HI_VOID *pstFpnFrameInfo;        /* VIDEO_FRAME_INFO_S of the frame buffer */
} ISP_FPN_CALIBRATE_ATTR_S;

typedef struct {
    HI_S32 bEnable;
    HI_S32 enOpType;
    HI_S32 enFpnType;
    HI_U32 u32Offset;
    HI_U32 u32Iso;
    HI_VOID *pstFpnFrameInfo;
} ISP_FPN_ATTR_S;

#define HI_ERR_ISP_NULL_PTR      HI_DEF_ERR(HI_ERRMOD_ISP, HI_ERR_REASON_NULL_PTR)
#define HI_ERR_ISP_ILLEGAL_PARAM HI_DEF_ERR(HI_ERRMOD_ISP, HI_ERR_REASON_ILLEGAL_PARAM)
/* Reasons 0x40, 0x41 and 0x43 are the ISP's own; the other codes reuse the common reasons. */
#define HI_ERR_ISP_NOT_INIT      HI_DEF_ERR(HI_ERRMOD_ISP, 0x40)
#define HI_ERR_ISP_MEM_NOT_INIT  HI_DEF_ERR(HI_ERRMOD_ISP, 0x41)
#define HI_ERR_ISP_SNS_UNREGISTER HI_DEF_ERR(HI_ERRMOD_ISP, 0x43)
#define HI_ERR_ISP_NOT_PERM      HI_DEF_ERR(HI_ERRMOD_ISP, HI_ERR_REASON_NOT_PERM)
#define HI_ERR_ISP_EXIST         HI_DEF_ERR(HI_ERRMOD_ISP, HI_ERR_REASON_EXIST)
#define HI_ERR_ISP_UNEXIST       HI_DEF_ERR(HI_ERRMOD_ISP, HI_ERR_REASON_UNEXIST)

/* Sensor driver (MN34222): hooks itself into the ISP and the 3A libraries. */
HI_S32 sensor_register_callback(void);
HI_S32 sensor_unregister_callback(void);

/* Register and UnRegister of one library take the same ALG_LIB_S, its id and name. */
HI_S32 HI_MPI_AE_Register(ISP_DEV IspDev, const ALG_LIB_S *pstAeLib);
HI_S32 HI_MPI_AE_UnRegister(ISP_DEV IspDev, const ALG_LIB_S *pstAeLib);
HI_S32 HI_MPI_AWB_Register(ISP_DEV IspDev, const ALG_LIB_S *pstAwbLib);
HI_S32 HI_MPI_AWB_UnRegister(ISP_DEV IspDev, const ALG_LIB_S *pstAwbLib);
HI_S32 HI_MPI_AF_Register(ISP_DEV IspDev, const ALG_LIB_S *pstAfLib);
HI_S32 HI_MPI_AF_UnRegister(ISP_DEV IspDev, const ALG_LIB_S *pstAfLib);

HI_S32 HI_MPI_ISP_MemInit(ISP_DEV IspDev);
HI_S32 HI_MPI_ISP_SetWDRMode(ISP_DEV IspDev, const ISP_WDR_MODE_S *pstWDRMode);
HI_S32 HI_MPI_ISP_GetWDRMode(ISP_DEV IspDev, ISP_WDR_MODE_S *pstWDRMode);
HI_S32 HI_MPI_ISP_SetPubAttr(ISP_DEV IspDev, const ISP_PUB_ATTR_S *pstPubAttr);
HI_S32 HI_MPI_ISP_GetPubAttr(ISP_DEV IspDev, ISP_PUB_ATTR_S *pstPubAttr);
HI_S32 HI_MPI_ISP_Init(ISP_DEV IspDev);
/* Run keeps its caller until Exit, so it needs a thread of its own and Exit has to come from
   another. */
HI_S32 HI_MPI_ISP_Run(ISP_DEV IspDev);
HI_S32 HI_MPI_ISP_Exit(ISP_DEV IspDev);

/* Each Set takes the record its Get fills, so a caller can read the current attributes, change a
   field and write them back. */
HI_S32 HI_MPI_ISP_SetExposureAttr(ISP_DEV IspDev, const ISP_EXPOSURE_ATTR_S *pstExpAttr);
HI_S32 HI_MPI_ISP_GetExposureAttr(ISP_DEV IspDev, ISP_EXPOSURE_ATTR_S *pstExpAttr);
HI_S32 HI_MPI_ISP_SetGammaAttr(ISP_DEV IspDev, const ISP_GAMMA_ATTR_S *pstGammaAttr);
HI_S32 HI_MPI_ISP_GetGammaAttr(ISP_DEV IspDev, ISP_GAMMA_ATTR_S *pstGammaAttr);
HI_S32 HI_MPI_ISP_SetDRCAttr(ISP_DEV IspDev, const ISP_DRC_ATTR_S *pstDRC);
HI_S32 HI_MPI_ISP_GetDRCAttr(ISP_DEV IspDev, ISP_DRC_ATTR_S *pstDRC);
HI_S32 HI_MPI_ISP_SetDeFogAttr(ISP_DEV IspDev, const ISP_DEFOG_ATTR_S *pstDefogAttr);
HI_S32 HI_MPI_ISP_GetDeFogAttr(ISP_DEV IspDev, ISP_DEFOG_ATTR_S *pstDefogAttr);
/* Takes a writable record because it fills the out fields. */
HI_S32 HI_MPI_ISP_FPNCalibrate(ISP_DEV IspDev, ISP_FPN_CALIBRATE_ATTR_S *pstCalibrateAttr);
HI_S32 HI_MPI_ISP_SetFPNAttr(ISP_DEV IspDev, const ISP_FPN_ATTR_S *pstFPNAttr);

#endif
