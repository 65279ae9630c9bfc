/* The lists the phone app fetches from /mnt/mmc/tmp: recordings, photos,
 * index pictures, GPS trail archives, card usage, and the configuration
 * copy; and the card usage measurement into g_SdParam. */
#ifndef CDR_APP_LIST_H
#define CDR_APP_LIST_H

#define APP_LIST_DIR        "/mnt/mmc/tmp"
#define XMLFILE_MP4_LIST    "/mnt/mmc/tmp/mp4_list.xml"
#define XMLFILE_JPG_LIST    "/mnt/mmc/tmp/jpg_list.xml"
#define XMLFILE_INDEX_LIST  "/mnt/mmc/tmp/index_list.xml"
#define XMLFILE_GPS_LIST    "/mnt/mmc/tmp/cdr_gps_list.xml"
#define XMLFILE_SDINFO      "/mnt/mmc/tmp/cdr_sdinfo.xml"

/* Each writes its file: 0, or -1 when it cannot be opened. */
int update_mp4_list_xml(void);
int update_jpg_list_xml(void);
int update_index_list_xml(void);
int update_gps_list_cfg_xml(void);
int update_sdinfo_xml(void);

/* Card usage in MiB into g_SdParam: 0, or -1 when statfs fails. */
int cdr_sd_usage_measure(void);
/* Sum of the sizes of the regular files directly in dir, in whole MiB. */
int cdr_dir_size_mb(const char *dir);

/* Commands 3, 4, 8, 9, 13 and 18: write the list, build the reply with
 * its name; return 0 (the server sends it). */
int AppCmdIndexList(int slot);
int AppCmdMp4List(int slot);
int AppCmdJpgList(int slot);
int AppCmdSdInfo(int slot);
int AppCmdCfgCopy(int slot);
int AppCmdGpsList(int slot);

#endif
