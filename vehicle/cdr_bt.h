/* The Bluetooth hands-free module: powered through GPIO8_0 (low = on),
 * operated by pulses on its multi-function button GPIO1_0 and volume lines
 * GPIO1_1/GPIO1_2, reporting an active call on GPIO6_5. Actions are posted
 * to a one-slot mailbox that the action thread carries out. */
#ifndef CDR_BT_H
#define CDR_BT_H

/* Mailbox action codes. */
enum {
    CDR_BT_ACT_ON = 1,
    CDR_BT_ACT_OFF = 2,
    CDR_BT_ACT_ANSWER = 4,
    CDR_BT_ACT_REJECT = 5,
    CDR_BT_ACT_HANGUP = 6,
    CDR_BT_ACT_VOL_UP = 7,
    CDR_BT_ACT_VOL_DOWN = 8,
};

/* Lines set up with the module off, the action thread started, Bluetooth
 * LED pattern 5. 0, or -1 when the thread cannot be started. */
int cdr_bt_init(void);
/* Bring-up: the module on and "$TEST,BT,OPEN" when the item bluetooth is 1. */
void cdr_bt_open_if_enabled(void);
/* Module power; on takes about 3.1 s (2 s, then a 1100-ms button press). */
void cdr_bt_power_on(void);
void cdr_bt_power_off(void);
/* One press of the multi-function button of the given length. */
void cdr_bt_mfb_pulse(int ms);
/* A 400-ms press of the button to answer a call, and one to end it, on the
 * caller's thread (outside the mailbox). */
void cdr_bt_answer_phone(void);
void cdr_bt_hold_up_phone(void);
/* Posts an action code; a code not yet taken is replaced. Returns 0. */
int cdr_bt_request(int code);
/* 1 while the call-state line reads high, else 0. */
int cdr_bt_call_active(void);
/* The configuration item bluetooth. */
int cdr_bt_config_enabled(void);
/* Ends the action thread after its current action. */
void cdr_bt_stop(void);

#endif
