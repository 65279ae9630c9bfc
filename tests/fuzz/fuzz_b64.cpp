// Fuzz target for the RTSP server's base64: the input decoded as a text
// (into exactly sized and too small outputs), and encoded as bytes; what
// decodes must encode back to the same text without its outer white space.
// Links cdr_rtsp.
#include "librtsp/rtsp_extra.h"

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

static void check(bool ok)
{
    if (!ok)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    text = text.c_str();   // up to the first NUL, as a C text
    size_t room = text.size() / 4 * 3;
    std::unique_ptr<uint8_t[]> out(new uint8_t[room + 1]);
    int n = b64_decode(text.c_str(), out.get(), (int)room + 1);
    if (n >= 0) {
        std::unique_ptr<char[]> back(new char[text.size() + 1]);
        check(b64_encode(out.get(), n, back.get(), (int)text.size() + 1) >= 0);
        size_t b = 0, e = text.size();
        while (b < e && isspace((unsigned char)text[b]))
            b++;
        while (e > b && isspace((unsigned char)text[e - 1]))
            e--;
        check(text.compare(b, e - b, back.get()) == 0);
        if (n > 0) {
            std::unique_ptr<uint8_t[]> small(new uint8_t[n - 1 > 0 ? n - 1 : 1]);
            check(b64_decode(text.c_str(), small.get(), n - 1 > 0 ? n - 1 : 1) == (n == 1 ? 1 : -1));
        }
    }
    std::unique_ptr<char[]> coded(new char[(size + 2) / 3 * 4 + 1]);
    int m = b64_encode(data, (int)size, coded.get(), (int)((size + 2) / 3 * 4 + 1));
    check(m == (int)((size + 2) / 3 * 4));
    std::unique_ptr<uint8_t[]> plain(new uint8_t[size + 1]);
    check(b64_decode(coded.get(), plain.get(), (int)size + 1) == (int)size);
    check(size == 0 || memcmp(plain.get(), data, size) == 0);
    return 0;
}
