// A phone-app session from the command line, for scripts that drive a
// running recorder (run inside its board): logs in, then sends each step
// in turn and waits for what it brings.
//
//   app_session NAME PASSWORD STEP...
//   STEP: CMD or CMD=PAYLOAD (CmdID in decimal)
//
// Command 7 (photo) has no reply: the step waits for the photo's
// notification 7. Command 6 (clip) waits for the clip's notification 6 or
// the refusal, which carries the same CmdID. Every other step waits for
// its reply. Each answer is printed as "CMD TEXT"; exit status 1 when the
// login fails or a step gets no answer in time.
#include "tests/net/app_client.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {

const int kWaitMs = 60000;   // generous: the recorder may run instrumented

bool RunStep(AppClient &c, const std::string &step)
{
    size_t eq = step.find('=');
    int cmd = atoi(step.substr(0, eq).c_str());
    std::string payload = eq == std::string::npos ? "" : step.substr(eq + 1);
    std::string text;
    if (cmd == 6 || cmd == 7) {
        // The answer is a notification of the same CmdID (for 6 also the
        // refusal "PARAMERROR").
        if (!c.SendRaw(ac_frame((uint8_t)cmd, payload, c.token, c.seq++)) || !c.WaitNote((uint8_t)cmd, &text, kWaitMs))
            return false;
    } else {
        AppReply r;
        if (!c.Call((uint8_t)cmd, payload, &r, kWaitMs))
            return false;
        text = r.payload;
    }
    printf("%d %s\n", cmd, text.c_str());
    fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s NAME PASSWORD [CMD[=PAYLOAD]]...\n", argv[0]);
        return 2;
    }
    AppClient c;
    AppReply r;
    if (!c.Connect() || !c.Login(argv[1], argv[2], &r)) {
        fprintf(stderr, "app_session: no login\n");
        return 1;
    }
    for (int i = 3; i < argc; i++) {
        if (!RunStep(c, argv[i])) {
            fprintf(stderr, "app_session: no answer to %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
