/* The vehicle's real-time information as the vehicle platform's passthrough
 * message carries it (g_sCarRealtimeInformation, zero until the first such
 * message). The platform-message thread fills it; the overlay shows the
 * vehicle speed and the engine speed. */
#ifndef CDR_CAR_INFO_H
#define CDR_CAR_INFO_H

#include <stdint.h>

typedef struct __attribute__((packed)) {
    uint8_t ucTime[6];               /* BCD */
    uint16_t usReserved0;
    uint16_t usEngineSpeed;
    uint8_t ucCarSpeed;
    uint8_t ucReserved1[3];
    uint16_t usReserved2[3];
    uint16_t usTotalMileage;
    uint16_t usReserved3;
    uint16_t usTotalFuelConsumption;
} CarRealtimeInformation;

/* Copies the record out / in as one whole, under its lock. */
void cdr_car_info_get(CarRealtimeInformation *out);
void cdr_car_info_set(const CarRealtimeInformation *in);
/* Prints vehicle speed, engine speed, mileage and fuel consumption. */
void bb_show_car_info(CarRealtimeInformation info);

#endif
