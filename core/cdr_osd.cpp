/* Video overlay (see cdr_osd.h).
 *
 * Text is rendered here from two bitmap fonts into ARGB1555 bitmaps (a set
 * glyph bit is 0xFFFF, white and opaque; everything else 0) and handed to
 * overlay regions on the encoder channels; the logos come from BMP files.
 * Drawing in 12x24 and 24x48 fonts is there too, but nothing loads those
 * fonts or draws with them.
 *
 * Threads: OSD_Init runs once on the main thread at the media start; the
 * refresh thread (region_update_thread_pro) redraws the text regions every
 * 500 ms, so the time shown is never more than half a second (and a draw)
 * behind the clock, whenever its second turns; OSD_Update_Item runs on a
 * phone-app thread right after the item was stored. All three build lines
 * and draw regions under g_osd_lock, so a region is never destroyed while it
 * is drawn. The display flags are copied from the configuration at the
 * start and at every item change, under that lock; the refresh reads only
 * the copies, never the record that the phone-app thread writes. The
 * refresh sleeps 500 ms after each draw, so it never queues draws behind a
 * slow one. The platform copies every bitmap, so the encoders only wait for
 * that copy. */
#include "core/cdr_osd.h"

#include "common/loadbmp.h"
#include "common/sample_comm_log.h"
#include "core/cdr_config.h"
#include "core/cdr_stream_para.h"
#include "vehicle/cdr_car_info.h"
#include "vehicle/cdr_gps.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>
#include <vector>

unsigned char g_osd_flags[5] = {1, 1, 1, 1, 1};
unsigned char g_osd_logo_shown = 0;
unsigned char *g_pASC32FontLib = NULL;
unsigned char *g_pASC16FontLib = NULL;
/* Fonts of the 12x24 and 24x48 drawing; nothing loads them. */
unsigned char *g_pASC24FontLib = NULL;
unsigned char *g_pASC48FontLib = NULL;
/* The banner, read only by OSD_Get_Banner. */
static char g_ucBuff[12] = "ORB VEXA ";

static std::mutex g_osd_lock;

enum { OSD_FLAG_TIME, OSD_FLAG_POSITION, OSD_FLAG_SIGNATURE, OSD_FLAG_SPEED, OSD_FLAG_ENGINE };

