// Asio 1.22 allocates handler memory with aligned_alloc through its
// recycling allocator, and a runtime thread that leaves io_context::run()
// frees the blocks it still caches with the global operator delete. glibc's
// free() accepts that memory, so only AddressSanitizer's pairing check
// objects; it is switched off for this binary, every other check stays on.
extern "C" const char* __asan_default_options() {
    return "alloc_dealloc_mismatch=0";
}
