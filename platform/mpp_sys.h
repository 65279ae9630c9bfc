/* System calls of the media platform shared by every module: bindings and
 * SoC register access. */
#ifndef MPP_SYS_H
#define MPP_SYS_H

#include "platform/hi_types.h"

/* Once bound, every frame of the source reaches the destination. */
HI_S32 mpp_sys_bind(const MPP_CHN_S *src, const MPP_CHN_S *dst);
/* A null source unbinds whatever feeds the destination. */
HI_S32 mpp_sys_unbind(const MPP_CHN_S *src, const MPP_CHN_S *dst);

/* One SoC register (pin multiplexing, GPIO data and direction); -1 when the
 * register cannot be reached. */
HI_S32 mpp_reg_read(HI_U32 addr, HI_U32 *value);
HI_S32 mpp_reg_write(HI_U32 addr, HI_U32 value);

#endif
