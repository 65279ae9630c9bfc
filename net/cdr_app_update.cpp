/* The update archive check: reads the zip central directory in-process
 * (the list that unzip itself unpacks from) and refuses an archive whose
 * entries would land outside the target folder. No thread state. */
#include "net/cdr_app_update.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#define ZIP_EOCD_SIG     0x06054b50u
#define ZIP_CENTRAL_SIG  0x02014b50u
#define ZIP_EOCD_LEN     22
#define ZIP_CENTRAL_LEN  46
#define ZIP_MAX_COMMENT  65535
#define ZIP_HOST_UNIX    3

static uint32_t le16(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
static uint32_t le32(const uint8_t *p) { return le16(p) | le16(p + 2) << 16; }

/* 0 when an entry name unpacks below the target folder. */
static int zip_name_ok(const std::string &name)
{
    if (name.empty() || name[0] == '/')
        return -1;
    for (unsigned char ch : name) {
        if (ch < 0x20 || ch == 0x7f || ch == '\\' || ch == ':')
            return -1;
    }
    size_t start = 0;
    for (;;) {
        size_t slash = name.find('/', start);
        if (name.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0)
            return -1;
        if (slash == std::string::npos)
            return 0;
        start = slash + 1;
    }
}

int app_zip_check(const char *path)
{
    FILE *fp = fopen(path, "rb");
    if (fp == NULL)
        return -1;
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), fp)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    fclose(fp);

    /* The end record lies within the last 22 + 65535 bytes. */
    if (data.size() < ZIP_EOCD_LEN)
        return -1;
    size_t lowest = data.size() > ZIP_EOCD_LEN + ZIP_MAX_COMMENT ? data.size() - ZIP_EOCD_LEN - ZIP_MAX_COMMENT : 0;
    size_t eocd = SIZE_MAX;
    for (size_t i = data.size() - ZIP_EOCD_LEN + 1; i-- > lowest;) {
        if (le32(&data[i]) == ZIP_EOCD_SIG) {
            eocd = i;
            break;
        }
    }
    if (eocd == SIZE_MAX)
        return -1;
    uint32_t count = le16(&data[eocd + 10]);
    uint32_t size = le32(&data[eocd + 12]);
    uint32_t off = le32(&data[eocd + 16]);
    if (count == 0xFFFF || off == 0xFFFFFFFFu || (uint64_t)off + size > eocd)
        return -1;

    size_t p = off;
    for (uint32_t k = 0; k < count; k++) {
        if (p + ZIP_CENTRAL_LEN > eocd || le32(&data[p]) != ZIP_CENTRAL_SIG)
            return -1;
        uint32_t host = data[p + 5];
        uint32_t name_len = le16(&data[p + 28]);
        uint32_t extra_len = le16(&data[p + 30]);
        uint32_t comment_len = le16(&data[p + 32]);
        uint32_t attr = le32(&data[p + 38]);
        if (p + ZIP_CENTRAL_LEN + name_len > eocd)
            return -1;
        std::string name((const char *)&data[p + ZIP_CENTRAL_LEN], name_len);
        if (zip_name_ok(name) != 0 || (host == ZIP_HOST_UNIX && S_ISLNK(attr >> 16))) {
            printf("update archive entry refused: %s\n", name.c_str());
            return -1;
        }
        p += ZIP_CENTRAL_LEN + name_len + extra_len + comment_len;
    }
    return 0;
}
