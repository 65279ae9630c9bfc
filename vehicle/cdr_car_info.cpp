/* The vehicle's real-time information record (see cdr_car_info.h). Written
 * by the platform-message thread, read by the overlay refresh: copied in
 * and out whole under one lock. */
#include "vehicle/cdr_car_info.h"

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
