// The Wi-Fi settings payload of command 252 and the dotted-quad check on
// arbitrary text: fields stay within their widths and terminated.
#include "net/cdr_wifi_cfg.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 200)
        size = 200;
    std::vector<char> payload(data, data + size);
    WifiCfgRecord rec;
    if (AppWifiCfgParse(payload.data(), (int)payload.size(), &rec) == 0) {
        if (memchr(rec.ucDns, '\0', sizeof(rec.ucDns)) == NULL || memchr(rec.ucStaSsid, '\0', sizeof(rec.ucStaSsid)) == NULL)
            __builtin_trap();
        AppWifiIpCheck(rec.ucIpAddr);
    }
    std::string text(payload.begin(), payload.end());
    AppWifiIpCheck(text.c_str());
    return 0;
}
