#include "base/thread_role.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fm {
namespace {

thread_local bool t_drives_tasks = false;

// ioprio_set(2) has no libc wrapper; these are the kernel's values.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

constexpr int kUserNice = 0;
constexpr int kUtilityNice = 5;
constexpr int kBackgroundNice = 19;

}  // namespace

void apply_thread_priority(ThreadPriority priority) {
    // setpriority(PRIO_PROCESS, tid) changes only the calling thread on Linux.
    const auto tid = static_cast<id_t>(::gettid());
    switch (priority) {
        case ThreadPriority::User:
            (void)::setpriority(PRIO_PROCESS, tid, kUserNice);
            break;
        case ThreadPriority::Utility:
            (void)::setpriority(PRIO_PROCESS, tid, kUtilityNice);
            break;
        case ThreadPriority::Background:
            (void)::setpriority(PRIO_PROCESS, tid, kBackgroundNice);
            (void)::syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(tid),
                            kIoprioClassIdle << kIoprioClassShift);
            break;
    }
}

void mark_thread_drives_tasks(bool drives) {
    t_drives_tasks = drives;
}

bool thread_drives_tasks() {
    return t_drives_tasks;
}

}  // namespace fm
