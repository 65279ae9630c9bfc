/* boardsim: the host board launcher's command line.
 *
 *   boardsim run [--board-dir DIR] [--card SIZE | --no-card] [--mac MAC]
 *                [--speed N] [--pace F] [--forward HOSTPORT:BOARDPORT]...
 *                [--usr-layer DIR] -- CMD [ARG...]
 *   boardsim exec --board-dir DIR -- CMD [ARG...]
 *
 * --pace F (0.1 to 1, at most three decimals) runs the media clock at F
 * times the speed: frames then come slower than the wall clock, as on a
 * busy machine.
 *
 * --usr-layer DIR lays a host folder of the operator's over the board's
 * /usr, read-only: a test's own fixtures (a default configuration, fonts)
 * in place of the board's, since board programs cannot mount anything.
 *
 * run starts a fresh board with CMD as its first process and exits with
 * CMD's status (BOARD_REBOOT_STATUS when the board rebooted); exec runs CMD
 * inside the running board of DIR. Neither passes on a descriptor above 2. */
#include "boardsim/board_enter.h"
#include "boardsim/board_state.h"
#include "boardsim/sandbox.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static void usage(FILE *out)
{
    fprintf(out,
            "usage: boardsim run [--board-dir DIR] [--card SIZE | --no-card] [--mac MAC] [--speed N]\n"
            "                    [--pace F] [--forward HOSTPORT:BOARDPORT]... [--usr-layer DIR] -- CMD [ARG...]\n"
            "       boardsim exec --board-dir DIR -- CMD [ARG...]\n"
            "run exits with CMD's status, or %d when the board ended through reboot.\n",
            BOARD_REBOOT_STATUS);
}

int sandbox_parse_pace(const std::string &text, int *permille, std::string *err)
{
    /* digits, an optional point and at most three decimals */
    int whole = 0, frac = 0, decimals = 0;
    size_t i = 0;
    bool digits = false;
    for (; i < text.size() && isdigit((unsigned char)text[i]) && i < 2; i++, digits = true)
        whole = whole * 10 + (text[i] - '0');
    if (i < text.size() && text[i] == '.') {
        for (i++; i < text.size() && isdigit((unsigned char)text[i]) && decimals < 3; i++, decimals++, digits = true)
            frac = frac * 10 + (text[i] - '0');
    }
    for (int d = decimals; d < 3; d++)
        frac *= 10;
    int v = whole * 1000 + frac;
    if (!digits || i != text.size() || v < 100 || v > 1000) {
        *err = "--pace must be a number from 0.1 to 1 with at most three decimals (got '" + text + "')";
        return -1;
    }
    *permille = v;
    return 0;
}

int sandbox_parse_size(const std::string &text, uint64_t *bytes, std::string *err)
{
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 10);
    uint64_t unit = 1;
    if (end && *end) {
        switch (toupper((unsigned char)*end)) {
        case 'K': unit = 1ull << 10; break;
        case 'M': unit = 1ull << 20; break;
        case 'G': unit = 1ull << 30; break;
        case 'T': unit = 1ull << 40; break;
        default: unit = 0; break;
        }
        end++;
        if (*end == 'i' || *end == 'B')
            end++;
        if (*end == 'B')
            end++;
    }
    if (text.empty() || !isdigit((unsigned char)text[0]) || errno || unit == 0 || (end && *end) ||
        v > (1ull << 40) / unit) {
        *err = "bad card size '" + text + "' (examples: 2G, 512M)";
        return -1;
    }
    uint64_t b = v * unit;
    if (b < (1ull << 20) || b > (1ull << 40)) {
        *err = "card size '" + text + "' out of range (1M to 1T)";
        return -1;
    }
    *bytes = b;
    return 0;
}

