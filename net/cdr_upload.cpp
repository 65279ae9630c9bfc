/* Uploads with libcurl to URLs named by the vehicle platform.
 *
 * libcurl is initialised once, by cdr_upload_init at the recorder's
 * start-up, before any thread that uploads exists.
 *
 * An upload runs on its caller's thread (the platform's processing thread
 * for a file or a picture package, a thread of its own for an area clip)
 * and owns its UploadItem; while the
 * transfer runs the item stands in g_uploadfileList, so that a cancel on a
 * later processing thread can find it. A cancel never touches the handle: it
 * marks the item, and the transfer's own progress callback aborts it. The
 * list is guarded by g_upload_lock; its items are freed only by the thread
 * that runs them.
 *
 * Only network protocols are used (for the transfer and the redirects it
 * follows), an HTTP answer of 400 or more or an unfollowed redirect is a
 * failure, a server that stops answering
 * ends the transfer after a time-out, and user names and passwords in URLs
 * are never printed (libcurl's verbose trace, which would show them, stays
 * off). */
#include "net/cdr_upload.h"
#include "core/cdr_photo.h"
#include "core/cdr_safe_file.h"

#include "core/llist.h"

#include <curl/curl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>

#define CDR_UPLOAD_PROTOCOLS     "http,https,ftp,ftps"
#define CDR_UPLOAD_CONNECT_S     10L
/* A transfer slower than 1 byte/s for this long has lost its server. */
#define CDR_UPLOAD_STALL_S       30L
#define CDR_UPLOAD_SMALL_FILE    10240
#define CDR_UPLOAD_ANSWER_MAX    6000
#define CDR_UPLOAD_REDIRECTS     5L

typedef struct {
    CURL *handle;
    uint16_t usMsgID;
    uint16_t usMsgSerialNm;
    uint8_t ucChanlID;
    std::atomic<int> cancel;   /* set by a cancel, read by the progress callback */
} UploadItem;

typedef struct {
    double last_print;
    CURL *handle;
    sBBMsgHeaderPack hdr;
    sTatoiResultPackage pkg;
    uint8_t ucPercentage;      /* the next tenth to report */
    UploadItem *item;
} UploadProgress;

static llist *g_uploadfileList;
static std::mutex g_upload_lock;

int cdr_upload_init(void)
{
    CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
    if (rc != CURLE_OK) {
        printf("curl_global_init failed: %s\n", curl_easy_strerror(rc));
        return -1;
    }
    return 0;
}

/* Items are owned by their upload's thread: removing one frees nothing. */
static void uploaditem_keep(void *data)
{
}

void uploaditem_free(void *data)
{
    delete (UploadItem *)data;
}

static int uploaditem_eq(const void *key, const void *node)
{
    const UploadItem *a = (const UploadItem *)key, *b = (const UploadItem *)node;
    return a == b;
}

static int uploaditem_eq_Chnid(const void *key, const void *node)
{
    const UploadItem *a = (const UploadItem *)key, *b = (const UploadItem *)node;
    return a->usMsgID == b->usMsgID && a->ucChanlID == b->ucChanlID;
}

static int uploaditem_eq_usMsgSerialNm(const void *key, const void *node)
{
    const UploadItem *a = (const UploadItem *)key, *b = (const UploadItem *)node;
    return a->usMsgSerialNm == b->usMsgSerialNm;
}

static int cdr_url_is_network(const char *url)
{
    static const char *const schemes[] = {"http://", "https://", "ftp://", "ftps://"};
    if (url == NULL)
        return 0;
    for (const char *s : schemes)
        if (strncasecmp(url, s, strlen(s)) == 0)
            return 1;
    return 0;
}

/* Options every transfer shares. */
static void cdr_upload_common_opts(CURL *h, const char *url)
{
    curl_easy_setopt(h, CURLOPT_URL, url);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, CDR_UPLOAD_PROTOCOLS);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, CDR_UPLOAD_PROTOCOLS);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, CDR_UPLOAD_REDIRECTS);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, CDR_UPLOAD_CONNECT_S);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, CDR_UPLOAD_STALL_S);
}

/* 0 when the transfer ran and, over HTTP, its last answer was a success:
 * an answer of 400 or more fails, and so does a redirect left unfollowed
 * (the file went nowhere). */
