/* Vehicle-platform message processing: the receive step and the processing
 * thread of one message.
 *
 * The receive poller (UART) runs bb_receive_message every 500 ms while a
 * frame waits. A frame too short to hold a header and its check code is
 * dropped there with a log line. While no message is processed it takes the busy flag and
 * starts a detached processing thread with its own copy of the frame; while
 * one is processed, the new frame gets the busy answer and is dropped. The
 * busy flag belongs to whoever holds its ticket: the processing thread
 * clears it at its end unless it has handed it back (a running upload), so
 * a second processing started meanwhile keeps its own flag.
 * g_VexaAckBag is cleared at the start of each processing and written by the
 * handlers on the processing thread. */
#include "vehicle/bb_process.h"
#include "vehicle/bb_handle_av.h"

#include "net/cdr_upload.h"
#include "vehicle/bb_handle_request.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <vector>

uint8_t g_VexaAckBag[6];

/* The busy flag g_esBuBaioProcState and its owner's ticket. */
static std::mutex g_busy_lock;
static int g_esBuBaioProcState;
static uint32_t g_busy_owner;
static uint32_t g_busy_next_ticket;
/* The ticket of the message the calling thread processes, if any. */
static thread_local uint32_t t_busy_ticket;

uint32_t bb_busy_take(void)
{
    std::lock_guard<std::mutex> guard(g_busy_lock);
    if (g_esBuBaioProcState)
        return 0;
    if (++g_busy_next_ticket == 0)
        g_busy_next_ticket = 1;
    g_busy_owner = g_busy_next_ticket;
    g_esBuBaioProcState = 1;
    return g_busy_owner;
}

void bb_busy_release(uint32_t ticket)
{
    std::lock_guard<std::mutex> guard(g_busy_lock);
    if (ticket != 0 && ticket == g_busy_owner) {
        g_esBuBaioProcState = 0;
        g_busy_owner = 0;
    }
}

void bb_busy_hand_back(void)
{
    bb_busy_release(t_busy_ticket);
}

int bb_busy_state(void)
{
    std::lock_guard<std::mutex> guard(g_busy_lock);
    return g_esBuBaioProcState;
}

void bb_reset_ack_state(void)
{
    memset(g_VexaAckBag, 0, sizeof(g_VexaAckBag));
    cdr_upload_list_init();
}

int bb_process_nop(void)
{
    return 0;
}

int bb_process_message(BBMsgBag frame)
{
    bb_reset_ack_state();
    uint8_t buf[BB_RECV_FRAME_MAX + 1] = {0};
    BBMsgBag f;
    sBBMsgHeaderPack hdr;
    bb_open_frame(frame, buf, &f, &hdr);

    sTatoiResultPackage pkg = {};
    pkg.sResponsePack.usResponseSerialNm = hdr.usMsgSerialNm;
    printf("sTatoiResultPackage.sResponsePack.usResponseSerialNm:%04x\n", pkg.sResponsePack.usResponseSerialNm);
    pkg.usRequestMsgID = hdr.usMsgID;

    /* Handlers read the body at f.data + 1 + hdr.iHeaderLen, bounded by
     * f.len. An id without a handler is answered from the zeroed record. */
    switch (hdr.usMsgID) {
    case 0x8900: bb_handle_passthrough(f, hdr, &pkg); break;
    case 0x9101: bb_handle_realtime_av(f, hdr, &pkg); break;
    case 0x9102: bb_handle_av_control(f, hdr, &pkg); break;
    case 0x9201: bb_handle_playback_request(f, hdr, &pkg); break;
    case 0x9205: bb_handle_resource_list(f, hdr, &pkg); break;
    case 0xFB80: bb_handle_media_count(f, hdr, &pkg); break;
    case 0xFB81: bb_handle_media_search(f, hdr, &pkg); break;
    case 0xFB82: bb_handle_file_upload(f, hdr, &pkg); break;
    case 0xFB83: bb_handle_area_upload(f, hdr, &pkg); break;
    default: break;
    }
    if (!pkg.ucNoReplyFlag)
        bb_send_response(hdr, pkg);
    return 0;
}

struct bb_process_job {
    std::vector<uint8_t> frame;
    uint32_t ticket;
};

static void *bb_process_thread(void *arg)
{
    bb_process_job *job = (bb_process_job *)arg;
    t_busy_ticket = job->ticket;
    usleep(500 * 1000);
    BBMsgBag frame = {(int32_t)job->frame.size(), job->frame.data()};
    bb_process_message(frame);
    bb_busy_release(job->ticket);
    t_busy_ticket = 0;
    delete job;
    return NULL;
}

void bb_receive_message(void)
{
    /* g_sBBMsgArrBag: the frame taken for processing */
    uint8_t popped[BB_RECV_FRAME_MAX];
    int len = bb_bag_queue_pop(&stRecvBagQueue, popped, sizeof(popped));
    if (len <= 0)
        return;
    BBMsgBag frame = {len, popped};
    /* A header read from a frame this short would be made of its flag and
     * zeros: neither processed nor answered. */
    if (!bb_frame_holds_header(frame)) {
        printf("[%s] frame of %d bytes too short for a header, dropped\n", "bb_receive_message", len);
        return;
    }
    uint32_t ticket = bb_busy_take();
    if (ticket == 0) {
        bb_send_busy_answer(frame);
        return;
    }
    bb_process_job *job = new bb_process_job{std::vector<uint8_t>(popped, popped + len), ticket};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, bb_process_thread, job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        printf("pthread_create failed, %d, %s\n", rc, strerror(rc));
        bb_busy_release(ticket);
        delete job;
    }
}
