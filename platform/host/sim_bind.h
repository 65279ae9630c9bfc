/* Bindings of the simulated media platform, as the modules behind them see
 * them: a destination asks which source feeds it, a source which
 * destinations it feeds. mpp_sys_bind / mpp_sys_unbind fill the table. */
#ifndef SIM_BIND_H
#define SIM_BIND_H

#include "platform/hi_types.h"

/* 0 and *src filled when dst is bound, -1 otherwise. */
int sim_bind_source(const MPP_CHN_S *dst, MPP_CHN_S *src);

/* The destinations bound to src (at most max written); their count. */
int sim_bind_dests(const MPP_CHN_S *src, MPP_CHN_S *out, int max);

#endif