static const unsigned char ucBitMask[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

/* Glyphs for the codes 32 to 127. */
#define OSD_FONT_FIRST 32
#define OSD_FONT_LAST 127
#define OSD_FONT_GLYPHS (OSD_FONT_LAST - OSD_FONT_FIRST + 1)

typedef struct {
    const char *file;
    unsigned char **lib;
    int gw, gh;            /* glyph size */
    int lw, lh;            /* line buffer */
    int advance;
    int max_chars;
    int lines;             /* lines in the region's bitmap */
} osd_font_t;

static const osd_font_t g_font32 = {"ASC32", &g_pASC32FontLib, 16, 32, 1020, 36, 21, 47, 2};
static const osd_font_t g_font16 = {"ASC16", &g_pASC16FontLib, 8, 16, 480, 20, 10, 64, 2};
static const osd_font_t g_font24 = {"ASC24", &g_pASC24FontLib, 12, 24, 1020, 28, 14, 70, 2};
static const osd_font_t g_font48 = {"ASC48", &g_pASC48FontLib, 24, 48, 640, 50, 28, 24, 1};

/* Glyph rows are whole bytes; a 12-pixel row takes two. */
static int osd_row_bytes(const osd_font_t *f)
{
    return (f->gw + 7) / 8;
}

static size_t osd_glyph_bytes(const osd_font_t *f)
{
    return (size_t)osd_row_bytes(f) * (size_t)f->gh;
}

/* ---- fonts ------------------------------------------------------------ */

int FONT_Load_File(const char *name, unsigned char **out)
{
    char path[256];
    snprintf(path, sizeof(path), "%s/%s", OSD_FONT_DIR, name);
    FILE *fp = fopen(path, "rb");
    if (fp == NULL)
        return -1;
    long len = -1;
    if (fseek(fp, 0, SEEK_END) == 0)
        len = ftell(fp);
    if (len <= 0 || fseek(fp, 0, SEEK_SET) != 0) {
        fclose(fp);
        return -1;
    }
    unsigned char *buf = (unsigned char *)malloc((size_t)len);
    if (buf == NULL) {
        fclose(fp);
        return -1;
    }
    if (fread(buf, 1, (size_t)len, fp) != (size_t)len) {
        free(buf);
        fclose(fp);
        return -1;
    }
    fclose(fp);
    *out = buf;
    return (int)len;
}

/* Loads one font; a file too short for its glyphs is refused. */
static int osd_font_load(const osd_font_t *f)
{
    unsigned char *buf = NULL;
    int len = FONT_Load_File(f->file, &buf);
    if (len < 0)
        return -1;
    if ((size_t)len < OSD_FONT_GLYPHS * osd_glyph_bytes(f)) {
        printf("font %s: %d bytes, too short for %d glyphs\n", f->file, len, OSD_FONT_GLYPHS);
        free(buf);
        return -1;
    }
    free(*f->lib);
    *f->lib = buf;
    return 0;
}

int FONT_Init(void)
{
    if (osd_font_load(&g_font32) != 0 || osd_font_load(&g_font16) != 0)
        return -1;
    return 0;
}

/* ---- text lines --------------------------------------------------------- */

int Get_Current_DayTime(char *buf)
{
    if (buf == NULL)
        return -1;
    time_t now = time(NULL);
    struct tm tm;
    gmtime_r(&now, &tm);
    char text[64];
    snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    const size_t n = strnlen(text, 20);
    memcpy(buf, text, n);
    buf[n] = '\0';
    return 0;
}

static void osd_copy_flags(void)
{
    const auto &osd = g_cdr_systemconfig.osd;
    g_osd_flags[OSD_FLAG_TIME] = (unsigned char)osd.time;
    g_osd_flags[OSD_FLAG_POSITION] = (unsigned char)osd.position;
    g_osd_flags[OSD_FLAG_SIGNATURE] = (unsigned char)osd.personalizedSignature;
    g_osd_flags[OSD_FLAG_SPEED] = (unsigned char)osd.speed;
    g_osd_flags[OSD_FLAG_ENGINE] = (unsigned char)osd.engineSpeed;
}

int OSD_Build_Line1(char *buf, int *len)
{
    char daytime[21] = "";
    char position[32] = "";
    if (g_osd_flags[OSD_FLAG_TIME])
        Get_Current_DayTime(daytime);
    if (g_osd_flags[OSD_FLAG_POSITION]) {
        cdr_gps_info_t gps;
        cdr_gps_info_get(&gps);
        /* Bounded: out-of-range values are cut to the text's room. */
        snprintf(position, sizeof(position), "N%lf E%lf", gps.latitude, gps.longitude);
    }
    int n = snprintf(buf, OSD_LINE_MAX, "%s%s", daytime, position);
    if (len != NULL)
        *len = n < OSD_LINE_MAX ? n : OSD_LINE_MAX - 1;
    return 0;
}

int OSD_Build_Line2(char *buf, int *len)
{
    CarRealtimeInformation car;
    cdr_car_info_get(&car);
    char speed[32] = "";
    char rpm[32] = "";
    if (g_osd_flags[OSD_FLAG_SPEED])
        snprintf(speed, sizeof(speed), "Speed:%dKm/h ", car.ucCarSpeed);
    if (g_osd_flags[OSD_FLAG_ENGINE])
        snprintf(rpm, sizeof(rpm), "Rpm:%dr/s", car.usEngineSpeed);
    int n = snprintf(buf, OSD_LINE_MAX, "%s%s%s", g_osd_flags[OSD_FLAG_SIGNATURE] ? "ORB VEXA " : "", speed, rpm);
    if (len != NULL)
        *len = n < OSD_LINE_MAX ? n : OSD_LINE_MAX - 1;
    return 0;
}

/* ---- regions ------------------------------------------------------------ */

static MPP_CHN_S osd_chn(int type)
{
    MPP_CHN_S chn;
    chn.enModId = HI_ID_VENC;
    chn.s32DevId = 0;
    chn.s32ChnId = type;
    return chn;
}

static int osd_banded(void)
{
    return g_cdr_systemconfig.videoRecord.mode == 1;
}

/* Creates an overlay region of w x h and attaches it to encoder channel
 * type with the given place and alphas. */
static int osd_region_create(RGN_HANDLE handle, int type, unsigned w, unsigned h, int x, int y, unsigned fg,
                             unsigned bg, unsigned layer, bool invert_area, bool say_created)
{
    RGN_ATTR_S attr;
    memset(&attr, 0, sizeof(attr));
    attr.enType = OVERLAY_RGN;
    attr.unAttr.stOverlay.enPixelFmt = PIXEL_FORMAT_RGB_1555;
    attr.unAttr.stOverlay.stSize.u32Width = w;
    attr.unAttr.stOverlay.stSize.u32Height = h;
    attr.unAttr.stOverlay.u32BgColor = 0;
    HI_S32 s32Ret = HI_MPI_RGN_Create(handle, &attr);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_RGN_Create (%d) failed with %#x!\n", (int)handle, s32Ret);
        return -1;
    }
    if (say_created)
        SAMPLE_PRT("create handle:%d success!\n", (int)handle);

    MPP_CHN_S chn = osd_chn(type);
    RGN_CHN_ATTR_S chn_attr;
    memset(&chn_attr, 0, sizeof(chn_attr));
    chn_attr.bShow = HI_TRUE;
    chn_attr.enType = OVERLAY_RGN;
    OVERLAY_CHN_ATTR_S &o = chn_attr.unChnAttr.stOverlayChn;
    o.stPoint.s32X = x;
    o.stPoint.s32Y = y;
    o.u32FgAlpha = fg;
    o.u32BgAlpha = bg;
    o.u32Layer = layer;
    if (invert_area) {
        o.stInvertColor.stInvColArea.u32Width = 16;
        o.stInvertColor.stInvColArea.u32Height = 16;
        o.stInvertColor.u32LumThresh = 127;
        o.stInvertColor.bInvColEn = HI_FALSE;
    }
    s32Ret = HI_MPI_RGN_AttachToChn(handle, &chn, &chn_attr);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_RGN_AttachToChn (%d to %d) failed with %#x!\n", (int)handle, type, s32Ret);
        return -1;
    }
    return 0;
}

