/* Video overlay: a logo, two text lines (banner with vehicle speed and
 * engine speed; date, time and GPS position) and, in banded mode, black
 * bands, burnt into encoder channels 0 (recording), 1 (live) and 2
 * (photos). Channel 3 carries none. */
#ifndef CDR_OSD_H
#define CDR_OSD_H

#include "platform/mpi_rgn.h"

#include <stddef.h>

#define OSD_FONT_DIR "/usr/lib/ziku"
#define OSD_LOGO_BIG "/usr/ico/logo_219_96.bmp"
#define OSD_LOGO_SMALL "/usr/ico/logo_110_48.bmp"

/* Text lines are built into buffers of this many characters. */
#define OSD_LINE_MAX 60

/* Display flags: time, position, personalized signature, speed, engine
 * speed. */
extern unsigned char g_osd_flags[5];
extern unsigned char g_osd_logo_shown;
extern unsigned char *g_pASC32FontLib;
extern unsigned char *g_pASC16FontLib;
extern unsigned char *g_pASC24FontLib;
extern unsigned char *g_pASC48FontLib;

int OSD_Init(void);
void *region_update_thread_pro(void *arg);
int OSD_Update_Item(int item, int value);

int FONT_Init(void);
int FONT_Load_File(const char *name, unsigned char **out);

int OSD_Logo_OverlayRgn_Handle_Init(RGN_HANDLE handle, int type, int unused, int logo_on);
int OSD_Overlay_RGN_Handle_Init(RGN_HANDLE handle, int type, int unused);
int OSD_Overlay_RGN_Handle_Init1(RGN_HANDLE handle, int type, int mode, int place);
int OSD_Overlay_RGN_Display_Logo(RGN_HANDLE handle, int type);
int SAMPLE_RGN_LoadBmp(const char *filename, BITMAP_S *pstBitmap);
int OSD_Overlay_RGN_Display_Text(RGN_HANDLE handle, int type, const char *line1, int len1, const char *line2);
int OSD_Overlay_RGN_Display_Change(RGN_HANDLE handle, int type);
int OSD_Overlay_RGN_Display_ASC32(RGN_HANDLE handle, const char *upper, const char *lower);
int OSD_Overlay_RGN_Display_ASC16(RGN_HANDLE handle, const char *upper, const char *lower);

/* Line 1: date, time, position; line 2: banner, speed, engine speed. buf
 * holds OSD_LINE_MAX characters; *len gets the text's length. */
int OSD_Build_Line1(char *buf, int *len);
int OSD_Build_Line2(char *buf, int *len);
/* "%04d-%02d-%02d %02d:%02d:%02d " of the clock (UTC); buf holds 21 bytes. */
int Get_Current_DayTime(char *buf);

/* Functions no flow of the recorder uses. */
/* Two lines in the 12x24 font (bitmap 1020 x 56, 70 characters a line,
 * 14 pixels apart) and one line in the 24x48 font (bitmap 640 x 50, 24
 * characters, 28 pixels apart, clipped at the right edge); -1 while the
 * font is not there. */
int OSD_Overlay_RGN_Display_ASC24(RGN_HANDLE handle, const char *upper, const char *lower);
int OSD_Overlay_RGN_Display_ASC48(RGN_HANDLE handle, const char *text);
int OSD_ShowOrHide(RGN_HANDLE handle, int type, int show);
int OSD_Get_Banner(char *buf);
/* Cleared memory of size bytes, NULL after printing the error. */
void *OSD_Malloc(size_t size);
/* Sets count 16-bit values of buf to value. */
void OSD_Fill_U16(unsigned short *buf, unsigned short value, size_t count);

#endif
