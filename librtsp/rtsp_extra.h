/* Routines of the RTSP server that its own flows do not use: reading the
 * server's settings from a text file, small getters and setters of the
 * channel records, texts (version, server name, NTP time, base64), random
 * numbers, the H.264 file streamer with its start-code search, socket
 * helpers and thread variants. They work on the records and locks of
 * rtspd.h like the server's own threads do. */
#ifndef RTSP_EXTRA_H
#define RTSP_EXTRA_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

/* ---- server core ---- */
/* Reads key=value lines (at most 127 characters each) of a settings file
 * into channel 0's record: "rtpsd_is_unicast" (0 or 1), "rtspd_serip" (host
 * field), "rtspd_port" (1..65535) and "rtspd_vist_file" (path). A line it
 * cannot use is reported and skipped. 0, or -1 when the file is missing or
 * the server has no records. */
int rtspd_read_cfg(const char *file);
/* "1.1.0.1" into buf (n bytes); buf. */
char *rtspd_get_version(char *buf, size_t n);
/* The channel's frame-rate fields: 3000 and 180 for 30 frames/s, 3600 and
 * 180 for 25 frames/s and any other rate. 0, or -1 for a channel without a
 * record. */
int rtspd_set_frame_rate(int chn, int fps);
/* Starts the channel's (idle) RTP thread. 0, or -1. */
int rtspd_start_rtp_thread(int chn);
/* The channel's media type and file-streaming flag; -1 without a record. */
int rtspd_get_media_type(int chn);
int rtspd_get_file_flag(int chn);
/* Closes the UDP RTP and RTCP sockets of every channel streaming from a
 * file (its file-streaming flag set). */
void rtspd_close_all(void);
/* Stops the server: refused (-1) once it or a media session has started,
 * since their threads run for the life of the process; 0 when there is
 * nothing to stop. */
int rtspd_stop(void);
/* Returns 0. */
int rtspd_nothing(void);

/* ---- requests ---- */
/* Media type of a file path: 0 for ".264" or ".H264", 1 for ".ps", 2 for a
 * path containing "h264stream", -1 for any other. */
int rtsp_media_type_of_path(const char *path);
/* The same, stored as the channel's media type; the type or -1. */
int rtsp_set_media_type(int chn, const char *path);
/* The system's host name into the host field of channel 0's record. 0, or
 * -1. */
int rtsp_get_host_name(void);
/* "qvrtspd" into buf (n bytes); buf. */
char *rtsp_get_server_name(char *buf, size_t n);
/* The NTP seconds of t (t + 2208988800 as a single-precision value,
 * "%.0f") into buf; buf. rtsp_get_ntp_time does it for the current time. */
char *rtsp_ntp_time_text(time_t t, char *buf, size_t n);
char *rtsp_get_ntp_time(char *buf, size_t n);
/* Base64 of RFC 4648 with "=" padding. b64_encode writes the text and its
 * NUL into dst (dstlen bytes): the text length, or -1 when it does not fit
 * or an argument is bad. b64_decode skips white space at both ends of src
 * and refuses a length that is not a multiple of 4, a text too long for
 * dst, a character outside the alphabet or set bits below the last byte
 * (a text other than the canonical one): the bytes written, or -1. */
int b64_encode(const uint8_t *src, int srclen, char *dst, int dstlen);
int b64_decode(const char *src, uint8_t *dst, int dstlen);
/* Sets the channel's session number to a random number from 1 on; the
 * number, or -1 for a channel without a record. */
int rtsp_random_session(int chn);
/* A second random 32-bit identifier of RFC 3550's kind. */
uint32_t rtsp_random32_second(int type);
/* hi in the upper 16 bits, lo in the lower. */
uint32_t rtsp_pack_words(uint16_t hi, uint16_t lo);

/* ---- RTP ---- */
/* Offset of the first start code (00 00 01, or 00 00 00 01 counted from
 * its first zero) in buf, its length in *code_len; -1 when there is none. */
int rtp_find_start_code(const uint8_t *buf, int len, int *code_len);
/* Streams the H.264 file named by channel 0's path to the channel, NAL
 * unit by NAL unit with time stamp 0, while the channel streams. A path
 * that leaves the working folder is refused. 0, or -1. */
int rtp_send_form_file(int chn);
/* Size of a file, -1 when it cannot be had. */
long rtp_file_size(const char *path);
/* Writes len bytes to a new or emptied file: 0, or -1. */
int rtp_file_write(const char *path, const void *data, int len);
/* Length of a text, 0 for none. */
int rtp_string_length(const char *s);
/* A random 32-bit number, never 0xFFFFFFFF; the generator is seeded with
 * the time first. */
uint32_t rtp_random_number(void);
/* The time of day in microseconds. */
int64_t rtp_time_us(void);
/* Writes all len bytes, again after interruptions: len, or -1. */
int rtsp_write_all(int fd, const void *buf, int len);
/* Writes the packet in the channel's packet buffer on its RTP video socket,
 * again while the socket is busy (a bounded number of times), then pauses
 * 3600 us. Caller holds the channel's write lock. The bytes written, or -1. */
int rtp_udp_write_until_sent(int chn, int len);
/* Receives at most nbytes into buff once the socket is readable, waiting
 * at most five times 200 ms: the count, 0 after the waits or at the peer's
 * end, -1 on error or a bad argument. */
int recv_tcp_pkg(int sock, void *buff, int nbytes, int flags);
/* Thread bodies: reads and drops what arrives on a channel's RTCP sockets
 * while it streams (argument: an rtcp_thread_arg_t it frees); an RTP
 * thread that does nothing. */
void *vd_rtcp_recv(void *arg);
void *vd_rtp_func(void *arg);
/* The channel's RTP socket pair with the idle RTP thread, or its RTCP
 * socket pair with the RTCP sender. 0, or -1. */
int rtp_start(int chn);
int rtcp_start(int chn);
/* Sends one frame (4-byte start code first) to the channel with its
 * transport's packetiser. 0, or the packetiser's result. */
int rtp_send_packet(int chn, const uint8_t *data, int len, uint32_t ts);

/* ---- media sessions ---- */
/* Sets the session's flag word to 1. 0, or -1 for a bad index. */
int cdr_rtsp_set_session_flag(int session);
/* The session's flag word, -1 for a bad index. */
int cdr_rtsp_get_session_flag(int session);

#endif