int OSD_Logo_OverlayRgn_Handle_Init(RGN_HANDLE handle, int type, int unused, int logo_on)
{
    const bool small = type == 1;
    const unsigned bg = (!small && osd_banded()) ? 128 : 0;
    return osd_region_create(handle, type, small ? 110 : 220, small ? 48 : 96, small ? 12 : 30, small ? 426 : 964,
                             logo_on ? 128 : 0, bg, 1, false, true);
}

int OSD_Overlay_RGN_Handle_Init(RGN_HANDLE handle, int type, int unused)
{
    const bool small = type == 1;
    const unsigned bg = (!small && osd_banded()) ? 128 : 0;
    /* Created at 0, 0 and moved to its place before every drawing. */
    return osd_region_create(handle, type, small ? 480 : 1020, small ? 42 : 66, 0, 0, 128, bg, 1, true, true);
}

int OSD_Overlay_RGN_Handle_Init1(RGN_HANDLE handle, int type, int mode, int place)
{
    const bool small = type == 1;
    const unsigned w = small ? 640 : 1920, h = small ? 42 : 140;
    const unsigned alpha = mode == 1 ? 128 : 0;
    if (osd_region_create(handle, type, w, h, 0, place == 2 ? 940 : 0, alpha, alpha, 0, true, false) != 0)
        return -1;
    /* A band is its background colour throughout: give it a bitmap of
     * background pixels, so it shows whether or not the platform paints a
     * region that never got a bitmap. */
    std::vector<HI_U16> pixels((size_t)w * h, 0);
    BITMAP_S bmp = {PIXEL_FORMAT_RGB_1555, w, h, pixels.data()};
    HI_S32 s32Ret = HI_MPI_RGN_SetBitMap(handle, &bmp);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_RGN_SetBitMap failed with %#x!\n", s32Ret);
        return -1;
    }
    return 0;
}

