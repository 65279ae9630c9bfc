/* EXIF writer and reader of the recorder's photos, on libexif.
 *
 * The writer builds an Intel-order EXIF block with the GPS position, speed
 * and time of a GPS record plus Make and Model, and inserts it as an APP1
 * segment into the photo the JPEG encoder has just written: behind the
 * encoder's SOI and 18-byte JFIF APP0 (the first 20 bytes), or right behind
 * SOI in a JPEG that does not start that way. The new photo goes to a
 * temporary file that replaces the old one in one rename, so a full card or
 * a power cut never leaves a photo cut in half.
 *
 * The reader takes latitude and longitude back out of a stored photo for
 * the vehicle platform's media search. */
#include "cdr_exif/cdr_exif.h"
#include "core/cdr_safe_file.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <libexif/exif-data.h>
#include <libexif/exif-entry.h>
#include <libexif/exif-mem.h>
#include <libexif/exif-utils.h>

const char *pucMaker = "TAVREC";
const char *pucModel = "TAV-CDR1080";

/* The encoder's photo starts with SOI and a JFIF APP0 of length 16:
 * FF D8 FF E0 00 10 "JFIF" ..., 20 bytes in all. */
#define CDR_EXIF_JFIF_HEAD 20
#define CDR_EXIF_SOI_LEN 2
static const unsigned char s_jfif_start[6] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};

/* A JPEG segment's length field counts itself and is 16 bits wide. */
#define CDR_EXIF_SEGMENT_MAX 0xFFFF

/* Reader state: one thread at a time (the media search). */
#define CDR_EXIF_VALUE_TEXT 1024
#define CDR_EXIF_KEPT_TEXT 40
static int s_index;
static char LatitudeBuff[CDR_EXIF_KEPT_TEXT + 1];
static char LongitudeBuff[CDR_EXIF_KEPT_TEXT + 1];
static float s_dlatitude;
static float s_dlongitude;
static int s_longitude_found;
static cdr_exif_position_sink_t s_position_sink;

/* Adds a zero-filled entry of len bytes (format UNDEFINED) to the IFD; the
 * IFD keeps the entry. NULL when memory runs out. */
static ExifEntry *create_tag(ExifData *exif, ExifIfd ifd, ExifTag tag, size_t len)
{
    ExifMem *mem = exif_mem_new_default();
    if (mem == NULL)
        return NULL;
    ExifEntry *entry = exif_entry_new_mem(mem);
    if (entry == NULL) {
        exif_mem_unref(mem);
        return NULL;
    }
    void *buf = exif_mem_alloc(mem, (ExifLong)len);
    if (buf == NULL) {
        exif_entry_unref(entry);
        exif_mem_unref(mem);
        return NULL;
    }
    entry->data = (unsigned char *)buf;
    entry->size = (unsigned int)len;
    entry->tag = tag;
    entry->components = len;
    entry->format = EXIF_FORMAT_UNDEFINED;
    /* An IFD holds a tag once; ours replaces what the fix-up may have put
     * there. */
    ExifContent *content = exif->ifd[ifd];
    ExifEntry *old = exif_content_get_entry(content, tag);
    if (old != NULL)
        exif_content_remove_entry(content, old);
    exif_content_add_entry(content, entry);
    int added = entry->parent == content;
    exif_mem_unref(mem);
    exif_entry_unref(entry);
    return added ? entry : NULL;
}

/* An unsigned whole number for a rational: truncated, and kept inside the
 * 32 bits of the field whatever the record holds. */
static ExifLong exif_whole(double v)
{
    if (!(v > 0.0))
        return 0;
    if (v >= 4294967295.0)
        return 0xFFFFFFFFu;
    return (ExifLong)v;
}

static int exif_add_ascii(ExifData *exif, ExifIfd ifd, ExifTag tag, const char *text, size_t len)
{
    ExifEntry *e = create_tag(exif, ifd, tag, len);
    if (e == NULL)
        return -1;
    e->format = EXIF_FORMAT_ASCII;
    e->components = len;
    size_t n = strnlen(text, len - 1);
    memcpy(e->data, text, n);
    e->data[n] = '\0';
    return 0;
}

