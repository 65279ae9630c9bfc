/* The card's mount, made by the board's init for the board's programs,
 * which may not mount or unmount anything themselves: the stand-in mount
 * and umount tools and boardctl ask the init over a socket of the board's
 * network (an abstract Unix socket the init takes before any board program
 * runs), and the init binds the card's storage on /mnt/mmc or unmounts it,
 * reaching both without following a link. */
#ifndef BOARD_CARD_MOUNT_H
#define BOARD_CARD_MOUNT_H

/* What a program may ask. */
enum board_card_op {
    BOARD_CARD_OP_MOUNT = 'm',    /* bind the card's storage on BOARD_CARD_MOUNT; EBUSY while it is mounted */
    BOARD_CARD_OP_UMOUNT = 'u',   /* unmount BOARD_CARD_MOUNT (MNT_DETACH; MNT_FORCE unmounts as a plain one) */
    BOARD_CARD_OP_PULL = 'p',     /* unmount every mount of the card: the card was pulled */
};

/* Asks the init of the caller's board: 0, or -1 with errno (the init's
 * failure, or ECONNREFUSED outside a board's network). */
int board_card_request(board_card_op op, int umount_flags);

/* The init's side: the listening socket (-1 with errno; it also takes
 * hold of the card's storage, so it is called before any board program
 * runs), and the handling
 * of what is waiting on it (called when it is readable; a client that says
 * nothing is dropped after a second). */
int board_card_listen(void);
void board_card_serve(int listen_fd);

#endif
