/*
 * Process-wide setup: ignore SIGPIPE, so broken pipes fail with EPIPE, and raise the open-file
 * soft limit to the hard limit.
 */
#include <signal.h>
#include <sys/resource.h>

#include "platform/process_limits.hpp"

namespace marovale::platform {

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

void raise_open_file_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace marovale::platform