int SAMPLE_RGN_LoadBmp(const char *filename, BITMAP_S *pstBitmap)
{
    OSD_BITMAPFILEHEADER fh;
    OSD_BITMAPINFO info;
    if (GetBmpInfo(filename, &fh, &info) < 0) {
        printf("GetBmpInfo err!\n");
        return -1;
    }
    const HI_S32 w = info.bmiHeader.biWidth, h = info.bmiHeader.biHeight;
    if (w <= 0 || w > 65535 || h <= 0 || h > 65535) {
        printf("GetBmpInfo err!\n");
        return -1;
    }
    HI_U8 *pixels = (HI_U8 *)malloc((size_t)w * (size_t)h * 2);
    if (pixels == NULL) {
        printf("malloc osd memroy err!\n");
        return -1;
    }
    OSD_LOGO_T logo;
    memset(&logo, 0, sizeof(logo));
    logo.enColorFmt = OSD_COLOR_FMT_RGB1555;
    if (LoadBmpToSurface(filename, &logo, pixels) != 0) {
        free(pixels);
        return -1;
    }
    pstBitmap->enPixelFormat = PIXEL_FORMAT_RGB_1555;
    pstBitmap->u32Width = logo.width;
    pstBitmap->u32Height = logo.height;
    pstBitmap->pData = pixels;
    return 0;
}

int OSD_Overlay_RGN_Display_Logo(RGN_HANDLE handle, int type)
{
    BITMAP_S bmp;
    if (SAMPLE_RGN_LoadBmp(type == 1 ? OSD_LOGO_SMALL : OSD_LOGO_BIG, &bmp) != 0) {
        SAMPLE_PRT("load bmp failed with %#x!\n", -1);
        return -1;
    }
    /* Opaque black is the logo's surround: make it transparent. */
    HI_U16 *p = (HI_U16 *)bmp.pData;
    for (size_t i = 0, n = (size_t)bmp.u32Width * bmp.u32Height; i < n; i++)
        if (p[i] == 0x8000)
            p[i] = 0;
    HI_S32 s32Ret = HI_MPI_RGN_SetBitMap(handle, &bmp);
    free(bmp.pData);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_RGN_SetBitMap failed with %#x!\n", s32Ret);
        return -1;
    }
    return 0;
}

int OSD_Overlay_RGN_Display_Change(RGN_HANDLE handle, int type)
{
    MPP_CHN_S chn = osd_chn(type);
    RGN_CHN_ATTR_S attr;
    if (HI_MPI_RGN_GetDisplayAttr(handle, &chn, &attr) != HI_SUCCESS)
        return -1;
    if (type == 0 || type == 2) {
        attr.unChnAttr.stOverlayChn.stPoint.s32X = 264;
        attr.unChnAttr.stOverlayChn.stPoint.s32Y = 986;
    } else if (type == 1) {
        attr.unChnAttr.stOverlayChn.stPoint.s32X = 122;
        attr.unChnAttr.stOverlayChn.stPoint.s32Y = 430;
    }
    if (HI_MPI_RGN_SetDisplayAttr(handle, &chn, &attr) != HI_SUCCESS)
        return -1;
    return 0;
}

/* ---- text drawing ----------------------------------------------------- */

/* Renders text into a line buffer at row offset top of a bitmap of width
 * f->lw; glyph pixels beyond the line buffer are clipped. */
static void osd_render_line(const osd_font_t *f, const unsigned char *font, const char *text, HI_U16 *bmp, int top)
{
    const int row_bytes = osd_row_bytes(f);
    const size_t glyph_bytes = osd_glyph_bytes(f);
    for (int i = 0; text[i] != '\0' && i < f->max_chars; i++) {
        unsigned code = (unsigned char)text[i];
        if (code < OSD_FONT_FIRST || code > OSD_FONT_LAST)
            code = '?';
        const unsigned char *glyph = font + (code - OSD_FONT_FIRST) * glyph_bytes;
        const int x0 = 2 + i * f->advance;
        for (int row = 0; row < f->gh; row++) {
            const int y = 2 + row;
            if (y >= f->lh)
                break;
            HI_U16 *line = bmp + (size_t)(top + y) * f->lw;
            for (int b = 0; b < row_bytes; b++) {
                const unsigned char bits = glyph[row * row_bytes + b];
                for (int bit = 0; bit < 8 && b * 8 + bit < f->gw; bit++) {
                    const int x = x0 + b * 8 + bit;
                    if ((bits & ucBitMask[bit]) && x < f->lw)
                        line[x] = 0xFFFF;
                }
            }
        }
    }
}

