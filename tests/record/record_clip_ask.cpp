/* Asks the running recorder, as the phone app does (command 6), for a clip
 * of SECONDS from TIME (YYYYmmddHHMMSS) and prints the clip's name once
 * the notification comes; a recording the index does not hold gets no
 * clip. Run inside the board by the shell tests: exit 0 with the name, or
 * 1 with what went wrong. */
#include "core/cdr_config.h"
#include "tests/net/app_client.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s TIME SECONDS\n", argv[0]);
        return 2;
    }
    if (cdr_load_syscfg() != 0) {
        fprintf(stderr, "no settings to log in with\n");
        return 1;
    }
    AppClient c;
    bool in = false;
    for (int i = 0; i < 600 && !in; i++) {   /* the server may still be starting */
        c.Close();
        in = c.Connect() && c.Login(g_cdr_systemconfig.name, g_cdr_systemconfig.password);
        if (!in)
            usleep(100000);
    }
    if (!in) {
        fprintf(stderr, "cannot log in to the phone-app server\n");
        return 1;
    }
    std::string payload = std::string(argv[1]) + "_" + argv[2];
    if (!c.SendRaw(ac_frame(6, payload, c.token, 2))) {
        fprintf(stderr, "cannot send the clip request\n");
        return 1;
    }
    AppReply r;
    for (;;) {
        if (!c.Next(&r, 120000)) {
            fprintf(stderr, "no clip for %s\n", payload.c_str());
            return 1;
        }
        if (r.cmd == 6)
            break;
    }
    if (r.payload == "PARAMERROR") {
        fprintf(stderr, "clip request %s refused\n", payload.c_str());
        return 1;
    }
    printf("%s\n", r.payload.c_str());
    return 0;
}
