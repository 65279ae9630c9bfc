/* Basic types, module ids and error-code form of the media platform.
 *
 * Every platform operation returns 0 (HI_SUCCESS) or 0xA0MM8000 plus a
 * reason, MM the module; callers test for non-zero only. */
#ifndef HI_TYPES_H
#define HI_TYPES_H

#include <stdint.h>

typedef int32_t  HI_S32;
typedef uint32_t HI_U32;
typedef int64_t  HI_S64;
typedef uint64_t HI_U64;
typedef uint8_t  HI_U8;
typedef uint16_t HI_U16;
typedef int      HI_BOOL;
typedef void     HI_VOID;
typedef char     HI_CHAR;

#define HI_SUCCESS 0
#define HI_FAILURE (-1)
#define HI_TRUE    1
#define HI_FALSE   0

/* Module numbers of the error codes (MM in 0xA0MM8000). */
#define HI_ERRMOD_VB    0x01
#define HI_ERRMOD_SYS   0x02
#define HI_ERRMOD_RGN   0x03
#define HI_ERRMOD_VPSS  0x07
#define HI_ERRMOD_VENC  0x08
#define HI_ERRMOD_ISP   0x0F
#define HI_ERRMOD_VI    0x10
#define HI_ERRMOD_AI    0x15
#define HI_ERRMOD_AO    0x16
#define HI_ERRMOD_AENC  0x17
#define HI_ERRMOD_ADEC  0x18

#define HI_DEF_ERR(mod, reason) ((HI_S32)(0xA0008000u | ((HI_U32)(mod) << 16) | (HI_U32)(reason)))

/* Common reasons. */
#define HI_ERR_REASON_INVALID_DEVID   1
#define HI_ERR_REASON_INVALID_CHNID   2
#define HI_ERR_REASON_ILLEGAL_PARAM   3
#define HI_ERR_REASON_EXIST           4
#define HI_ERR_REASON_UNEXIST         5
#define HI_ERR_REASON_NULL_PTR        6
#define HI_ERR_REASON_NOT_CONFIG      7
#define HI_ERR_REASON_NOT_SUPPORT     8
#define HI_ERR_REASON_NOT_PERM        9
#define HI_ERR_REASON_NOMEM           12
#define HI_ERR_REASON_NOBUF           13
#define HI_ERR_REASON_BUF_EMPTY       14
#define HI_ERR_REASON_BUF_FULL        15
#define HI_ERR_REASON_SYS_NOTREADY    16
#define HI_ERR_REASON_BUSY            18

/* Module ids used in bindings. */
#define HI_ID_VPSS  7
#define HI_ID_VENC  8
#define HI_ID_VI    16
#define HI_ID_AI    21
#define HI_ID_AO    22
#define HI_ID_AENC  23
#define HI_ID_ADEC  24

typedef struct {
    HI_S32 enModId;
    HI_S32 s32DevId;
    HI_S32 s32ChnId;
} MPP_CHN_S;

#endif
