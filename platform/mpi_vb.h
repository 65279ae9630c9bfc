/* Media system and video-buffer pools: configuration, start and stop of the
 * platform, memory zones, and the few block operations of buffer users.
 *
 * mpp_sys_deinit and mpp_vb_deinit are the platform's tear-down; they may be
 * called from a signal handler and then release every call still blocked in
 * the platform. */
#ifndef MPI_VB_H
#define MPI_VB_H

#include "platform/hi_types.h"

#define VB_MAX_COMM_POOLS 16
#define MAX_MMZ_NAME_LEN  16
#define VB_INVALID_HANDLE 0xFFFFFFFFu
#define VB_INVALID_POOLID 0xFFFFFFFFu

typedef HI_U32 VB_BLK;
typedef HI_U32 VB_POOL;

/* Common-pool configuration handed unchanged to HI_MPI_VB_SetConf. */
typedef struct {
    HI_U32 u32MaxPoolCnt;
    struct {
        HI_U32 u32BlkSize;
        HI_U32 u32BlkCnt;
        HI_CHAR acMmzName[MAX_MMZ_NAME_LEN];  /* empty: the default zone */
    } astCommPool[VB_MAX_COMM_POOLS];
} VB_CONF_S;

/* Supplementary information carried with each block (1: DCF/JPEG). */
typedef struct { HI_U32 u32SupplementConf; } VB_SUPPLEMENT_CONF_S;

/* System configuration: stride alignment of pictures in pixels. */
typedef struct { HI_U32 u32AlignWidth; } MPP_SYS_CONF_S;

/* Error codes of these modules. */
#define HI_ERR_VB_ILLEGAL_PARAM HI_DEF_ERR(HI_ERRMOD_VB, HI_ERR_REASON_ILLEGAL_PARAM)
#define HI_ERR_VB_NULL_PTR      HI_DEF_ERR(HI_ERRMOD_VB, HI_ERR_REASON_NULL_PTR)
#define HI_ERR_VB_NOT_CONFIG    HI_DEF_ERR(HI_ERRMOD_VB, HI_ERR_REASON_NOT_CONFIG)
#define HI_ERR_VB_NOT_PERM      HI_DEF_ERR(HI_ERRMOD_VB, HI_ERR_REASON_NOT_PERM)
#define HI_ERR_VB_NOBUF         HI_DEF_ERR(HI_ERRMOD_VB, HI_ERR_REASON_NOBUF)
#define HI_ERR_VB_BUSY          HI_DEF_ERR(HI_ERRMOD_VB, HI_ERR_REASON_BUSY)
#define HI_ERR_SYS_ILLEGAL_PARAM HI_DEF_ERR(HI_ERRMOD_SYS, HI_ERR_REASON_ILLEGAL_PARAM)
#define HI_ERR_SYS_NULL_PTR     HI_DEF_ERR(HI_ERRMOD_SYS, HI_ERR_REASON_NULL_PTR)
#define HI_ERR_SYS_NOT_CONFIG   HI_DEF_ERR(HI_ERRMOD_SYS, HI_ERR_REASON_NOT_CONFIG)
#define HI_ERR_SYS_NOT_PERM     HI_DEF_ERR(HI_ERRMOD_SYS, HI_ERR_REASON_NOT_PERM)
#define HI_ERR_SYS_NOTREADY     HI_DEF_ERR(HI_ERRMOD_SYS, HI_ERR_REASON_SYS_NOTREADY)
#define HI_ERR_SYS_EXIST        HI_DEF_ERR(HI_ERRMOD_SYS, HI_ERR_REASON_EXIST)
#define HI_ERR_SYS_UNEXIST      HI_DEF_ERR(HI_ERRMOD_SYS, HI_ERR_REASON_UNEXIST)
#define HI_ERR_SYS_NOMEM        HI_DEF_ERR(HI_ERRMOD_SYS, HI_ERR_REASON_NOMEM)

HI_S32 HI_MPI_VB_SetConf(const VB_CONF_S *pstVbConf);
HI_S32 HI_MPI_VB_GetConf(VB_CONF_S *pstVbConf);
HI_S32 HI_MPI_VB_SetSupplementConf(const VB_SUPPLEMENT_CONF_S *pstSupplementConf);
HI_S32 HI_MPI_VB_Init(void);
/* Stops the pools; refused while the media system runs. */
HI_S32 mpp_vb_deinit(void);

/* A block of at least u64BlkSize bytes from a common pool (pool
 * VB_INVALID_POOLID: any pool large enough); VB_INVALID_HANDLE when none. */
VB_BLK HI_MPI_VB_GetBlock(VB_POOL Pool, HI_U64 u64BlkSize, const HI_CHAR *pcMmzName);
HI_U32 HI_MPI_VB_Handle2PhysAddr(VB_BLK Block);
VB_POOL HI_MPI_VB_Handle2PoolId(VB_BLK Block);
HI_S32 mpp_vb_put_block(VB_BLK Block);

HI_S32 HI_MPI_SYS_SetConf(const MPP_SYS_CONF_S *pstSysConf);
HI_S32 HI_MPI_SYS_Init(void);
/* Stops the media system; safe in a signal handler. */
HI_S32 mpp_sys_deinit(void);
/* Memory zone of one module channel ({module, device, channel}). */
HI_S32 HI_MPI_SYS_SetMemConf(const MPP_CHN_S *pstMppChn, const HI_CHAR *pcMmzName);
/* Maps a block's physical address into the process; NULL on failure. */
HI_VOID *HI_MPI_SYS_Mmap(HI_U32 u32PhyAddr, HI_U32 u32Size);
HI_S32 HI_MPI_SYS_Munmap(HI_VOID *pVirAddr, HI_U32 u32Size);

#endif
