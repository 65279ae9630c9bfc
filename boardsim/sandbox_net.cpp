/* The board's network, set up by its init inside the board's own network
 * namespace: lo up, and wlan0 as one end of a veth pair (both ends stay in
 * the namespace) with the board's MAC and an address of its own. Nothing
 * here can reach the host's interfaces. */
#include "boardsim/sandbox.h"

#include <unistd.h>

/* The address the board's Wi-Fi interface has as an access point. */
#define BOARD_WLAN_ADDR "192.168.100.2/24"

static const char *ip_tool(void)
{
    static const char *const paths[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
    for (const char *p : paths)
        if (access(p, X_OK) == 0)
            return p;
    return nullptr;
}

int sandbox_setup_net(const board_options &o, std::string *err)
{
    const char *ip = ip_tool();
    if (!ip) {
        *err = "the ip tool (iproute2) is missing: run scripts/setup";
        return -1;
    }
    if (sandbox_spawn({ip, "link", "set", "lo", "up"}) != 0) {
        *err = "cannot bring lo up in the board's network";
        return -1;
    }
    if (sandbox_spawn({ip, "link", "add", "wlan0", "type", "veth", "peer", "name", "wlan0peer"}) == 0) {
        sandbox_spawn({ip, "link", "set", "wlan0peer", "up"});
    } else if (sandbox_spawn({ip, "link", "add", "wlan0", "type", "dummy"}) != 0) {
        *err = "cannot create wlan0 (neither veth nor dummy links are available)";
        return -1;
    }
    if (sandbox_spawn({ip, "link", "set", "wlan0", "address", o.mac}) != 0 ||
        sandbox_spawn({ip, "addr", "add", BOARD_WLAN_ADDR, "dev", "wlan0"}) != 0 ||
        sandbox_spawn({ip, "link", "set", "wlan0", "up"}) != 0) {
        *err = "cannot configure wlan0 with MAC " + o.mac;
        return -1;
    }
    return 0;
}
