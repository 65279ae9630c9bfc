// Phone-app request checks on arbitrary bytes: CRC, token, card, magic and
// length field, and the login comparison. Slot 0 has no connection, so
// replies are built and their sends fail; no command beyond login runs.
#include "core/cdr_config.h"
#include "core/cdr_sd.h"
#include "net/cdr_app_server.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        snprintf(g_cdr_systemconfig.name, sizeof(g_cdr_systemconfig.name), "admin");
        snprintf(g_cdr_systemconfig.password, sizeof(g_cdr_systemconfig.password), "admin");
        g_sdIsOnline = CDR_SD_MOUNTED;
        return true;
    }();
    (void)ready;
    AppClientSlot *c = &g_appclients[0];
    c->socket = -1;
    c->active = 0;
    c->login = 0;
    memset(c->token, 'A', 32);
    c->token[32] = '\0';
    if (size > 1024)
        size = 1024;
    // The server hands over a buffer of exactly the bytes received.
    std::vector<uint8_t> buf(data, data + size);
    AppClientRequest(buf.data(), (int)buf.size(), 0);
    return 0;
}
