// The event log on a day's file read back from the card: the input (after
// its first byte) is written as today's file, then one event is added; the
// first byte chooses the type (not "Stop CDR", after which nothing is
// logged) and whether the event carries a name and value. A file that is
// kept must load again with its log element. Needs the board's card.
#include "core/cdr_log.h"
#include "core/cdr_util.h"
#include "tests/fuzz/fuzz_card.h"

#include <mxml.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

static void check(bool ok)
{
    if (!ok)
        abort();
}

static std::string today_path(void)
{
    char now[CDR_TIME_STR_LEN];
    cdr_log_get_time(now);
    return std::string(CDR_LOG_DIR "/cdr_log") + std::string(now, 8) + ".xml";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    if (fuzz_card_files() != 0) {
        fprintf(stderr, "fuzz_event_log: the board has no card\n");
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string path = today_path();
    fuzz_write_file(path.c_str(), data + 1, size - 1);
    unsigned type = CDR_LOG_PHOTO + data[0] % CDR_LOG_START;
    bool with_value = (data[0] & 0x80) != 0;
    int rc = cdr_add_log(type, with_value ? "photoName" : NULL, with_value ? "20260201100000.jpg" : NULL);
    if (rc != 0 || path != today_path())
        return 0;
    FILE *fp = fopen(path.c_str(), "r");
    check(fp != NULL);
    mxml_node_t *doc = mxmlLoadFile(NULL, fp, MXML_OPAQUE_CALLBACK);
    fclose(fp);
    check(doc != NULL && mxmlFindElement(doc, doc, "log", NULL, NULL, MXML_DESCEND) != NULL);
    mxmlDelete(doc);
    return 0;
}
