/* Everything the recorder lets you hear, and the microphone: the audio
 * pipeline (microphone to AAC encoder channel 0 for the recording, decoder
 * channel 0 to the speaker for prompts), the voice prompts with their player
 * thread and amplifier line, and the codec's volume and microphone controls
 * on /dev/acodec. */
#ifndef CDR_AUDIO_H
#define CDR_AUDIO_H

#include <pthread.h>

#include "core/cdr_ring.h"

/* Prompt files: headerless 16-bit little-endian mono PCM at 8000 Hz. */
#define CDR_AUDIO_FILE_DIR   "/home/audiofile/"
#define CDR_AUDIO_PATH_LEN   256
#define CDR_AUDIO_BLOCK      640     /* bytes sent per block: 40 ms */

/* Speaker amplifier on GPIO6_1. */
#define CDR_AMP_PINMUX_REG   0x200F00C4u   /* 0 selects the GPIO function */
#define CDR_AMP_DIR_REG      0x201A0400u   /* GPIO6 direction, bit 1 */
#define CDR_AMP_DATA_REG     0x201A0008u   /* GPIO6 data reaching line 1 */
#define CDR_AMP_BIT          1

/* The prompt player. */
typedef struct {
    volatile int run;        /* 1 while the player runs; never cleared */
    int adec_chn;            /* decoder channel: 0 */
    cdr_ring64_t queue;      /* paths (256-byte buffers) waiting to play */
    int amp_on;              /* touched by the player thread only */
    pthread_t thread;
} cdr_prompt_player_t;

extern cdr_prompt_player_t g_prompt_player;

/* Start-up (media start): signal handler, pipeline, volume, microphone. */
int cdr_audio_init(void);
int cdr_AUDIO_AiAencAo(void);
void SAMPLE_AUDIO_HandleSig(int signo);

/* Voice prompts: code 0..15 with its argument (see the prompt table); any
 * thread; returns at once, the files play later in queue order. */
int cdr_audio_play_thread_init(void);
int cdr_audio_play_prompt(int code, int arg);
int cdr_audio_queue_file(const char *path);
void *_audio_play_file_pro(void *arg);

/* Codec controls. */
int Set_VolumeCtrl(int volume);
int Set_VolumeRecordingSensitivity(int sensitivity);
int Set_AI_MuteVolume(int on);
int Set_MuteVolume(int on);

/* Kept from the audio test program; nothing calls them. */
void cdr_audio_usage(void);
int cdr_audio_nop(void);

#endif