static int osd_draw_text(const osd_font_t *f, const char *func, RGN_HANDLE handle, const char *upper,
                         const char *lower)
{
    if (upper == NULL || (f->lines == 2 && lower == NULL)) {
        printf("[%s, %d] error, NULL pointer transfered.\n", func, __LINE__);
        return -1;
    }
    const unsigned char *font = *f->lib;
    if (font == NULL)
        return -1;
    std::vector<HI_U16> bmp;
    try {
        bmp.assign((size_t)f->lw * f->lh * f->lines, 0);
    } catch (...) {
        printf("malloc error with: %d, %s\n", ENOMEM, strerror(ENOMEM));
        return -1;
    }
    osd_render_line(f, font, upper, bmp.data(), 0);
    if (f->lines == 2)
        osd_render_line(f, font, lower, bmp.data(), f->lh);
    BITMAP_S bitmap = {PIXEL_FORMAT_RGB_1555, (HI_U32)f->lw, (HI_U32)(f->lh * f->lines), bmp.data()};
    HI_S32 s32Ret = HI_MPI_RGN_SetBitMap(handle, &bitmap);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_RGN_SetBitMap failed with %#x!\n", s32Ret);
        return -1;
    }
    return 0;
}

int OSD_Overlay_RGN_Display_ASC32(RGN_HANDLE handle, const char *upper, const char *lower)
{
    return osd_draw_text(&g_font32, "OSD_Overlay_RGN_Display_ASC32", handle, upper, lower);
}

int OSD_Overlay_RGN_Display_ASC16(RGN_HANDLE handle, const char *upper, const char *lower)
{
    return osd_draw_text(&g_font16, "OSD_Overlay_RGN_Display_ASC16", handle, upper, lower);
}

int OSD_Overlay_RGN_Display_ASC24(RGN_HANDLE handle, const char *upper, const char *lower)
{
    return osd_draw_text(&g_font24, "OSD_Overlay_RGN_Display_ASC24", handle, upper, lower);
}

int OSD_Overlay_RGN_Display_ASC48(RGN_HANDLE handle, const char *text)
{
    return osd_draw_text(&g_font48, "OSD_Overlay_RGN_Display_ASC48", handle, text, NULL);
}

int OSD_Overlay_RGN_Display_Text(RGN_HANDLE handle, int type, const char *line1, int len1, const char *line2)
{
    OSD_Overlay_RGN_Display_Change(handle, type);
    /* The banner on top, date, time and position below. */
    if (type == 1)
        OSD_Overlay_RGN_Display_ASC16(handle, line2, line1);
    else
        OSD_Overlay_RGN_Display_ASC32(handle, line2, line1);
    return 0;
}

/* ---- start, refresh and item change --------------------------------------- */

/* Builds both lines and draws them into text region 3 + type; lock held. */
static void osd_draw_type(int type)
{
    char line1[OSD_LINE_MAX], line2[OSD_LINE_MAX];
    int len1 = 0, len2 = 0;
    OSD_Build_Line1(line1, &len1);
    OSD_Build_Line2(line2, &len2);
    OSD_Overlay_RGN_Display_Text(3 + type, type, line1, len1, line2);
}

/* Creates and draws logo regions 0, 1, 2; lock held. */
static void osd_create_logos(int logo_on)
{
    for (int h = 0; h < 3; h++) {
        OSD_Logo_OverlayRgn_Handle_Init(h, h, 0, logo_on);
        OSD_Overlay_RGN_Display_Logo(h, h);
    }
}

