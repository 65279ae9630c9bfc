/* The card's mount, made by the board's init for the board's programs,
 * which may not mount or unmount anything themselves: the stand-in mount
 * and umount tools and boardctl ask the init over a socket of the board's
 * network (an abstract Unix socket the init takes before any board program
 * runs), and the init binds the card's storage on /mnt/mmc or unmounts it,
 * reaching both without following a link. */
#ifndef BOARD_CARD_MOUNT_H
#define BOARD_CARD_MOUNT_H

#include <poll.h>

#include <vector>

/* What a program may ask. */
enum board_card_op {
    BOARD_CARD_OP_MOUNT = 'm',    /* bind the card's storage on BOARD_CARD_MOUNT; EBUSY while it is mounted */
    BOARD_CARD_OP_UMOUNT = 'u',   /* unmount BOARD_CARD_MOUNT (MNT_DETACH; MNT_FORCE unmounts as a plain one) */
    BOARD_CARD_OP_PULL = 'p',     /* unmount every mount of the card and end it: the card was pulled */
};

/* Asks the init of the caller's board: 0, or -1 with errno (the init's
 * failure, or ECONNREFUSED outside a board's network). A request the init
 * dropped unread (its client pushed out by others waiting) is sent again,
 * so other clients of the socket never make it fail. */
int board_card_request(board_card_op op, int umount_flags);

/* The init's side, never waiting on a client: the service (nullptr with
 * errno; it also takes hold of the card's storage, so it is called before
 * any board program runs; store may be nullptr), its poll() entries (the listening socket and
 * every client not answered yet), how long the init may sleep before a
 * silent client is due to be dropped (ms, -1 for as long as it likes), and
 * the handling of what poll() found. A client is answered when its request
 * has come, and dropped when it says nothing within a second; a client
 * beyond the BOARD_CARD_CLIENTS waiting takes the place of the oldest
 * (answered instead if its request has come by then). A client is never
 * dropped after its request was read. */
#define BOARD_CARD_CLIENTS 16
struct board_card_service;
/* Where the card's storage is renewed (the launcher's, given the storage's
 * folder): pull ends a pulled card's storage, so that no path still open on
 * it reaches its files; fresh puts a fresh card on the storage once the old
 * one was pulled (1; 0 when the card there is still good; -1 with errno). */
struct board_card_store {
    void (*pull)(int hold_fd);
    int (*fresh)(int hold_fd);
};
board_card_service *board_card_listen(const board_card_store *store);
void board_card_fill_poll(board_card_service *s, std::vector<struct pollfd> *fds);
int board_card_timeout_ms(const board_card_service *s);
void board_card_serve(board_card_service *s, const std::vector<struct pollfd> &fds);

#endif
