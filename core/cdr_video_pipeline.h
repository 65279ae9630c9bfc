/* The recorder's media start and its video pipeline: media system with
 * four buffer pools, video input, processing group 0 with four channels,
 * four encoder channels bound to them (H.264 1080p and 480p, JPEG 1080p and
 * 176x120), the run-time orientation of the processing channels, and the
 * exposure limits of the ISP. */
#ifndef CDR_VIDEO_PIPELINE_H
#define CDR_VIDEO_PIPELINE_H

#include "common/sample_comm_vi.h"
#include "platform/mpi_vpss.h"

/* Platform records of the set-up, handed to the media platform layer. */
extern sample_vi_config_t stViConfig;
extern VPSS_GRP VpssGrp;
extern VPSS_CHN VpssChn;
extern VPSS_GRP_ATTR_S stVpssGrpAttr;
extern VPSS_CHN_ATTR_S stVpssChnAttr;
extern VPSS_CHN_MODE_S stVpssChnMode;

/* Picture-size list, in channel order: codes 17, 7, 17, 0. */
#define CDR_VIDEO_CHN_NUM 4
extern const PIC_SIZE_E g_enVideoPicSize[CDR_VIDEO_CHN_NUM];

int cdr_media_init(void);
int cdr_video_init(void);
int Video_SubSystem_Init(void);

/* Re-creates processing channel chn with new mirror and flip (0 or 1 set
 * the flag, 2 or more keep it) at the size of list entry size_index.
 * Serialised: the phone app and the accelerometer both call it. */
int SetVodieFlip(unsigned int mirror, unsigned int flip, int chn, int size_index);

int cdr_set_video_type(int value);
int cdr_set_video_mode(int value);
int cdr_set_video_rotate(int value);

int cdr_isp_init(void);
int cdr_isp_set_exposure(void);
int cdr_create_region_update_thread(void);
void SAMPLE_VENC_HandleSig(int signo);

/* Functions no flow of the recorder uses. */
int cdr_video_exit(void);
int cdr_video_deinit(void);
int cdr_video_stop_all(void);
int cdr_printf_gama(void);
int cdr_isp_set_drc(void);
int cdr_isp_set_defog(void);
void cdr_video_exit_sig(int signo);
int cdr_video_nop(void);

#endif
