/* Running a helper program (ip, cp, rm) from boardsim: an argument vector,
 * never a shell, so no path or name can change what is run. */
#include "boardsim/sandbox.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int sandbox_spawn(const std::vector<std::string> &argv, int cwd_fd)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (cwd_fd >= 0 && fchdir(cwd_fd) != 0)
            _exit(126);
        execv(args[0], args.data());
        fprintf(stderr, "boardsim: cannot run %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
