// Compiled into every test binary.
//
// Asio 1.22 allocates awaitable frames and handler memory with aligned_alloc
// through its own operator new and recycling allocator, but g++ 12 frees some
// of those frames (co_spawned awaitables, as the awaitable operators make) and
// a runtime thread leaving io_context::run() frees its cached blocks with the
// global operator delete. glibc's free() accepts that memory, so only
// AddressSanitizer's pairing check objects; every other check stays on.
extern "C" const char* __asan_default_options() {
    return "alloc_dealloc_mismatch=0";
}
