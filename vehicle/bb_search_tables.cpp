/* The result tables of the media search: five items of the packet being
 * built. Filled by the search and read by the reply-body builder, both on
 * the message-processing thread, one search at a time. */
#include "vehicle/bb_media_search.h"

sSearchPictItem g_sSearchTotailPictBuf[BB_SEARCH_ITEMS];
sSearchSourceItem g_sSearchSourceBuf[BB_SEARCH_ITEMS];
