/* The one command runner of the recorder: every mount, copy, delete, zip,
 * register poke, Wi-Fi tool, date and reboot goes through my_system, or
 * through my_system_argv when a word of the command comes from outside
 * (names found on the card), so that no shell ever reads it;
 * my_system_argv_output keeps a command's output for its caller.
 *
 * A command runs as "/bin/sh -c CMD" (or as its argument vector) with its
 * standard output on a pipe that is echoed line by line, like popen. The child gets no descriptor of
 * the recorder above standard error: sockets, the UART and media handles
 * stay with the recorder whatever flags their owners opened them with. */
#include "core/cdr_util.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

/* Starts argv (found on PATH) with stdout on a new pipe; returns the
 * child's pid and the read end in *out_fd, or -1 with errno set. */
static pid_t my_system_spawn(const char *const argv[], int *out_fd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, NULL, (char *const *)argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        errno = rc;
        return -1;
    }
    *out_fd = fds[0];
    return pid;
}

/* Runs argv and returns its wait status, or -1; its output is echoed, or
 * kept in out (size bytes, terminated) when out is given. */
static int my_system_run(const char *const argv[], char *out = NULL, size_t size = 0)
{
    int fd = -1;
    pid_t pid = my_system_spawn(argv, &fd);
    if (pid < 0) {
        int err = errno;
        perror("popen");
        printf("popen error: %s/n", strerror(err));
        return -1;
    }

    FILE *fp = fdopen(fd, "r");
    if (fp != NULL) {
        char line[1024];
        size_t kept = 0;
        if (out != NULL && size > 0)
            out[0] = '\0';
        while (fgets(line, sizeof(line), fp) != NULL) {
            if (out == NULL) {
                printf("%s", line);
                continue;
            }
            size_t n = strlen(line);
            if (kept + 1 < size) {
                size_t room = size - 1 - kept;
                memcpy(out + kept, line, n < room ? n : room);
                kept += n < room ? n : room;
                out[kept] = '\0';
            }
        }
        fclose(fp);
    } else {
        close(fd);
    }

    int status = 0;
    pid_t w;
    do {
        w = waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (w < 0) {
        printf("close popen file pointer fp error!\n");
        return -1;
    }
    if (status != 0)
        printf("popen res is :%d\n", status);
    return status;
}

int my_system(const char *cmd)
{
    if (cmd == NULL) {
        printf("my_system cmd is NULL!\n");
        return -1;
    }
    const char *const argv[] = {"/bin/sh", "-c", cmd, NULL};
    return my_system_run(argv);
}

int my_system_argv(const char *const argv[])
{
    if (argv == NULL || argv[0] == NULL) {
        printf("my_system cmd is NULL!\n");
        return -1;
    }
    return my_system_run(argv);
}

int my_system_argv_output(const char *const argv[], char *out, size_t size)
{
    if (argv == NULL || argv[0] == NULL || out == NULL || size == 0) {
        printf("my_system cmd is NULL!\n");
        return -1;
    }
    out[0] = '\0';
    return my_system_run(argv, out, size);
}
