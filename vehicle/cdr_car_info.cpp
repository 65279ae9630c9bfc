/* The vehicle's real-time information record (see cdr_car_info.h). Written
 * by the platform-message thread, read by the overlay refresh: copied in
 * and out whole under one lock; the passthrough handler prints what it got. */
#include "vehicle/cdr_car_info.h"

#include <stdio.h>

#include <mutex>

static CarRealtimeInformation g_sCarRealtimeInformation;
static std::mutex g_car_info_lock;

void cdr_car_info_get(CarRealtimeInformation *out)
{
    if (out == nullptr)
        return;
    std::lock_guard<std::mutex> lock(g_car_info_lock);
    *out = g_sCarRealtimeInformation;
}

void cdr_car_info_set(const CarRealtimeInformation *in)
{
    if (in == nullptr)
        return;
    std::lock_guard<std::mutex> lock(g_car_info_lock);
    g_sCarRealtimeInformation = *in;
}

void bb_show_car_info(CarRealtimeInformation info)
{
    printf("g_sCarRealtimeInformation.ucCarSpeed:%02x\n", info.ucCarSpeed);
    printf("g_sCarRealtimeInformation.usEngineSpeed:%02x\n", info.usEngineSpeed);
    printf("g_sCarRealtimeInformation.usTotalMileage:%02x\n", info.usTotalMileage);
    printf("g_sCarRealtimeInformation.usTotalFuelConsumption:%02x\n", info.usTotalFuelConsumption);
}
