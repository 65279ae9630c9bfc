/* Fuzz target: the configuration file loader and the phone app's set-item
 * command. The first byte chooses: even, the rest is the live file and the
 * start-up loader reads it; odd, the rest is a command payload applied to
 * the default file, which must still load afterwards. Runs inside a board
 * (it writes /home/cdr_syscfg.xml). */
#include "core/cdr_config.h"
#include "tests/fuzz/fuzz_input.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

static std::string g_default;

static void write_live(const char *data, size_t n)
{
    fuzz_write_file(CDR_SYSCFG_FILE, data, n);
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FILE *fp = fopen(CDR_SYSCFG_DEFAULT_FILE, "r");
    if (fp == NULL)
        abort();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0)
        g_default.append(buf, n);
    fclose(fp);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const char *rest = (const char *)data + 1;
    const size_t n = size - 1;
    if ((data[0] & 1) == 0) {
        write_live(rest, n);
        cdr_parse_syscfg();
        return 0;
    }
    write_live(g_default.data(), g_default.size());
    cdr_parse_syscfg();
    cdr_parse_cfg_payload(rest, (int)n);
    /* Whatever the command was, the saved file loads. */
    if (cdr_parse_syscfg() != 0)
        abort();
    return 0;
}