static int exif_add_rationals(ExifData *exif, ExifIfd ifd, ExifTag tag, const ExifLong *values,
                              int count)
{
    size_t unit = exif_format_get_size(EXIF_FORMAT_RATIONAL);
    ExifEntry *e = create_tag(exif, ifd, tag, unit * (size_t)count);
    if (e == NULL)
        return -1;
    e->format = EXIF_FORMAT_RATIONAL;
    e->components = (unsigned long)count;
    ExifByteOrder order = exif_data_get_byte_order(exif);
    for (int i = 0; i < count; i++) {
        ExifRational r = {values[i], 1};
        exif_set_rational(e->data + unit * (size_t)i, order, r);
    }
    return 0;
}

/* Hemisphere reference: "S" and "W" when the fix says so; the default
 * position and every fix north and east carry "N" and "E". */
static const char *exif_ref(char letter, char other, const char *usual)
{
    static const char *const s_south = "S";
    static const char *const s_west = "W";
    if (letter == other)
        return other == 'S' ? s_south : s_west;
    return usual;
}

/* Adds the GPS, date and identification entries of one photo. */
static int exif_add_entries(ExifData *exif, const cdr_gps_info_t *info)
{
    ExifEntry *e = create_tag(exif, EXIF_IFD_GPS, (ExifTag)EXIF_TAG_GPS_VERSION_ID, 4);
    if (e == NULL)
        return -1;
    e->format = EXIF_FORMAT_BYTE;
    e->components = 4;
    e->data[0] = 2;
    e->data[1] = 2;
    e->data[2] = 0;
    e->data[3] = 0;

    const ExifLong lat[3] = {exif_whole(info->lat_degree), exif_whole(info->lat_minute),
                             exif_whole(info->lat_second)};
    const ExifLong lon[3] = {exif_whole(info->lon_degree), exif_whole(info->lon_minute),
                             exif_whole(info->lon_second)};
    const ExifLong speed[1] = {exif_whole(info->speed)};
    char when[20];
    const cdr_gps_time_t *t = &info->datetime;
    snprintf(when, sizeof(when), "%04d-%02d-%02d %02d:%02d:%02d", t->year, t->month, t->day,
             t->hour, t->minute, t->second);

    if (exif_add_ascii(exif, EXIF_IFD_GPS, (ExifTag)EXIF_TAG_GPS_LATITUDE_REF,
                       exif_ref(info->lat_ns, 'S', "N"), 2) != 0 ||
        exif_add_rationals(exif, EXIF_IFD_GPS, (ExifTag)EXIF_TAG_GPS_LATITUDE, lat, 3) != 0 ||
        exif_add_ascii(exif, EXIF_IFD_GPS, (ExifTag)EXIF_TAG_GPS_LONGITUDE_REF,
                       exif_ref(info->lon_ew, 'W', "E"), 2) != 0 ||
        exif_add_rationals(exif, EXIF_IFD_GPS, (ExifTag)EXIF_TAG_GPS_LONGITUDE, lon, 3) != 0 ||
        exif_add_ascii(exif, EXIF_IFD_GPS, (ExifTag)EXIF_TAG_GPS_SPEED_REF, "K", 2) != 0 ||
        exif_add_rationals(exif, EXIF_IFD_GPS, (ExifTag)EXIF_TAG_GPS_SPEED, speed, 1) != 0 ||
        exif_add_ascii(exif, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, when, sizeof(when)) != 0 ||
        exif_add_ascii(exif, EXIF_IFD_0, EXIF_TAG_MAKE, pucMaker, strlen(pucMaker) + 1) != 0 ||
        exif_add_ascii(exif, EXIF_IFD_0, EXIF_TAG_MODEL, pucModel, strlen(pucModel) + 1) != 0)
        return -1;
    return 0;
}

/* Builds the serialised block ("Exif\0\0" and the TIFF structure); 0, or -1
 * when memory runs out. The block is the caller's to free. */
