/* Options of the checked builds, compiled into every program: boardsim
 * gives the board's programs a clean environment, so ASAN_OPTIONS and the
 * like never reach them. Every report stops the program with a failure;
 * LeakSanitizer runs at exit. */
#if !TAVREC_SANITIZE_THREAD
const char *__asan_default_options(void)
{
    return "detect_leaks=1:abort_on_error=0:exitcode=66:detect_stack_use_after_return=0:"
           "handle_segv=1:allow_user_segv_handler=1:strict_string_checks=0";
}

const char *__lsan_default_options(void)
{
    return "exitcode=66";
}

/* Mini-XML leaks the element it was building when it refuses a malformed
 * file; the loader gets no tree back to free. */
const char *__lsan_default_suppressions(void)
{
    return "leak:libmxml.so\n";
}
#else
const char *__tsan_default_options(void)
{
    return "halt_on_error=1:exitcode=66:second_deadlock_stack=1";
}
#endif

const char *__ubsan_default_options(void)
{
    return "print_stacktrace=1:halt_on_error=1";
}
