/* Shared utilities of the recorder: the one shell runner, the time strings
 * and the setting of the system clock. */
#ifndef CDR_UTIL_H
#define CDR_UTIL_H

#include <stddef.h>
#include <time.h>

/* Time string "%04d%02d%02d%02d%02d%02d": 14 digits plus terminator. */
#define CDR_TIME_STR_LEN 15

extern char g_pCdrStartDateTimeBuf[120];
extern time_t g_cdr_start_sec;

/* Runs a shell command through popen, echoes its output line by line and
 * returns the status pclose reports, or -1. */
int my_system(const char *cmd);
/* The same for an argument vector (argv[0] looked up on PATH, NULL-ended),
 * without a shell: for commands that carry names from outside. */
int my_system_argv(const char *const argv[]);
/* Runs an argument vector like my_system_argv, keeping the first size - 1
 * bytes of its output in out (terminated) instead of echoing it; the wait
 * status, or -1. */
int my_system_argv_output(const char *const argv[], char *out, size_t size);

void cdr_log_get_time(char *buf);
int cdr_set_start_time(void);
time_t cdr_time_str_to_sec(const char *str);
long cdr_time_diff_now(const char *str);
int update_system_time(const char *text, int len);
int update_system_time_now(const char *text, int len);

/* Unused by the system, kept with the utilities. */
void cdr_get_time_str(char *buf);
void cdr_print_date_time(void);

#endif
