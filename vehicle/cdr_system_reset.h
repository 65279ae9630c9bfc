/* The factory reset: the default configuration restored, the device
 * shut-down, and the reboot. */
#ifndef CDR_SYSTEM_RESET_H
#define CDR_SYSTEM_RESET_H

/* Returns 0 if the reboot command returns. */
int cdr_system_reset(void);

#endif