static int exif_build_block(const cdr_gps_info_t *info, unsigned char **block, unsigned int *len)
{
    ExifData *exif = exif_data_new();
    if (exif == NULL)
        return -1;
    exif_data_fix(exif);
    exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
    int ret = exif_add_entries(exif, info);
    if (ret == 0) {
        exif_data_save_data(exif, block, len);
        if (*block == NULL || *len == 0)
            ret = -1;
    }
    exif_data_unref(exif);
    return ret;
}

/* Reads the whole file; -1 with the message already printed. */
static int exif_read_photo(const char *path, std::unique_ptr<unsigned char, decltype(&free)> *buf,
                           long *size, mode_t *mode)
{
    FILE *fp = cdr_safe_fopen_read(path);
    if (fp == NULL) {
        fprintf(stderr, "Error creating file \n");
        return -1;
    }
    struct stat st;
    if (fstat(fileno(fp), &st) == 0)
        *mode = st.st_mode & 07777;
    long s = -1;
    if (fseek(fp, 0, SEEK_END) == 0)
        s = ftell(fp);
    if (s < CDR_EXIF_JFIF_HEAD) {
        /* A photo cut short (full card, power loss) has no room for the
         * header the block goes behind; leave it as it is. */
        fprintf(stderr, "[%s]-%d: %s is no photo (%ld bytes)\n", "cdr_write_exif_to_jpg", __LINE__,
                path, s);
        fclose(fp);
        return -1;
    }
    buf->reset((unsigned char *)calloc((size_t)s, 1));
    if (!*buf) {
        printf("calloc fails!\n");
        fclose(fp);
        return -1;
    }
    rewind(fp);
    size_t got = fread(buf->get(), 1, (size_t)s, fp);
    fclose(fp);
    if (got != (size_t)s) {
        fprintf(stderr, "[%s]-%d: read %s: %zu of %ld bytes\n", "cdr_write_exif_to_jpg", __LINE__,
                path, got, s);
        return -1;
    }
    if (buf->get()[0] != 0xFF || buf->get()[1] != 0xD8) {
        fprintf(stderr, "[%s]-%d: %s is not a JPEG\n", "cdr_write_exif_to_jpg", __LINE__, path);
        return -1;
    }
    *size = s;
    return 0;
}

/* Writes head, APP1 with the block, and the rest of the photo into fp. */
static int exif_write_parts(FILE *fp, const unsigned char *photo, long size, size_t head,
                            const unsigned char *block, unsigned int len)
{
    const unsigned int seg = len + 2;
    const unsigned char marker[4] = {0xFF, 0xE1, (unsigned char)(seg >> 8),
                                     (unsigned char)(seg & 0xFF)};
    if (fwrite(photo, 1, head, fp) != head)
        return -1;
    if (fwrite(marker, 1, sizeof(marker), fp) != sizeof(marker))
        return -1;
    if (fwrite(block, 1, len, fp) != len)
        return -1;
    size_t rest = (size_t)size - head;
    if (fwrite(photo + head, 1, rest, fp) != rest)
        return -1;
    return 0;
}

/* Writes the new photo next to the old one and renames it over it; 0, or
 * -1 with the old photo untouched and no temporary file left. */
static int exif_replace_photo(const char *path, mode_t mode, const unsigned char *photo, long size,
                              size_t head, const unsigned char *block, unsigned int len)
{
    /* "_" and "tmp" keep the half-written file out of the phone app's photo
     * list and the platform's media search while it exists. */
    std::string tmp = std::string(path) + "_tmpXXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0) {
        fprintf(stderr, "Error creating file %s\n", path);
        return -1;
    }
    fchmod(fd, mode);
    FILE *fp = fdopen(fd, "wb");
    if (fp == NULL) {
        fprintf(stderr, "Error creating file %s\n", path);
        close(fd);
        cdr_safe_unlink(tmp.c_str());
        return -1;
    }
    int ret = exif_write_parts(fp, photo, size, head, block, len);
    /* On the card the data must be down before the name points at it. */
    if (ret == 0 && (fflush(fp) != 0 || fsync(fileno(fp)) != 0))
        ret = -1;
    if (fclose(fp) != 0)
        ret = -1;
    if (ret == 0 && cdr_safe_rename(tmp.c_str(), path) != 0)
        ret = -1;
    if (ret != 0) {
        fprintf(stderr, "Error writing to file %s\n", path);
        cdr_safe_unlink(tmp.c_str());
    }
    return ret;
}

