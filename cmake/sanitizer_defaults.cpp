// Run-time defaults of AddressSanitizer for our programs that load libharbrin.so with dlopen.
//
// That library's thread-local storage is dynamic TLS: glibc allocates it on first use, through
// the sanitizer's malloc. g++ 12's sanitizer runtime then reads the block's bounds from a header
// it assumes glibc puts in front of it whenever the block starts 16 bytes into a page, which the
// first block of the allocator's smallest size class always does. There is no such header: it
// records nonsense bounds, and the leak check at exit crashes while scanning them ("Tracer caught
// signal 11"), so the program exits with 1 after doing its work correctly. Not tracking dynamic
// TLS avoids the guess; the leak check and every other check stay on.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options();

extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
