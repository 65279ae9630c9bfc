/* Handlers of the media requests: resource list (0x9205), media count
 * (0xFB80) and media search (0xFB81). They run on the message-processing
 * thread; the searches send their own result packets (bb_media_search). */
#include "vehicle/bb_body.h"
#include "vehicle/bb_handle_request.h"
#include "vehicle/bb_media_search.h"

#include <stdio.h>
#include <string.h>

/* A zero BCD end time means "no end": up to the year 2100. */
#define BB_NO_END_TIME  "20000000000000"
#define BB_FAR_END_TIME "21000000000000"

// Body order: a channel, start and end BCD times, 8 alarm bytes, then the AV, stream and storage
// types. Every field is stored, but only AV type 0 goes on to a search of the recordings.
int bb_handle_resource_list(BBMsgBag frame, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg)
{
    bb_body_t b = bb_body_of(frame, hdr);
    uint8_t chanl = bb_body_u8(&b);
    char start[15], end[15];
    bb_body_bcd_time(&b, start);
    bb_body_bcd_time(&b, end);
    uint8_t alarm[8];
    bb_body_bytes(&b, alarm, 8);
    uint8_t types[3];
    bb_body_bytes(&b, types, 3);
    if (b.bad) {
        printf("[%s] request body too short\n", __FUNCTION__);
        return 0;
    }
    // An all-zero end, for example "20000000000000", becomes "21000000000000". The range check
    // then takes every recording after the start.
    if (strcmp(end, BB_NO_END_TIME) == 0)
        snprintf(end, sizeof(end), "%s", BB_FAR_END_TIME);
    pkg->sResourceList.ucChanlID = chanl;
    memcpy(pkg->sResourceList.ucStartTime, start, sizeof(start));
    memcpy(pkg->sResourceList.ucEndTime, end, sizeof(end));
    printf("ucStartTime:%s\n", start);
    printf("ucEndTime:%s\n", end);
    memcpy(pkg->sResourceList.ucAlarmFlag, alarm, 8);
    pkg->sResourceList.ucAVType = types[0];
    pkg->sResourceList.ucStreamType = types[1];
    pkg->sResourceList.ucStorageType = types[2];
    if (pkg->sResourceList.ucAVType != 0)
        return 0;
    // cdr_media_search compares against ucSearchStartTime and ucSearchEndTime, not the
    // resource-list fields, so the range is copied there first.
    memcpy(pkg->ucSearchStartTime, start, sizeof(start));
    memcpy(pkg->ucSearchEndTime, end, sizeof(end));
    // The search sends its own result packets for this request.
    cdr_media_search("/mnt/mmc/VIDEO", pkg, hdr);
    return 0;
}

int bb_handle_media_count(BBMsgBag frame, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg)
{
    bb_body_t b = bb_body_of(frame, hdr);
    uint8_t type = bb_body_u8(&b);
    uint8_t param = bb_body_u8(&b);
    if (b.bad) {
        printf("[%s] request body too short\n", __FUNCTION__);
        return 0;
    }
    pkg->ucMediaType = type;
    pkg->ucMediaParam = param;
    // bb_count_media returns -1 when the folder can't be opened; that is answered as 65535. Types
    // other than 0 and 2 count 0.
    int count = bb_count_media(type, pkg);
    pkg->usMediaCount = count < 0 ? 65535 : (uint16_t)count;
    return 0;
}

void bb_search_by_media_type(sTatoiResultPackage *pkg, sBBMsgHeaderPack hdr)
{
    // The type picks the folder. Type 3 is counted through the accelerometer photos in
    // /mnt/mmc/PHOTO but listed with nothing.
    switch (pkg->ucSearchMediaType) {
    case 0:
        cdr_media_search("/mnt/mmc/PHOTO", pkg, hdr);
        break;
    case 1:
        printf("\xe6\x90\x9c\xe7\xb4\xa2\xe5\xbe\xaa\xe7\x8e\xaf\xe9\x9f\xb3\xe9\xa2\x91\n");   /* search loop audio */
        break;
    case 2:
        printf("\xe6\x90\x9c\xe7\xb4\xa2\xe5\xbe\xaa\xe7\x8e\xaf\xe8\xa7\x86\xe9\xa2\x91\n");   /* search loop video */
        cdr_media_search("/mnt/mmc/VIDEO", pkg, hdr);
        break;
    case 3:
        printf("\xe6\x90\x9c\xe7\xb4\xa2\xe5\x8d\x95\xe7\x8b\xac\xe8\xa7\x86\xe9\xa2\x91\n");   /* search separate video */
        cdr_media_search("/mnt/mmc/GVIDEO", pkg, hdr);
        break;
    default:
        break;
    }
}

// Body order: a media type, two echo bytes, then start and end BCD times. If the body is short,
// nothing is searched and the zero answer stays.
int bb_handle_media_search(BBMsgBag frame, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg)
{
    bb_body_t b = bb_body_of(frame, hdr);
    uint8_t type = bb_body_u8(&b);
    uint8_t echo[2];
    bb_body_bytes(&b, echo, 2);
    char start[15], end[15];
    bb_body_bcd_time(&b, start);
    bb_body_bcd_time(&b, end);
    if (b.bad) {
        printf("[%s] request body too short\n", __FUNCTION__);
        return 0;
    }
    // Set before the search, because each result packet is built from a copy of pkg and must carry
    // the serial of this request.
    pkg->sResponsePack.usResponseSerialNm = hdr.usMsgSerialNm;
    pkg->ucSearchMediaType = type;
    memcpy(pkg->ucSearchEcho, echo, 2);
    memcpy(pkg->ucSearchStartTime, start, sizeof(start));
    memcpy(pkg->ucSearchEndTime, end, sizeof(end));
    printf("star time:%s\n", start);
    printf("end time:%s\n", end);
    bb_search_by_media_type(pkg, hdr);
    return 0;
}