static CURLcode cdr_upload_perform(CURL *h)
{
    CURLcode rc = curl_easy_perform(h);
    long code = 0;
    const char *scheme = NULL;
    if (rc != CURLE_OK || curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
        return rc;
    if (code >= 400)
        return CURLE_HTTP_RETURNED_ERROR;
    if (curl_easy_getinfo(h, CURLINFO_SCHEME, &scheme) == CURLE_OK && scheme != NULL &&
        strncasecmp(scheme, "http", 4) == 0 && (code < 200 || code >= 300))
        return CURLE_HTTP_RETURNED_ERROR;
    return CURLE_OK;
}

/* A redirected upload sends the file again from its start. */
static int cdr_upload_seek(void *userp, curl_off_t offset, int origin)
{
    return fseeko((FILE *)userp, (off_t)offset, origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

static int cdr_upload_progress(void *clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                               curl_off_t ulnow)
{
    UploadProgress *p = (UploadProgress *)clientp;
    if (p->item->cancel.load())
        return 1;
    double t = 0;
    curl_easy_getinfo(p->handle, CURLINFO_TOTAL_TIME, &t);
    if (t - p->last_print >= 3.0) {
        p->last_print = t;
        fprintf(stderr, "TOTAL TIME: %f \r\n", t);
    }
    if (ultotal < CDR_UPLOAD_SMALL_FILE)
        return 0;
    long ul_kb = (long)(ulnow / 1024);
    if (ul_kb != 0 && p->ucPercentage < 10) {
        long target = p->ucPercentage * (long)((ultotal / 1024) / 10);
        /* A tenth is reported once the transfer has come within 10 KB of
         * it, also when a call skipped its window; one tenth per call. */
        if (ul_kb >= target - 10) {
            printf(" %d\n", p->ucPercentage * 10);
            p->pkg.ucResult = (uint8_t)(p->ucPercentage * 10);
            p->ucPercentage++;
            bb_send_response(p->hdr, p->pkg);
        }
    }
    return dlnow > CDR_UPLOAD_ANSWER_MAX ? 1 : 0;
}

int cdr_upload_progress_legacy(void *clientp, double dltotal, double dlnow, double ultotal, double ulnow)
{
    return cdr_upload_progress(clientp, (curl_off_t)dltotal, (curl_off_t)dlnow, (curl_off_t)ultotal,
                               (curl_off_t)ulnow);
}

static void cdr_upload_list_remove(UploadItem *item)
{
    std::lock_guard<std::mutex> guard(g_upload_lock);
    if (g_uploadfileList != NULL)
        remove_if(g_uploadfileList, item, uploaditem_eq, uploaditem_keep);
}

void cdr_upload_list_init(void)
{
    std::lock_guard<std::mutex> guard(g_upload_lock);
    if (g_uploadfileList == NULL)
        g_uploadfileList = create_llist();
}

/* One upload; listed: entered in g_uploadfileList for its run, so that a
 * cancel can find it. */
static int cdr_upload_run(const char *url, const char *path, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg,
                          int listed)
{
    char shown[300];
    cdr_url_mask(url, shown, sizeof(shown));
    if (!cdr_url_is_network(url) || path == NULL || pkg == NULL) {
        printf("[%s] refused: %s\n", __FUNCTION__, shown);
        return CDR_UPLOAD_FAILED;
    }
    FILE *fp = cdr_safe_fopen_read(path);
    struct stat st;
    if (fp == NULL || fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) {
        printf("[%s] cannot read %s\n", __FUNCTION__, path);
        if (fp != NULL)
            fclose(fp);
        return CDR_UPLOAD_FAILED;
    }
    CURL *h = curl_easy_init();
    if (h == NULL) {
        fclose(fp);
        return CDR_UPLOAD_FAILED;
    }
    UploadItem *item = new UploadItem;
    item->handle = h;
    item->usMsgID = hdr.usMsgID;
    item->usMsgSerialNm = hdr.usMsgSerialNm;
    item->ucChanlID = pkg->ucChanlID;
    item->cancel = 0;

    pkg->ucResult = 0;   /* start report */
    bb_send_response(hdr, *pkg);
    bb_busy_hand_back();   /* a cancel may be processed while this runs */

    UploadProgress progress;
    progress.last_print = 0;
    progress.handle = h;
    progress.hdr = hdr;
    progress.pkg = *pkg;
    progress.ucPercentage = 1;
    progress.item = item;

    cdr_upload_common_opts(h, url);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, cdr_upload_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READDATA, fp);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, cdr_upload_seek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, fp);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, (curl_off_t)st.st_size);
    printf("file_info.st_size:%d\n", (int)st.st_size);
    if (listed) {
        std::lock_guard<std::mutex> guard(g_upload_lock);
        if (g_uploadfileList == NULL)
            g_uploadfileList = create_llist();
        if (g_uploadfileList != NULL)
            push_front(g_uploadfileList, item);
    }

    CURLcode rc = cdr_upload_perform(h);
    if (listed)
        cdr_upload_list_remove(item);
    int result = CDR_UPLOAD_DONE;
    if (rc != CURLE_OK) {
        fprintf(stderr, "curl_easy_perform() failed: %s\n", curl_easy_strerror(rc));
        result = CDR_UPLOAD_FAILED;
    } else {
        curl_off_t speed = 0;
        double total = 0;
        curl_easy_getinfo(h, CURLINFO_SPEED_UPLOAD_T, &speed);
        curl_easy_getinfo(h, CURLINFO_TOTAL_TIME, &total);
        fprintf(stderr, "Speed: %.3f bytes/sec during %.3f seconds\n", (double)speed, total);
    }
    curl_easy_cleanup(h);
    fclose(fp);
    uploaditem_free(item);
    return result;
}

