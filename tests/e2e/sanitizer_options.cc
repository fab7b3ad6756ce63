// The end-to-end test driver only starts programs and reads databases; the
// programs it runs are leak-checked on their own. LeakSanitizer's tracer has
// been seen to crash at the driver's exit once Firebird's embedded engine
// (outside this project) has run threads in it, so the driver itself is not
// leak-checked.
#ifdef __SANITIZE_ADDRESS__
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif
