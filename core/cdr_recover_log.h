/* The log of the recovery at a card's mount: a card can hold any number of
 * leftovers (copies set aside, side indexes, unfinished segments), so the
 * line said for each is said up to a budget per kind and period and the
 * rest counted (core/cdr_log_quiet.h); the counts are said when the pass
 * ends. Used by the record thread. */
#ifndef CDR_RECOVER_LOG_H
#define CDR_RECOVER_LOG_H

enum {
    CDR_RECOVER_LOG_REMOVED,    /* a leftover file removed */
    CDR_RECOVER_LOG_SEGMENT,    /* an unfinished segment finished or removed */
    CDR_RECOVER_LOG_KINDS
};

/* A line of the kind, said within its budget, else counted. */
void cdr_recover_log(int kind, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Says the counts so far (at the end of a recovery pass). */
void cdr_recover_log_flush(void);

#endif
