/* PC discovery on UDP port 12330: a datagram "ORBC" with 0xFF at byte 4 is
 * answered with the recorder's IPv4 address and wlan0 MAC address in a
 * phone-app frame. */
#ifndef CDR_PC_DISCOVERY_H
#define CDR_PC_DISCOVERY_H

#define PC_DISCOVERY_PORT 12330

/* Opens the socket and starts the discovery thread (detached, also when
 * the socket could not be opened). Called once by main. */
void PCCmdUdpStart(void);
/* 0, or -1 when a step fails. */
int PCCmdUdpSockInit(int port);

#endif
