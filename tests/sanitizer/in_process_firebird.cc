// Test programs that run Firebird's embedded engine in their own process
// (through the driver manager and the project's driver) are not leak-checked
// themselves. LeakSanitizer's tracer crashes ("Tracer caught signal 11") at
// the exit of such processes on some machines: the engine, which lies
// outside this project, is a dynamically loaded library whose threads use
// dynamic TLS, which this sanitizer runtime fails to walk. The programs these
// tests start, the agent among them, stay leak-checked.
#ifdef __SANITIZE_ADDRESS__
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif
