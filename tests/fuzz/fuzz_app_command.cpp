// Phone-app commands of a logged-in client on arbitrary payloads: clip
// request (6), deletion (10), playback position (12), configuration item
// (14), time (15) and Wi-Fi settings (252), each as a whole request with a
// correct CRC and token through the server's request check. The first byte
// chooses the command, the rest is the payload. Slot 0 has no connection,
// so replies are built and their sends fail. The card is mounted when the
// board has one, so deletion reaches its files.
#include "core/cdr_config.h"
#include "core/cdr_sd.h"
#include "net/cdr_app_frame.h"
#include "net/cdr_app_server.h"
#include "tests/fuzz/fuzz_card.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

static const uint8_t g_cmds[] = {6, 10, 12, 14, 15, 252};

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    cdr_load_syscfg();
    fuzz_card_files();
    if (g_sdIsOnline == 0)
        g_sdIsOnline = CDR_SD_MOUNTED;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    AppClientSlot *c = &g_appclients[0];
    c->socket = -1;
    c->active = 0;
    c->login = 1;
    memset(c->token, 'A', APP_TOKEN_LEN);
    c->token[APP_TOKEN_LEN] = '\0';

    uint8_t cmd = g_cmds[data[0] % sizeof(g_cmds)];
    size_t len = size - 1 > APP_PAYLOAD_MAX ? APP_PAYLOAD_MAX : size - 1;
    std::vector<uint8_t> frame(APP_HEADER_LEN + len + APP_CRC_LEN);
    const uint8_t b5to8[4] = {0, 1, 0, 0};
    app_frame_header(frame.data(), "ORBC", cmd, b5to8, c->token, (uint16_t)len);
    memcpy(frame.data() + APP_HEADER_LEN, data + 1, len);
    app_frame_seal(frame.data(), (uint16_t)len);
    AppClientRequest(frame.data(), (int)frame.size(), 0);
    return 0;
}
