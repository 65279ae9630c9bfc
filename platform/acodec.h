/* Requests of the built-in audio codec on /dev/acodec (Linux ioctl codes),
 * shared by the drivers that make them and the host's codec model. */
#ifndef ACODEC_H
#define ACODEC_H

#define ACODEC_SOFT_RESET_CTRL      0x4100u
#define ACODEC_SET_INPUT_VOL        0xC0044101u
#define ACODEC_SET_OUTPUT_VOL       0xC0044102u
#define ACODEC_SET_I2S1_FS          0xC0044105u
#define ACODEC_SET_MIXER_MIC        0xC0044106u
#define ACODEC_SET_GAIN_MICL        0xC0044109u
#define ACODEC_SET_GAIN_MICR        0xC004410Au
#define ACODEC_SET_DACL_MUTE        0xC008410Bu
#define ACODEC_SET_DACR_MUTE        0xC008410Cu
#define ACODEC_SET_ADCL_MUTE        0xC008410Du
#define ACODEC_SET_ADCR_MUTE        0xC008410Eu
#define ACODEC_ENABLE_BOOSTL        0xC004411Eu

#endif
