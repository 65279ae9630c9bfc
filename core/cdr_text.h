/* Checks on text that came from outside (a client, the card) before it
 * goes into a file the recorder writes and others parse. */
#ifndef CDR_TEXT_H
#define CDR_TEXT_H

/* 1 when s is valid UTF-8 (shortest forms, no surrogates, up to U+10FFFF)
 * without a control character (C0, DEL or C1) or U+FFFE or U+FFFF (the
 * characters XML 1.0 leaves out besides those): text that every XML 1.0
 * parser takes back as it was; else 0 (also for a null s). */
int cdr_text_is_clean(const char *s);

#endif
