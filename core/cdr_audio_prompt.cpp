/* Voice prompts: numbered requests become lists of prompt files queued for
 * the player thread, which sends each file in 640-byte blocks to decoder
 * channel 0 (raw PCM to the speaker) and switches the speaker amplifier on
 * GPIO6_1: on before the first file of a burst, off 3 s after the queue ran
 * empty.
 *
 * Requests come from many threads; the queue is a one-producer ring, so
 * pushes are serialised by g_prompt_push_lock. The player is its only
 * consumer and takes no lock; the amplifier flag is the player's alone. */
#include "core/cdr_audio.h"

#include "core/cdr_config.h"
#include "platform/mpi_audio.h"
#include "platform/mpp_sys.h"
#include "vehicle/cdr_gpio.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

cdr_prompt_player_t g_prompt_player;
static std::mutex g_prompt_push_lock;   /* guards cdr_ring_push on the queue */

#define PROMPT_BUF_BYTES 16384

int cdr_audio_queue_file(const char *path)
{
    char *buf = (char *)calloc(1, CDR_AUDIO_PATH_LEN);
    if (buf == NULL)
        return 0;
    snprintf(buf, CDR_AUDIO_PATH_LEN, "%s", path);
    int stored;
    {
        std::lock_guard<std::mutex> guard(g_prompt_push_lock);
        stored = cdr_ring_push(&g_prompt_player.queue, buf);
    }
    if (!stored)
        free(buf);   /* queue full: the request is dropped */
    return 0;
}

static void queue_prompt_name(const char *name)
{
    char path[CDR_AUDIO_PATH_LEN];
    snprintf(path, sizeof(path), CDR_AUDIO_FILE_DIR "%s.pcm", name);
    cdr_audio_queue_file(path);
}

static void queue_digit(int d)
{
    char path[CDR_AUDIO_PATH_LEN];
    snprintf(path, sizeof(path), "/home/audiofile/%d.pcm", d);
    cdr_audio_queue_file(path);
}

/* "Adjust the radio to f MHz", f in 0.1 MHz, spoken digit by digit. */
static void queue_fm_frequency(int f)
{
    const int h = (f % 1000) / 100;   /* tens of MHz */
    const int u = (f % 100) / 10;     /* units of MHz */
    const int t = f % 10;             /* tenths */
    queue_prompt_name("adjusttheradioto");
    if (f >= 1000) {
        queue_digit(1);
        queue_prompt_name("bai");
        if (u != 0)
            queue_digit(0);
    }
    if (h != 0) {
        queue_digit(h);
        queue_prompt_name("shi");
    }
    if (u != 0)
        queue_digit(u);
    if (t != 0) {
        queue_prompt_name("dot");
        queue_digit(t);
    }
    queue_prompt_name("mhz");
}

int cdr_audio_play_prompt(int code, int arg)
{
    /* Codes with one fixed file; NULL where the code plays nothing itself. */
    static const char *const s_fixed[16] = {
        "poweron", "imagecapture", NULL, "nosd", "systemupdate", NULL, NULL, "reset",
        "formatsd", "settimeok", "systemupdate", NULL, "startrecord", "usbout", "didi", "gpsok",
    };
    switch (code) {
    case 5:
        queue_prompt_name("photoassociatedvideo");
        queue_prompt_name(arg != 0 ? "open" : "close");
        break;
    case 6:
        if (arg > 0)
            queue_fm_frequency(arg);
        break;
    case 11:
        if (arg == 2)
            queue_prompt_name("startpairing");
        break;
    default:
        if (code >= 0 && code < 16 && s_fixed[code] != NULL)
            queue_prompt_name(s_fixed[code]);
        break;
    }
    queue_prompt_name("100");
    return 0;
}

static void amplifier_on(void)
{
    mpp_reg_write(CDR_AMP_PINMUX_REG, 0);
    cdr_gpio_set_dir(CDR_AMP_DIR_REG, CDR_AMP_BIT, 1);
    mpp_reg_write(CDR_AMP_DATA_REG, 0xFF);
}

static void amplifier_off(void)
{
    mpp_reg_write(CDR_AMP_DATA_REG, 0);
    /* The Bluetooth module shares the speaker line: leave it to it. */
    if (g_cdr_systemconfig.bluetooth == 1)
        cdr_gpio_set_dir(CDR_AMP_DIR_REG, CDR_AMP_BIT, 0);
}

/* Sends one prompt file to the decoder, blocking: paced by the speaker. */
static void play_file(const char *path, HI_U8 *buf)
{
    FILE *fp = fopen(path, "rb");
    if (fp == NULL)
        return;
    size_t n;
    while ((n = fread(buf, 1, CDR_AUDIO_BLOCK, fp)) > 0) {
        AUDIO_STREAM_S stStream;
        memset(&stStream, 0, sizeof(stStream));
        stStream.pStream = buf;
        stStream.u32Len = (HI_U32)n;
        HI_S32 s32Ret = HI_MPI_ADEC_SendStream(g_prompt_player.adec_chn, &stStream, HI_TRUE);
        if (s32Ret != HI_SUCCESS) {
            printf("%s: HI_MPI_ADEC_SendStream(%d) failed with %#x!\n", "_audio_play_file_pro",
                   g_prompt_player.adec_chn, (unsigned)s32Ret);
            break;
        }
    }
    fclose(fp);
}

void *_audio_play_file_pro(void *arg)
{
    HI_U8 *buf = (HI_U8 *)malloc(PROMPT_BUF_BYTES);
    if (buf == NULL) {
        printf("%s: malloc failed!\n", "_audio_play_file_pro");
        return (void *)-1;
    }
    while (g_prompt_player.run == 1) {
        void *item = NULL;
        if (!cdr_ring_pop(&g_prompt_player.queue, &item)) {
            if (g_prompt_player.amp_on == 1) {
                g_prompt_player.amp_on = 0;
                sleep(3);
                amplifier_off();
            }
            usleep(300 * 1000);
            continue;
        }
        char *path = (char *)item;
        if (g_prompt_player.amp_on == 0) {
            amplifier_on();
            g_prompt_player.amp_on = 1;
        }
        play_file(path, buf);
        free(path);
    }
    free(buf);
    return NULL;
}

int cdr_audio_play_thread_init(void)
{
    /* Drop what was queued before the player existed (freeing the paths). */
    void *item;
    {
        std::lock_guard<std::mutex> guard(g_prompt_push_lock);
        while (cdr_ring_pop(&g_prompt_player.queue, &item))
            free(item);
    }
    g_prompt_player.adec_chn = 0;
    g_prompt_player.run = 1;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&g_prompt_player.thread, &attr, _audio_play_file_pro, NULL) != 0)
        printf("cdr_audio_play_thread_init pthread_create error\n");
    pthread_attr_destroy(&attr);
    return 0;
}