int OSD_Init(void)
{
    std::lock_guard<std::mutex> lock(g_osd_lock);
    if (FONT_Init() != 0) {
        printf("FONT_Init FAILURE");
        fflush(stdout);
        return -1;
    }
    osd_copy_flags();
    const int logo = g_cdr_systemconfig.osd.logo;
    if (logo == 0 || logo == 1)
        g_osd_logo_shown = (unsigned char)logo;
    osd_create_logos(logo == 1);
    for (int type = 0; type < 3; type++) {
        OSD_Overlay_RGN_Handle_Init(3 + type, type, 0);
        osd_draw_type(type);
    }
    if (osd_banded()) {
        OSD_Overlay_RGN_Handle_Init1(6, 2, 1, 1);
        OSD_Overlay_RGN_Handle_Init1(7, 2, 1, 2);
        OSD_Overlay_RGN_Handle_Init1(8, 0, 1, 1);
        OSD_Overlay_RGN_Handle_Init1(9, 0, 1, 2);
    }
    return 0;
}

/* Sleeps 500 ms; a signal does not cut it short. */
static void osd_sleep_refresh(void)
{
    struct timespec left = {0, 500 * 1000 * 1000};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

void *region_update_thread_pro(void *arg)
{
    pthread_setname_np(pthread_self(), "cdr_osd");
    for (;;) {
        osd_sleep_refresh();
        std::lock_guard<std::mutex> lock(g_osd_lock);
        const cdr_stream_para_t *paras[3] = {&gsrec_stPara, &gslive_stPara, &gsjpeg_stPara};
        for (const cdr_stream_para_t *p : paras) {
            /* A photo sets its record again while this runs. */
            int chn = __atomic_load_n(&p->s32VencChn, __ATOMIC_RELAXED);
            if (chn >= 0 && chn < 3)
                osd_draw_type(chn);
        }
    }
    return NULL;
}

int OSD_Update_Item(int item, int value)
{
    std::lock_guard<std::mutex> lock(g_osd_lock);
    /* Called on the thread that has just stored the item, so the flags
     * are copied here and the refresh never reads the record itself. */
    osd_copy_flags();
    const int logo = g_cdr_systemconfig.osd.logo;
    if (logo == 0) {
        for (int h = 0; h < 3; h++)
            mpp_rgn_destroy(h);
        g_osd_logo_shown = 0;
    } else if (logo == 1) {
        if (g_osd_logo_shown == 0) {
            /* The start created them transparent: re-create them visible. */
            for (int h = 0; h < 3; h++)
                mpp_rgn_destroy(h);
            osd_create_logos(value == 1);
            g_osd_logo_shown = 1;
        }
    } else {
        for (int type = 0; type < 3; type++) {
            mpp_rgn_destroy(3 + type);
            OSD_Overlay_RGN_Handle_Init(3 + type, type, 0);
            osd_draw_type(type);
        }
    }
    return 0;
}

/* ---- functions no flow of the recorder uses --------------------------------- */

int OSD_ShowOrHide(RGN_HANDLE handle, int type, int show)
{
    MPP_CHN_S chn = osd_chn(type);
    RGN_CHN_ATTR_S attr;
    HI_S32 s32Ret = HI_MPI_RGN_GetDisplayAttr(handle, &chn, &attr);
    if (s32Ret != HI_SUCCESS) {
        printf("HI_MPI_RGN_GetDisplayAttr (%d)) failed with %#x!\n", (int)handle, s32Ret);
        return -1;
    }
    attr.bShow = show ? HI_TRUE : HI_FALSE;
    s32Ret = HI_MPI_RGN_SetDisplayAttr(handle, &chn, &attr);
    if (s32Ret != HI_SUCCESS) {
        printf("HI_MPI_RGN_SetDisplayAttr (%d)) failed with %#x!\n", (int)handle, s32Ret);
        return -1;
    }
    return 0;
}

int OSD_Get_Banner(char *buf)
{
    if (buf == NULL)
        return -1;
    memcpy(buf, g_ucBuff, sizeof(g_ucBuff));
    return 0;
}

void *OSD_Malloc(size_t size)
{
    void *p = calloc(1, size);
    if (p == NULL)
        printf("malloc error with: %d, %s\n", errno, strerror(errno));
    return p;
}

void OSD_Fill_U16(unsigned short *buf, unsigned short value, size_t count)
{
    for (size_t i = 0; buf != NULL && i < count; i++)
        buf[i] = value;
}
