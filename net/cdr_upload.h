/* Uploads to URLs named by the vehicle platform: single files with start,
 * progress and result reports, their cancellation, and the photo posted as
 * a multipart form. */
#ifndef CDR_UPLOAD_H
#define CDR_UPLOAD_H

#include "vehicle/bb_frame.h"
#include "vehicle/bb_process.h"

#include <stddef.h>
#include <stdint.h>

/* Upload results the handlers put into their answers. */
#define CDR_UPLOAD_FAILED    1
#define CDR_UPLOAD_DONE      2
#define CDR_UPLOAD_CANCELLED 3
#define CDR_UPLOAD_NOT_FOUND 4

/* Initialises libcurl for the process: once, at start-up, before any
 * thread that uploads runs. 0, or -1. */
int cdr_upload_init(void);
/* Creates the list of running uploads when it does not exist yet (the
 * first platform message does; the first upload would). */
void cdr_upload_list_init(void);
/* Uploads the file at path to url (http, https, ftp or ftps only): a start
 * report (result 0) goes out through bb_send_response, the platform's busy
 * flag is handed back, then progress reports 10 .. 90 for files of 10240
 * bytes or more. Returns CDR_UPLOAD_FAILED or CDR_UPLOAD_DONE. */
int cdr_upload_file(const char *url, const char *path, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg);
/* As cdr_upload_file, without entering the transfer in the list of running
 * uploads: no cancel reaches it. */
int cdr_upload_file_unlisted(const char *url, const char *path, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg);
/* libcurl's older progress callback: the same rule as the transfer-info
 * callback the uploads use, with its byte counts as doubles. 0 go on, 1
 * abort. */
int cdr_upload_progress_legacy(void *clientp, double dltotal, double dlnow, double ultotal, double ulnow);
/* Frees an item of the list of running uploads. */
void uploaditem_free(void *data);
/* Stops the running upload of this message id and channel: CDR_UPLOAD_CANCELLED,
 * or CDR_UPLOAD_NOT_FOUND. The stopped upload itself returns CDR_UPLOAD_FAILED. */
int cdr_upload_cancel(uint16_t msg_id, uint8_t chanl_id);
/* Stops the running uploads whose request had this serial number (the
 * message id is not compared): CDR_UPLOAD_CANCELLED or CDR_UPLOAD_NOT_FOUND. */
int cdr_upload_cancel_by_serial(uint16_t msg_id, uint16_t serial);
/* Ends the transfer of the module's own handle: CDR_UPLOAD_CANCELLED, or
 * CDR_UPLOAD_NOT_FOUND when there is none (nothing starts one). */
int cdr_upload_abort(void);
/* Does nothing. */
void cdr_upload_noop(const char *url, const char *path);
/* Posts the photo at path to url as a multipart form ("file" the picture,
 * "file" the path text, "submit" "Submit"); a failure sets g_VexaAckBag[0].
 * Returns 0. */
int cdr_upload_form(const char *url, const char *path);
/* The number of uploads running. */
int cdr_upload_count(void);

#endif
