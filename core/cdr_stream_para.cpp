/* The four encoder channel records shared by the media start and the
 * stream readers; the media start fills them. */
#include "core/cdr_stream_para.h"

cdr_stream_para_t gsrec_stPara;
cdr_stream_para_t gslive_stPara;
cdr_stream_para_t gsjpeg_stPara;
cdr_stream_para_t gsqcif_stPara;