int cdr_write_exif_to_jpg(const char *path, cdr_gps_info_t info)
{
    if (path == NULL) {
        fprintf(stderr, "Error creating file \n");
        return -1;
    }
    std::unique_ptr<unsigned char, decltype(&free)> photo(NULL, free);
    long size = 0;
    mode_t mode = 0644;
    if (exif_read_photo(path, &photo, &size, &mode) != 0)
        return -1;

    unsigned char *raw = NULL;
    unsigned int len = 0;
    if (exif_build_block(&info, &raw, &len) != 0) {
        fprintf(stderr, "Out of memory\n");
        free(raw);
        return 2;
    }
    std::unique_ptr<unsigned char, decltype(&free)> block(raw, free);
    if (len + 2 > CDR_EXIF_SEGMENT_MAX) {
        fprintf(stderr, "[%s]-%d: EXIF block of %u bytes does not fit a segment\n",
                "cdr_write_exif_to_jpg", __LINE__, len);
        return 2;
    }

    size_t head = memcmp(photo.get(), s_jfif_start, sizeof(s_jfif_start)) == 0
                      ? CDR_EXIF_JFIF_HEAD
                      : CDR_EXIF_SOI_LEN;
    if (exif_replace_photo(path, mode, photo.get(), size, head, block.get(), len) != 0)
        return 1;
    printf("Wrote exif to jpg file\n");
    fflush(stdout);
    return 0;
}

/* Reads "d, m, s" into decimal degrees, keeping the text. */
static float read_exif_degrees(ExifEntry *entry, char *kept)
{
    char value[CDR_EXIF_VALUE_TEXT];
    value[0] = '\0';
    exif_entry_get_value(entry, value, sizeof(value));
    size_t n = strnlen(value, CDR_EXIF_KEPT_TEXT);
    memcpy(kept, value, n);
    kept[n] = '\0';
    float d = 0, m = 0, s = 0;
    sscanf(value, "%f,%f,%f", &d, &m, &s);
    return d + m / 60.0f + s / 3600.0f;
}

static void read_exif_entry(ExifEntry *entry, void *user)
{
    (void)user; /* the GPS IFD: the only one whose entries are visited */
    if (entry == NULL)
        return;
    if (entry->tag == (ExifTag)EXIF_TAG_GPS_LATITUDE) {
        s_dlatitude = read_exif_degrees(entry, LatitudeBuff);
    } else if (entry->tag == (ExifTag)EXIF_TAG_GPS_LONGITUDE) {
        s_dlongitude = read_exif_degrees(entry, LongitudeBuff);
        s_longitude_found = 1;
    }
}

static void read_exif_content(ExifContent *content, void *user)
{
    (void)user;
    ExifIfd ifd = exif_content_get_ifd(content);
    if (ifd == EXIF_IFD_COUNT) {
        fprintf(stderr, "exif_content_get_ifd error\n");
        return;
    }
    if (ifd == EXIF_IFD_GPS)
        exif_content_foreach_entry(content, read_exif_entry, &ifd);
}

void cdr_exif_set_position_sink(cdr_exif_position_sink_t sink)
{
    s_position_sink = sink;
}

int cdr_read_exif_from_jpg(const char *path, int index)
{
    s_index = index;
    /* Nothing of the previous photo may stand in for this one's. */
    s_dlatitude = 0;
    s_dlongitude = 0;
    s_longitude_found = 0;
    LatitudeBuff[0] = '\0';
    LongitudeBuff[0] = '\0';

    ExifData *exif = path ? exif_data_new_from_file(path) : NULL;
    if (exif == NULL) {
        fprintf(stderr, "An error occur\n");
        return 1;
    }
    exif_data_foreach_content(exif, read_exif_content, NULL);
    exif_data_unref(exif);

    /* Stored once the whole GPS IFD is read, whatever order its entries
     * came in. */
    if (s_longitude_found && s_position_sink != NULL)
        s_position_sink(s_index, s_dlatitude, s_dlongitude);
    return 0;
}
