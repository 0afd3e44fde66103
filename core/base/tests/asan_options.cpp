// g++ 12 frees some of Asio 1.22's awaitable frames with the global unsized
// operator delete although Asio allocated them with aligned_alloc through the
// frame's own operator new (seen when an awaitable, not a function, is
// co_spawned, as asio::experimental::awaitable_operators do). glibc's free()
// accepts that memory, so only AddressSanitizer's pairing check objects; it is
// switched off for this binary so the race-with-a-timer tests can run.
extern "C" const char* __asan_default_options() {
    return "alloc_dealloc_mismatch=0";
}
