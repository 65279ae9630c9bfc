/* Checks on text from outside before the recorder writes it into its
 * files: the configuration file's values, the names in the phone app's
 * lists. No state. */
#include "core/cdr_text.h"

#include <stddef.h>

int cdr_text_is_clean(const char *text)
{
    if (text == NULL)
        return 0;
    const unsigned char *s = (const unsigned char *)text;
    while (*s != 0) {
        unsigned c = *s;
        if (c < 0x20 || c == 0x7F)
            return 0;
        if (c < 0x80) {
            s++;
            continue;
        }
        int n;
        unsigned cp;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return 0;
        }
        for (int i = 1; i <= n; i++) {
            if ((s[i] & 0xC0) != 0x80)
                return 0;
            cp = (cp << 6) | (s[i] & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp <= 0x9F) || cp == 0xFFFE || cp == 0xFFFF)
            return 0;
        s += n + 1;
    }
    return 1;
}
