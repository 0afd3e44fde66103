// What kind of thread the calling thread is, as far as other modules must
// know: the priority class it runs at, and whether it drives asynchronous
// tasks (a runtime worker) and so must never block on a reply.
//
// Both are per-thread settings made by the thread itself: the runtimes mark
// their worker threads when they start them, the store writer sets its class
// first thing. Any thread may ask about itself; no thread can ask about
// another.
#pragma once

namespace fm {

// The priority classes of the core's threads, as nice values (Linux keeps a
// nice value per thread). Background also lowers the thread's I/O class to
// idle.
enum class ThreadPriority { User, Utility, Background };

// Applies `priority` to the calling thread. Without privileges a thread may
// not lower its nice value again, so a refusal is ignored: the thread keeps
// the priority it inherited.
void apply_thread_priority(ThreadPriority priority);

// Marks (or unmarks) the calling thread as a driver of asynchronous tasks.
// Blocking-pool threads and threads started outside the runtimes stay
// unmarked: they may block.
void mark_thread_drives_tasks(bool drives);
bool thread_drives_tasks();

// The text of the error raised when a task-driving thread tries to block.
inline constexpr const char* kBlockingInRuntimeText =
    "Cannot block the current thread from within a runtime. This happens because a function "
    "attempted to block the current thread while the thread is being used to drive "
    "asynchronous tasks.";

}  // namespace fm
