/* Fixed places of the host board, shared by boardsim, the stand-in tools and
 * boardctl. Board paths are as seen inside a board. */
#ifndef BOARD_PATHS_H
#define BOARD_PATHS_H

/* The stand-in board tools; first on the board's PATH. */
#define BOARD_TOOLS_DIR   "/usr/libexec/board"
#define BOARD_PATH        BOARD_TOOLS_DIR ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

/* The card: its storage (the card's file system, or a size-limited tmpfs)
 * in a folder only the init may enter, so that the card is reachable on
 * its mount point alone; the mount point the recorder uses, and the device
 * nodes that exist while a card is inserted. */
#define BOARD_CARD_HOLD   "/run/.card"
#define BOARD_CARD_STORE  BOARD_CARD_HOLD "/store"
#define BOARD_CARD_MOUNT  "/mnt/mmc"
#define BOARD_CARD_DISK   "/dev/mmcblk0"
#define BOARD_CARD_PART   "/dev/mmcblk0p1"

/* UART2: the pty slave the recorder opens, and where the board's init
 * relays its master: a Unix socket for one test peer, and a log of what the
 * board wrote while no peer was connected. */
#define BOARD_UART_DEV    "/dev/ttyAMA2"
#define BOARD_UART_SOCK   "uart2.sock"      /* in the run directory */
#define BOARD_UART_LOG    "uart2.log"

/* In the board directory on the host side, beside .owner and out of the
 * board's reach (its programs see run/, not the directory): the init's pid
 * (host view), written once the board is up, removed when it ends. Host
 * tools find the running board by it. */
#define BOARD_INIT_PID    "init.pid"

/* The size of the board's /tmp (memory of the host, as the device's is). */
#define BOARD_TMP_SIZE    "256m"

/* The sizes of the board's flash partitions, /home and /mnt/cfg. */
#define BOARD_HOME_BYTES  (64ull << 20)
#define BOARD_CFG_BYTES   (16ull << 20)

/* The size of /run/board, the board directory's run (journal, speaker
 * capture, counters, and what board programs put there). */
#define BOARD_RUN_BYTES   (128ull << 20)

#endif
