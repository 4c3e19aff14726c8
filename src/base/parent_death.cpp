/*
 * Makes the request before checking the parent, so a death in between is noticed.
 */
#include "base/parent_death.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

bool end_with_parent(pid_t parent) noexcept {
    return ::prctl(PR_SET_PDEATHSIG, SIGTERM) == 0 && ::getppid() == parent;
}
