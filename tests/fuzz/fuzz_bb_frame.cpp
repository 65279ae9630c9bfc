// Fuzz target for the vehicle-platform line: the input is fed to the UART
// scanner as the reader thread feeds it, every frame cut is processed and
// its reply checked, and the input is also taken as one frame for the
// codec (unescape, header, reply framing and its round trip). The board's
// card is mounted and holds photos, recordings and protected clips, so
// media searches find files and uploads read them.
#include "vehicle/bb_frame.h"
#include "vehicle/bb_process.h"
#include "vehicle/cdr_uart.h"
#include "tests/fuzz/fuzz_card.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

static void check(bool ok)
{
    if (!ok)
        abort();
}

// A reply must be a whole frame with a matching check code.
static void check_reply(void)
{
    uint8_t buf[BB_FRAME_MAX_ESCAPED];
    int n = bb_bag_queue_pop(&stRetuBagQueue, buf, sizeof(buf));
    check(n >= 2 + 12 + 1 && buf[0] == 0x7e && buf[n - 1] == 0x7e);
    BBMsgBag f = {n, buf};
    bb_unescape(&f);
    check(bb_check_code(f.data, f.len - 2) == f.data[f.len - 2]);
}

static void process_exact(const uint8_t *data, size_t size)
{
    // An exactly sized copy: any read past the frame is caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    memcpy(copy.get(), data, size);
    BBMsgBag frame = {(int32_t)size, copy.get()};
    bb_process_message(frame);
    check_reply();
}

static void scan(const uint8_t *data, size_t size)
{
    // Read sizes from the first byte, so reads split tokens in many ways.
    size_t step = data[0] % 64 + 1;
    for (size_t off = 1; off < size; off += step) {
        size_t n = size - off < step ? size - off : step;
        for (size_t i = 0; i < n; i++)
            uart_queue_push(&stUartQueue, data[off + i]);
        for (;;) {
            uint8_t out[CDR_UART_TOKEN_MAX] = {0};
            int rc = cdr_uart_get_frame(&stUartQueue, out);
            if (rc < 0)
                break;
            if (rc == CDR_UART_TOKEN_FRAME) {
                int len = cdr_uart_frame_len();
                check(len > 2 && len <= CDR_UART_TOKEN_MAX && out[0] == 0x7e && out[len - 1] == 0x7e);
                process_exact(out, (size_t)len);
            } else if (rc == CDR_UART_TOKEN_RMC) {
                check(strnlen((const char *)out, sizeof(out)) < sizeof(out));
            }
        }
    }
}

static void codec(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> frame(data, data + size);
    BBMsgBag f = {(int32_t)frame.size(), frame.data()};
    bb_unescape(&f);
    check(f.len >= 0 && (size_t)f.len <= size);
    bb_verify_check_code(f.len, f.data);
    sBBMsgHeaderPack req;
    bb_parse_header(&f, &req);
    check(req.iHeaderLen == 12 || req.iHeaderLen == 16);

    // The input's bytes as a reply body: framed, then read back unchanged.
    int body_len = (int)(size > BB_BODY_MAX ? BB_BODY_MAX : size);
    sBBMsgHeaderPack reply;
    bb_build_reply_header(req, &reply, (uint8_t)bb_need_sub_package((uint16_t)body_len), (uint16_t)body_len, 1, 1);
    uint8_t hb[20] = {0};
    BBMsgBag h = {0, hb};
    bb_encode_header(&h, reply);
    std::vector<uint8_t> out(BB_FRAME_MAX_ESCAPED);
    BBMsgBag o = {0, out.data()};
    check(bb_pack_message(h.len, hb, body_len, data, &o) == 0);
    check(o.len <= BB_FRAME_MAX_ESCAPED);
    for (int i = 1; i < o.len - 1; i++)
        check(out[(size_t)i] != 0x7e);
    bb_unescape(&o);
    check(o.len == 1 + h.len + body_len + 2);
    check(memcmp(out.data() + 1, hb, (size_t)h.len) == 0);
    check(body_len == 0 || memcmp(out.data() + 1 + h.len, data, (size_t)body_len) == 0);
    check(bb_check_code(o.data, o.len - 2) == o.data[o.len - 2]);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        bb_bag_queue_init_recv();
        bb_bag_queue_init_retu();
        fuzz_card_files();
        ready = true;
    }
    if (size == 0)
        return 0;
    scan(data, size);
    codec(data, size);
    return 0;
}
