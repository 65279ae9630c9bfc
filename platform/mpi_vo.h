/* Video output: display devices, their video layers and the channels
 * (windows) of a layer. The product drives no display; only the layer's
 * unused output functions reach these calls. */
#ifndef MPI_VO_H
#define MPI_VO_H

#include "platform/hi_types.h"
#include "platform/mpi_video_types.h"

typedef HI_S32 VO_DEV;
typedef HI_S32 VO_LAYER;
typedef HI_S32 VO_CHN;

#define VO_MAX_DEV_NUM   1    /* device 0 */
#define VO_MAX_LAYER_NUM 1    /* layer 0 */
#define VO_MAX_CHN_NUM   16   /* windows 0..15 of a layer */

/* Module number of video output in error codes and bindings. */
#define HI_ERRMOD_VO 0x0C
#define HI_ID_VO     15

/* Interface types (bit mask) and sync codes of a device. */
#define VO_INTF_CVBS   0x01
#define VO_INTF_BT656  0x02
#define VO_INTF_BT1120 0x04
#define VO_INTF_LCD    0x08

typedef struct {
    HI_U32 u32BgColor;      /* RGB888 */
    HI_S32 enIntfType;
    HI_S32 enIntfSync;
} VO_PUB_ATTR_S;

typedef struct {
    RECT_S stDispRect;      /* position and size on the device */
    SIZE_S stImageSize;     /* picture size the layer composes */
    HI_U32 u32DispFrmRt;
    PIXEL_FORMAT_E enPixFormat;
    HI_S32 bDoubleFrame;
    HI_S32 bClusterMode;
} VO_VIDEO_LAYER_ATTR_S;

typedef struct {
    HI_U32 u32Priority;
    RECT_S stRect;          /* the window within the layer's image */
    HI_S32 bDeflicker;
} VO_CHN_ATTR_S;

#define HI_ERR_VO_INVALID_DEVID   HI_DEF_ERR(HI_ERRMOD_VO, HI_ERR_REASON_INVALID_DEVID)
#define HI_ERR_VO_INVALID_CHNID   HI_DEF_ERR(HI_ERRMOD_VO, HI_ERR_REASON_INVALID_CHNID)
#define HI_ERR_VO_ILLEGAL_PARAM   HI_DEF_ERR(HI_ERRMOD_VO, HI_ERR_REASON_ILLEGAL_PARAM)
#define HI_ERR_VO_NULL_PTR        HI_DEF_ERR(HI_ERRMOD_VO, HI_ERR_REASON_NULL_PTR)
#define HI_ERR_VO_NOT_CONFIG      HI_DEF_ERR(HI_ERRMOD_VO, HI_ERR_REASON_NOT_CONFIG)
#define HI_ERR_VO_NOT_PERM        HI_DEF_ERR(HI_ERRMOD_VO, HI_ERR_REASON_NOT_PERM)
#define HI_ERR_VO_SYS_NOTREADY    HI_DEF_ERR(HI_ERRMOD_VO, HI_ERR_REASON_SYS_NOTREADY)
#define HI_ERR_VO_INVALID_LAYERID HI_DEF_ERR(HI_ERRMOD_VO, 0x40)

/* Device: attributes may change only while it is disabled. */
HI_S32 HI_MPI_VO_SetPubAttr(VO_DEV VoDev, const VO_PUB_ATTR_S *pstPubAttr);
HI_S32 HI_MPI_VO_GetPubAttr(VO_DEV VoDev, VO_PUB_ATTR_S *pstPubAttr);
HI_S32 HI_MPI_VO_Enable(VO_DEV VoDev);
HI_S32 HI_MPI_VO_Disable(VO_DEV VoDev);

/* Layer: display buffer count (3..15) and attributes before it is enabled;
 * enabling needs the device enabled. */
HI_S32 HI_MPI_VO_SetDispBufLen(VO_LAYER VoLayer, HI_U32 u32BufLen);
HI_S32 HI_MPI_VO_GetDispBufLen(VO_LAYER VoLayer, HI_U32 *pu32BufLen);
HI_S32 HI_MPI_VO_SetVideoLayerAttr(VO_LAYER VoLayer, const VO_VIDEO_LAYER_ATTR_S *pstLayerAttr);
HI_S32 HI_MPI_VO_GetVideoLayerAttr(VO_LAYER VoLayer, VO_VIDEO_LAYER_ATTR_S *pstLayerAttr);
HI_S32 HI_MPI_VO_EnableVideoLayer(VO_LAYER VoLayer);
HI_S32 HI_MPI_VO_DisableVideoLayer(VO_LAYER VoLayer);

/* Channels of an enabled layer: the window must lie inside its image. */
HI_S32 HI_MPI_VO_SetChnAttr(VO_LAYER VoLayer, VO_CHN VoChn, const VO_CHN_ATTR_S *pstChnAttr);
HI_S32 HI_MPI_VO_GetChnAttr(VO_LAYER VoLayer, VO_CHN VoChn, VO_CHN_ATTR_S *pstChnAttr);
HI_S32 HI_MPI_VO_EnableChn(VO_LAYER VoLayer, VO_CHN VoChn);
HI_S32 HI_MPI_VO_DisableChn(VO_LAYER VoLayer, VO_CHN VoChn);

#endif
