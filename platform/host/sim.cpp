/* Test hooks of the simulated media platform: call journal and failure
 * injection. The media clock is in sim_clock.cpp. */
#include "platform/host/sim.h"
#include "boardsim/board_state.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>

// Keeps a table of failure codes by call name, filled once from MPP_INJECT and then changed
// in-process by sim_inject. sim_injected looks a call up and journals each hit. sim_journal
// formats a call's arguments into the board journal under source "mpp". The lock guards the table
// and the read-once flag together.
static std::mutex g_sim_lock;                 /* guards the injection table */
static std::map<std::string, HI_S32> g_sim_inject;
static bool g_sim_env_read = false;

void sim_thread_name(const char *what)
{
    char name[16];
    // snprintf cuts the name to 15 bytes plus the terminator, the kernel's limit for thread names.
    snprintf(name, sizeof(name), "sim_%s", what);
    pthread_setname_np(pthread_self(), name);
}

void sim_journal(const char *call, const char *fmt, ...)
{
    char args[512] = "";
    if (fmt != NULL) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(args, sizeof(args), fmt, ap);
        va_end(ap);
    }
    // The space goes in only when arguments were formatted, so a NULL fmt gives the bare call
    // name.
    board_journal("mpp", "%s%s%s", call, args[0] ? " " : "", args);
}

/* Parses MPP_INJECT once; called with g_sim_lock held. */
static void sim_read_env_locked(void)
{
    if (g_sim_env_read)
        return;
    g_sim_env_read = true;
    const char *env = getenv("MPP_INJECT");
    if (env == NULL)
        return;
    std::string all(env);
    size_t pos = 0;
    // Example: "A=0x10,,B" stores A as 16 (strtoul base 0 takes hex or decimal), skips the empty
    // item and skips "B", which has no '='.
    while (pos <= all.size()) {
        size_t comma = all.find(',', pos);
        std::string item = all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        size_t eq = item.find('=');
        if (eq != std::string::npos && eq > 0) {
            HI_S32 code = (HI_S32)strtoul(item.c_str() + eq + 1, NULL, 0);
            g_sim_inject[item.substr(0, eq)] = code;
        }
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
}

HI_S32 sim_injected(const char *call)
{
    std::lock_guard<std::mutex> lock(g_sim_lock);
    sim_read_env_locked();
    auto it = g_sim_inject.find(call);
    if (it == g_sim_inject.end())
        return 0;
    sim_journal("inject", "%s %#x", call, (unsigned)it->second);
    return it->second;
}

void sim_inject(const char *call, HI_S32 code)
{
    std::lock_guard<std::mutex> lock(g_sim_lock);
    // Reading the environment first keeps a later first read from overwriting this in-process
    // setting.
    sim_read_env_locked();
    if (code == 0)
        g_sim_inject.erase(call);
    else
        g_sim_inject[call] = code;
}