int sandbox_check_mac(const std::string &text, std::string *normalised, std::string *err)
{
    unsigned b[6];
    char tail;
    if (text.size() != 17 ||
        sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6) {
        *err = "bad MAC address '" + text + "' (form 02:11:22:33:44:55)";
        return -1;
    }
    for (size_t i = 0; i < text.size(); i++)
        if (i % 3 == 2 ? text[i] != ':' : !isxdigit((unsigned char)text[i])) {
            *err = "bad MAC address '" + text + "' (form 02:11:22:33:44:55)";
            return -1;
        }
    /* The recorder names its access point after the MAC's last digits, and
     * a board's MAC never ends in 00:00 or ff:ff. */
    if ((b[4] == 0 && b[5] == 0) || (b[4] == 0xff && b[5] == 0xff)) {
        *err = "MAC address '" + text + "' ends in 00:00 or ff:ff, which no board has";
        return -1;
    }
    if (b[0] & 1) {
        *err = "MAC address '" + text + "' is a multicast address, which no interface can have";
        return -1;
    }
    char out[32];
    snprintf(out, sizeof(out), "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    *normalised = out;
    return 0;
}

/* Options up to "--", then the command. */
static int parse_run(int argc, char **argv, board_options *o)
{
    std::string err;
    int i = 0;
    bool card_given = false;
    for (; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](const char *name) -> const char * {
            if (i + 1 >= argc) {
                fprintf(stderr, "boardsim: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--") {
            i++;
            break;
        } else if (a == "--board-dir") {
            const char *v = value("--board-dir");
            if (!v)
                return -1;
            o->board_dir = v;
        } else if (a == "--card") {
            const char *v = value("--card");
            if (!v)
                return -1;
            if (!o->card) {
                fprintf(stderr, "boardsim: --card and --no-card exclude each other\n");
                return -1;
            }
            if (sandbox_parse_size(v, &o->card_bytes, &err) != 0) {
                fprintf(stderr, "boardsim: %s\n", err.c_str());
                return -1;
            }
            card_given = true;
        } else if (a == "--no-card") {
            if (card_given) {
                fprintf(stderr, "boardsim: --card and --no-card exclude each other\n");
                return -1;
            }
            o->card = false;
        } else if (a == "--mac") {
            const char *v = value("--mac");
            if (!v)
                return -1;
            if (sandbox_check_mac(v, &o->mac, &err) != 0) {
                fprintf(stderr, "boardsim: %s\n", err.c_str());
                return -1;
            }
        } else if (a == "--speed") {
            const char *v = value("--speed");
            if (!v)
                return -1;
            if (strlen(v) != 1 || v[0] < '1' || v[0] > '4') {
                fprintf(stderr, "boardsim: --speed must be 1, 2, 3 or 4 (got '%s')\n", v);
                return -1;
            }
            o->speed = v[0] - '0';
        } else if (a == "--pace") {
            const char *v = value("--pace");
            if (!v)
                return -1;
            if (sandbox_parse_pace(v, &o->pace_permille, &err) != 0) {
                fprintf(stderr, "boardsim: %s\n", err.c_str());
                return -1;
            }
        } else if (a == "--forward") {
            const char *v = value("--forward");
            board_forward f;
            if (!v)
                return -1;
            if (sandbox_parse_forward(v, &f, &err) != 0) {
                fprintf(stderr, "boardsim: %s\n", err.c_str());
                return -1;
            }
            o->forwards.push_back(f);
        } else if (a == "--usr-layer") {
            const char *v = value("--usr-layer");
            if (!v)
                return -1;
            char *real = realpath(v, nullptr);
            struct stat st;
            if (!real || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
                fprintf(stderr, "boardsim: --usr-layer %s is not a folder\n", v);
                free(real);
                return -1;
            }
            o->usr_layer = real;
            free(real);
        } else {
            fprintf(stderr, "boardsim: unknown option '%s'\n", a.c_str());
            return -1;
        }
    }
    for (; i < argc; i++)
        o->cmd.emplace_back(argv[i]);
    if (o->cmd.empty()) {
        fprintf(stderr, "boardsim: no command given (after --)\n");
        return -1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    /* Nothing the operator's shell held open goes further. */
    board_close_others();
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    std::string verb = argv[1];
    if (verb == "--help" || verb == "-h") {
        usage(stdout);
        return 0;
    }
    if (verb == "run") {
        board_options o;
        if (parse_run(argc - 2, argv + 2, &o) != 0) {
            usage(stderr);
            return 2;
        }
        return sandbox_run(o);
    }
    if (verb == "exec") {
        std::string dir;
        int i = 2;
        if (i + 1 < argc && strcmp(argv[i], "--board-dir") == 0) {
            dir = argv[i + 1];
            i += 2;
        }
        if (dir.empty() || i >= argc || strcmp(argv[i], "--") != 0 || i + 1 >= argc) {
            usage(stderr);
            return 2;
        }
        std::vector<std::string> cmd(argv + i + 1, argv + argc);
        return sandbox_exec(dir, cmd);
    }
    fprintf(stderr, "boardsim: unknown command '%s'\n", verb.c_str());
    usage(stderr);
    return 2;
}