int cdr_upload_file(const char *url, const char *path, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg)
{
    return cdr_upload_run(url, path, hdr, pkg, 1);
}

int cdr_upload_file_unlisted(const char *url, const char *path, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg)
{
    return cdr_upload_run(url, path, hdr, pkg, 0);
}

/* Stops every upload that eq matches with key. */
static int cdr_upload_cancel_matching(const UploadItem *key, int (*eq)(const void *, const void *))
{
    std::lock_guard<std::mutex> guard(g_upload_lock);
    if (g_uploadfileList == NULL || find_if(g_uploadfileList, key, eq) == NULL)
        return CDR_UPLOAD_NOT_FOUND;
    /* Every matching upload is stopped by its own thread at its next
     * progress call, and leaves the list here. */
    for (uint32_t i = 0; i < size(g_uploadfileList); i++) {
        UploadItem *it = (UploadItem *)at(g_uploadfileList, i);
        if (eq(key, it))
            it->cancel = 1;
    }
    remove_if(g_uploadfileList, key, eq, uploaditem_keep);
    return CDR_UPLOAD_CANCELLED;
}

int cdr_upload_cancel(uint16_t msg_id, uint8_t chanl_id)
{
    UploadItem key;
    key.handle = NULL;
    key.usMsgID = msg_id;
    key.usMsgSerialNm = 0;
    key.ucChanlID = chanl_id;
    return cdr_upload_cancel_matching(&key, uploaditem_eq_Chnid);
}

int cdr_upload_cancel_by_serial(uint16_t msg_id, uint16_t serial)
{
    UploadItem key;
    key.handle = NULL;
    key.usMsgID = msg_id;
    key.usMsgSerialNm = serial;
    key.ucChanlID = 0;
    return cdr_upload_cancel_matching(&key, uploaditem_eq_usMsgSerialNm);
}

/* A handle of a transfer of its own; nothing sets it, so an abort finds
 * none. */
static CURL *curl;

int cdr_upload_abort(void)
{
    std::lock_guard<std::mutex> guard(g_upload_lock);
    if (curl == NULL)
        return CDR_UPLOAD_NOT_FOUND;
    curl_easy_cleanup(curl);
    curl = NULL;
    return CDR_UPLOAD_CANCELLED;
}

void cdr_upload_noop(const char *url, const char *path)
{
    (void)url;
    (void)path;
}

int cdr_upload_count(void)
{
    std::lock_guard<std::mutex> guard(g_upload_lock);
    return g_uploadfileList == NULL ? 0 : (int)size(g_uploadfileList);
}

int cdr_upload_form(const char *url, const char *path)
{
    char shown[300];
    cdr_url_mask(url, shown, sizeof(shown));
    if (!cdr_url_is_network(url) || path == NULL) {
        printf("[%s] refused: %s\n", __FUNCTION__, shown);
        g_VexaAckBag[0] = 1;
        return 0;
    }
    CURL *h = curl_easy_init();
    if (h == NULL)
        return 0;
    curl_mime *form = curl_mime_init(h);
    curl_mimepart *part = curl_mime_addpart(form);
    curl_mime_name(part, "file");
    curl_mime_filedata(part, path);
    part = curl_mime_addpart(form);
    curl_mime_name(part, "file");
    curl_mime_data(part, path, CURL_ZERO_TERMINATED);
    part = curl_mime_addpart(form);
    curl_mime_name(part, "submit");
    curl_mime_data(part, "Submit", CURL_ZERO_TERMINATED);
    struct curl_slist *headers = curl_slist_append(NULL, "Expect:");

    cdr_upload_common_opts(h, url);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
    CURLcode rc = cdr_upload_perform(h);
    if (rc != CURLE_OK) {
        g_VexaAckBag[0] = 1;
        fprintf(stderr, "curl_easy_perform() failed: %s\n", curl_easy_strerror(rc));
    }
    curl_easy_cleanup(h);
    curl_mime_free(form);
    curl_slist_free_all(headers);
    return 0;
}
