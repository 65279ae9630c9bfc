/* Handlers of the downstream passthrough (0x8900: vehicle data for the
 * overlay, the relation bag) and of the playback request (0x9201, kept
 * only). Both run on the message-processing thread; the vehicle data
 * reaches the overlay through the car-info record's own lock. */
#include "vehicle/bb_body.h"
#include "vehicle/bb_handle_request.h"
#include "vehicle/cdr_car_info.h"

#include <stdio.h>
#include <string.h>

/* Data bytes of the vehicle-data record on the wire. */
#define BB_CAR_INFO_BYTES 26

// Reads two bytes with the first as the high byte: 0x12 then 0x34 give 0x1234.
static uint16_t be16(const uint8_t *d)
{
    return (uint16_t)(d[0] << 8 | d[1]);
}

/* The vehicle-data record from its 26 data bytes, every u16 big-endian. */
static void bb_read_car_info(const uint8_t *d, CarRealtimeInformation *info)
{
    // Zeroed first so that any byte of the record not assigned below, padding included, is zero
    // when the record is shown and stored.
    memset(info, 0, sizeof(*info));
    // Wire layout, all 26 bytes: 0-5 time, 6-7 reserved, 8-9 engine speed, 10 car speed, 11-13
    // reserved, 14-19 three reserved u16, 20-21 mileage, 22-23 reserved, 24-25 fuel.
    memcpy(info->ucTime, d, 6);
    info->usReserved0 = be16(d + 6);
    info->usEngineSpeed = be16(d + 8);
    info->ucCarSpeed = d[10];
    memcpy(info->ucReserved1, d + 11, 3);
    for (int i = 0; i < 3; i++)
        info->usReserved2[i] = be16(d + 14 + 2 * i);
    info->usTotalMileage = be16(d + 20);
    info->usReserved3 = be16(d + 22);
    info->usTotalFuelConsumption = be16(d + 24);
}

// Body order: a type byte (only printed), four lead bytes, a u16 data length, then that many data
// bytes. The lead bytes and the length reach pkg only after the data has been read whole.
int bb_handle_passthrough(BBMsgBag frame, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg)
{
    bb_body_t b = bb_body_of(frame, hdr);
    uint8_t type = bb_body_u8(&b);
    printf("ucPassthroughMsgType:%02x\n", type);
    uint8_t lead[4];
    bb_body_bytes(&b, lead, 4);
    uint16_t len = bb_body_u16(&b);
    // Checked before the copy, so the copy into ucPassthroughData never takes more than
    // BB_PASSTHROUGH_MAX bytes.
    if (len > BB_PASSTHROUGH_MAX) {
        printf("[%s] data length %u refused\n", __FUNCTION__, len);
        return 0;
    }
    bb_body_bytes(&b, pkg->ucPassthroughData, len);
    // The body ended early. The partly copied data is wiped so nothing reads a half record, and
    // the lead and length fields are left untouched.
    if (b.bad) {
        printf("[%s] body shorter than its data length %u\n", __FUNCTION__, len);
        memset(pkg->ucPassthroughData, 0, sizeof(pkg->ucPassthroughData));
        return 0;
    }
    pkg->ucPassthroughLead[0] = lead[0];
    pkg->ucPassthroughLead[1] = lead[1];
    pkg->ucPassthroughCmd = lead[2];
    pkg->ucPassthroughSubCmd = lead[3];
    pkg->usPassthroughLen = len;
    const uint8_t *d = pkg->ucPassthroughData;

    // Command 0xF5, sub-command 3, carries the vehicle-data record. bb_read_car_info reads bytes 0
    // to 25, so at least 26 data bytes are needed.
    if (pkg->ucPassthroughCmd == 0xF5 && pkg->ucPassthroughSubCmd == 3) {
        printf("Start get car real time informtion\n");
        if (len < BB_CAR_INFO_BYTES) {
            /* A short record would show half-read values: keep the last. */
            printf("[%s] vehicle data of %u bytes ignored\n", __FUNCTION__, len);
            return 0;
        }
        CarRealtimeInformation info;
        bb_read_car_info(d, &info);
        bb_show_car_info(info);
        cdr_car_info_set(&info);
    } else if (pkg->ucPassthroughCmd == 0xF9) {
        // Command 0xF9 fills the relation bag from the data: byte 0 is the key, bytes 1 and 2 are
        // kept as they are, and bytes 3 and 4 give a big-endian value.
        memset(&pkg->sVeXaRalationBag, 0, sizeof(pkg->sVeXaRalationBag));
        pkg->sVeXaRalationBag.ucCmdKey = d[0];
        printf("sTatoiResultPackage->sVeXaRalationBag.ucCmdKey :%02x\n", pkg->sVeXaRalationBag.ucCmdKey);
        pkg->sVeXaRalationBag.ucByte[0] = d[1];
        pkg->sVeXaRalationBag.ucByte[1] = d[2];
        pkg->sVeXaRalationBag.usValue = be16(d + 3);
        // For key 0x38 the answer fields are set to zero: the result, the spare bytes and the
        // answer value.
        if (pkg->sVeXaRalationBag.ucCmdKey == 0x38) {
            pkg->ucResult = 0;
            memset(pkg->ucSpare, 0, sizeof(pkg->ucSpare));
            pkg->usAnswerValue = 0;
        }
    }
    return 0;
}

// Body order: a sized address text, the TCP and UDP ports, five further bytes, and two BCD times
// read as 14-digit texts. Nothing is stored unless the whole body was read.
int bb_handle_playback_request(BBMsgBag frame, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg)
{
    bb_body_t b = bb_body_of(frame, hdr);
    char addr[BB_PLAYBACK_ADDR_MAX + 1];
    // addr has room for BB_PLAYBACK_ADDR_MAX characters plus the terminator; n is the length byte
    // that the helper read.
    uint8_t n = bb_body_sized_text(&b, addr, sizeof(addr));
    uint16_t tcp = bb_body_u16(&b);
    uint16_t udp = bb_body_u16(&b);
    uint8_t further[5];
    bb_body_bytes(&b, further, 5);
    char start[15], end[15];
    bb_body_bcd_time(&b, start);
    bb_body_bcd_time(&b, end);
    if (b.bad) {
        printf("[%s] request body refused\n", __FUNCTION__);
        return 0;
    }
    pkg->sPlayback.ucServerIPAddrLen = n;
    // "%s" with the destination's size keeps the copy inside usServerIPAddr and always terminates
    // it.
    snprintf(pkg->sPlayback.usServerIPAddr, sizeof(pkg->sPlayback.usServerIPAddr), "%s", addr);
    pkg->sPlayback.usServerTCPListenPort = tcp;
    pkg->sPlayback.usServerUDPListenPort = udp;
    memcpy(pkg->sPlayback.ucFurther, further, 5);
    memcpy(pkg->sPlayback.ucStartTime, start, sizeof(start));
    memcpy(pkg->sPlayback.ucEndTime, end, sizeof(end));
    printf("usServerIPAddr:%s\n", pkg->sPlayback.usServerIPAddr);
    printf("ucStartTime:%s\n", pkg->sPlayback.ucStartTime);
    printf("ucStartTime:%s\n", pkg->sPlayback.ucStartTime);
    return 0;
}
