/* tavguard: the launcher of the recorder. Starts /app/tavrec through the
 * shell, waits for it to end and starts it again, for ever. At the
 * recorder's 200th exit it restores the default configuration and reboots
 * the board (a recorder that keeps dying may be dying of its settings). */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#define TAVGUARD_RESTORE_EXITS 200

/* Status 10 is the recorder's normal exit; anything else is reported. */
static int tavguard_is_normal_exit(int status)
{
    return status != -1 && ((status >> 8) & 0xFF) == 10;
}

/* Runs a shell command; like the board's other callers, the launcher does
 * not act on the result of its housekeeping commands. */
static int tavguard_run(const char *cmd)
{
    return system(cmd);
}

static void tavguard_restore_and_reboot(void)
{
    tavguard_run("cp -rf /usr/cdr_syscfg.xml /home/");
    tavguard_run("cp -rf /usr/cdr_syscfg.xml /mnt/cfg/");
    tavguard_run("sync");
    sleep(1);
    tavguard_run("reboot");
}

int main(void)
{
    unsigned long exits = 0;
    /* Line by line, so a log on a file keeps every line up to a reboot. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    for (;;) {
        printf("============tavrec Start !=================\r\n");
        tavguard_run("killall -9 tavrec");
        int status = tavguard_run("/app/tavrec");
        printf("tavrec has exit ! the return value is %d\r\n", status);
        if (!tavguard_is_normal_exit(status))
            printf("Non-normal exit the  !\r\n");
        exits++;
        if (exits == TAVGUARD_RESTORE_EXITS)
            tavguard_restore_and_reboot();
        printf(" will restart !\r\n");
    }
    return 0;
}
