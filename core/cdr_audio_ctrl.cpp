/* The built-in codec's controls on /dev/acodec: speaker volume and mute,
 * microphone gain and mute. Each control opens its own descriptor, so they
 * may run on any thread (start-up, configuration apply, Bluetooth calls). */
#include "platform/acodec.h"
#include "core/cdr_audio.h"

#include "common/audio_comm.h"
#include "core/cdr_config.h"
#include "platform/board_dev.h"

#include <fcntl.h>
#include <stdio.h>


int Set_VolumeCtrl(int volume)
{
    g_cdr_systemconfig.volume = volume;
    int iVol = SAMPLE_COMM_AUDIO_OutputVolume(volume);
    int fd = dev_open(ACODEC_FILE, O_RDWR);
    if (fd < 0) {
        printf("%s: can't open Acodec,%s\n", "Set_VolumeCtrl", ACODEC_FILE);
        return -1;
    }
    if (dev_ioctl(fd, ACODEC_SET_OUTPUT_VOL, &iVol) != 0)
        printf("ioctl err!\n");
    dev_close(fd);
    /* The start-up codec set-up mutes the speaker for a volume of 0; a
     * volume raised later must be heard without a restart. */
    if (volume > 0)
        Set_MuteVolume(1);
    return 0;
}

int Set_VolumeRecordingSensitivity(int sensitivity)
{
    int fd = dev_open(ACODEC_FILE, O_RDWR);
    if (fd < 0) {
        printf("%s: can't open Acodec,%s\n", "Set_VolumeRecordingSensitivity", ACODEC_FILE);
        return -1;
    }
    g_cdr_systemconfig.volumeRecordingSensitivity = sensitivity;
    int gain = sensitivity * 5;   /* the same gain as the start-up set-up */
    if (dev_ioctl(fd, ACODEC_SET_GAIN_MICL, &gain) != 0)
        printf("%s %d ioctl err!\n", "Set_VolumeRecordingSensitivity", 2211);
    if (dev_ioctl(fd, ACODEC_SET_GAIN_MICR, &gain) != 0)
        printf("%s %d ioctl err!\n", "Set_VolumeRecordingSensitivity", 2216);
    int boost = 1;
    if (dev_ioctl(fd, ACODEC_ENABLE_BOOSTL, &boost) != 0)
        printf("%s %d ioctl err!\n", "Set_VolumeRecordingSensitivity", 2223);
    dev_close(fd);
    Set_AI_MuteVolume(sensitivity == 0 ? 0 : 1);
    return 0;
}

/* Sends the mute record {0, mute} on the left and right request. */
static int acodec_set_mute(const char *func, unsigned long left, unsigned long right, int on)
{
    int fd = dev_open(ACODEC_FILE, O_RDWR);
    if (fd < 0) {
        printf("%s: can't open Acodec,%s\n", func, ACODEC_FILE);
        return -1;
    }
    int mute[2] = {0, on == 0 ? 1 : 0};
    if (dev_ioctl(fd, left, mute) != 0)
        printf("ioctl err!\n");
    if (dev_ioctl(fd, right, mute) != 0)
        printf("ioctl err!\n");
    dev_close(fd);
    return 0;
}

int Set_AI_MuteVolume(int on)
{
    return acodec_set_mute("Set_AI_MuteVolume", ACODEC_SET_ADCL_MUTE, ACODEC_SET_ADCR_MUTE, on);
}

int Set_MuteVolume(int on)
{
    return acodec_set_mute("Set_MuteVolume", ACODEC_SET_DACL_MUTE, ACODEC_SET_DACR_MUTE, on);
}
