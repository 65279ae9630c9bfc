/* Graphics engine: jobs of cover tasks (filled rectangles or quadrilateral
 * outlines drawn on a frame), begun, filled, then ended or cancelled. Only
 * the layer's unused drawing functions reach these calls. */
#ifndef MPI_VGS_H
#define MPI_VGS_H

#include "platform/hi_types.h"
#include "platform/mpi_video_types.h"

#define HI_ERRMOD_VGS 0x2D

typedef HI_S32 VGS_HANDLE;

typedef struct {
    VIDEO_FRAME_INFO_S stImgIn;
    VIDEO_FRAME_INFO_S stImgOut;
    HI_U32 au32privateData[4];
} VGS_TASK_ATTR_S;

#define COVER_RECT      0
#define COVER_QUAD_RANGLE 1

typedef struct {
    HI_S32 bSolid;
    HI_U32 u32Thick;
    POINT_S stPoint[4];
} VGS_QUADRANGLE_COVER_S;

typedef struct {
    HI_S32 enCoverType;
    RECT_S stDstRect;                   /* COVER_RECT */
    VGS_QUADRANGLE_COVER_S stQuadRangle; /* COVER_QUAD_RANGLE */
    HI_U32 u32Color;                    /* RGB888 */
} VGS_ADD_COVER_S;

#define HI_ERR_VGS_ILLEGAL_PARAM HI_DEF_ERR(HI_ERRMOD_VGS, HI_ERR_REASON_ILLEGAL_PARAM)
#define HI_ERR_VGS_NULL_PTR      HI_DEF_ERR(HI_ERRMOD_VGS, HI_ERR_REASON_NULL_PTR)
#define HI_ERR_VGS_UNEXIST       HI_DEF_ERR(HI_ERRMOD_VGS, HI_ERR_REASON_UNEXIST)
#define HI_ERR_VGS_NOBUF         HI_DEF_ERR(HI_ERRMOD_VGS, HI_ERR_REASON_NOBUF)
#define HI_ERR_VGS_SYS_NOTREADY  HI_DEF_ERR(HI_ERRMOD_VGS, HI_ERR_REASON_SYS_NOTREADY)

#define VGS_MAX_TASKS_PER_JOB 200

HI_S32 HI_MPI_VGS_BeginJob(VGS_HANDLE *phHandle);
HI_S32 HI_MPI_VGS_AddCoverTask(VGS_HANDLE hHandle, const VGS_TASK_ATTR_S *pstTask,
                               const VGS_ADD_COVER_S *pstVgsAddCover);
/* Submits the job to the engine. */
HI_S32 HI_MPI_VGS_EndJob(VGS_HANDLE hHandle);
/* Ends a job without drawing. */
HI_S32 mpp_vgs_abort_job(VGS_HANDLE hHandle);

#endif
