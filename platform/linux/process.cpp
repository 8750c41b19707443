/*
 * Starts and tracks child processes on Linux. start makes three close-on-exec pipes and spawns the
 * program with them as its standard input, output and error, in a new process group with an empty
 * signal mask and default handlers. It then closes the child's pipe ends and opens a pidfd for the
 * child. ChildProcess keeps the pid, that pidfd and the cached exit status: waiting, polling and
 * killing go through the pidfd when it opened and through the pid otherwise, and CPU time and
 * memory are read from /proc. PipeReader and PipeWriter each own one descriptor and can only be
 * moved; -1 marks none.
 */
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/linux/sys_error.hpp"
#include "platform/process.hpp"

// The environment in effect at spawn time is passed to each child unchanged.
extern char** environ;

namespace marovale::platform {
namespace {

// Called through syscall(): this C library's declarations of them lack C linkage in C++.
int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// A signal sent through a pidfd reaches exactly the process it was opened for, even if its pid
// number has been reused since.
int pidfd_kill(int pidfd, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// Resetting to -1 keeps a second close, or a later destructor, from closing a number that has been
// reused since.
void close_fd(std::intptr_t& handle) {
    if (handle != -1) {
        ::close(fd_of(handle));
        handle = -1;
    }
}

struct PipeFds {
    int read = -1;
    int write = -1;
};

// Both ends are close-on-exec, so they do not leak into programs started elsewhere. The dup2 that
// gives the child its copies clears the flag on those copies.
SysResult<PipeFds> make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno_error(errno);
    return PipeFds{fds[0], fds[1]};
}

// sigabbrev_np gives the name without its prefix, so 9 becomes "SIGKILL". A number with no name
// becomes, for example, "SIG99".
std::string name_of_signal(int number) {
    const char* abbrev = sigabbrev_np(number);
    if (abbrev == nullptr) return "SIG" + std::to_string(number);
    return std::string("SIG") + abbrev;
}

// With only WEXITED waited for, a code other than CLD_EXITED means killed or dumped, and si_status
// then holds the signal number. SIGKILL gives {signal, 9, "SIGKILL"}.
ExitStatus status_from(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) {
        return ExitStatus{ExitStatus::Kind::code, static_cast<std::uint32_t>(info.si_status), {}};
    }
    return ExitStatus{ExitStatus::Kind::signal, static_cast<std::uint32_t>(info.si_status),
                      name_of_signal(info.si_status)};
}

// An ifstream that fails to open need not set errno, so a zero errno is reported as ENOENT. On
// success the whole file comes back as one string.
SysResult<std::string> read_proc_file(int pid, const char* name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
    if (!file) return errno_error(errno != 0 ? errno : ENOENT);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The n-th whitespace-separated field of text (0-based).
std::optional<std::uint64_t> number_field(std::string_view text, std::size_t n) {
    // Only spaces and newlines separate fields. A field that is not all digits fails, and so does
    // a text with n or fewer fields. For example, n=1 in " R 42 7" gives 42.
    std::size_t pos = 0;
    for (std::size_t i = 0;; ++i) {
        pos = text.find_first_not_of(" \n", pos);
        if (pos == std::string_view::npos) return std::nullopt;
        std::size_t end = text.find_first_of(" \n", pos);
        if (end == std::string_view::npos) end = text.size();
        if (i == n) {
            std::uint64_t value = 0;
            auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + end, value);
            if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
            return value;
        }
        pos = end;
    }
}

}  // namespace

// The source is left holding -1, so its close or destructor does nothing.
PipeReader::PipeReader(PipeReader&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

// Retries reads that a signal interrupts. A result of 0 means end of stream, once every write end
// is closed, and a read may return fewer bytes than size.
SysResult<std::size_t> PipeReader::read_some(char* buffer, std::size_t size) {
    if (handle_ == -1) return errno_error(EBADF);
    for (;;) {
        ssize_t n = ::read(fd_of(handle_), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return errno_error(errno);
    }
}

void PipeReader::close() { close_fd(handle_); }

PipeWriter::PipeWriter(PipeWriter&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

SysStatus PipeWriter::write_all(std::string_view bytes) {
    if (handle_ == -1) return errno_error(EBADF);
    // A reader that has gone away raises SIGPIPE, which would end this whole program: keep it
    // blocked on this thread while writing and take away the one the write raised.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // If SIGPIPE was already pending, it was not raised here, and consuming it would swallow
    // someone else's signal. Signals of one kind do not queue, so leaving it pending changes
    // nothing.
    sigset_t pending;
    sigpending(&pending);
    const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t old_mask;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);

    int error = 0;
    // Loops because write may take only part of the bytes, for example when the pipe buffer fills.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_of(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (error == EPIPE && !already_pending) {
        timespec no_wait{};
        // A zero timeout only takes the SIGPIPE that is already pending, without waiting, so
        // restoring the mask below does not deliver it.
        sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (error != 0) return errno_error(error);
    return Done{};
}

void PipeWriter::close() { close_fd(handle_); }

// Each failure closes the pipes made before it. After a successful spawn the parent keeps only the
// write end of stdin and the read ends of stdout and stderr.
SysResult<StartedChild> ChildProcess::start(const std::filesystem::path& program,
                                            const std::vector<std::string>& args,
                                            const std::filesystem::path& working_dir) {
    auto in = make_pipe();
    if (!in) return SysError{in.error()};
    auto out = make_pipe();
    if (!out) {
        ::close(in->read), ::close(in->write);
        return SysError{out.error()};
    }
    auto err = make_pipe();
    if (!err) {
        ::close(in->read), ::close(in->write), ::close(out->read), ::close(out->write);
        return SysError{err.error()};
    }
    // Used only when the spawn itself fails; after success only the child's ends are closed.
    auto close_all = [&] {
        for (int fd : {in->read, in->write, out->read, out->write, err->read, err->write}) ::close(fd);
    };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe ends become descriptors 0, 1 and 2.
    posix_spawn_file_actions_adddup2(&actions, in->read, 0);
    posix_spawn_file_actions_adddup2(&actions, out->write, 1);
    posix_spawn_file_actions_adddup2(&actions, err->write, 2);
    // Nothing else of this program leaks into the child, whatever its close-on-exec flags.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The change of directory happens in the child before exec, and posix_spawn reports a failure
    // of it through its return code.
    posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child gets an empty mask and default dispositions for these signals. An ignored SIGPIPE
    // (see ignore_broken_pipes) would otherwise survive exec.
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Process group 0 makes the child the leader of a new group, so signals sent to this program's
    // group, such as one from Ctrl+C, do not reach it.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);

    // argv[0] is the program path itself. posix_spawn wants mutable char pointers, so the
    // arguments are copied, and the copies stay alive until it returns.
    std::string program_text = program.string();
    std::vector<char*> argv;
    argv.push_back(program_text.data());
    std::vector<std::string> arg_copies(args);
    for (auto& a : arg_copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns an errno value rather than setting errno.
    if (rc != 0) {
        close_all();
        return errno_error(rc);
    }
    ::close(in->read);
    ::close(out->write);
    ::close(err->write);

    // Nobody else reaps this child, so the pid still names it here.
    int pidfd = pidfd_open(pid);
    // If pidfd_open failed, the handle is -1, and the other methods fall back to the pid.
    return StartedChild{ChildProcess(pid, pidfd), PipeWriter(in->write), PipeReader(out->read),
                        PipeReader(err->read)};
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(other.id_), exit_handle_(other.exit_handle_), status_(std::move(other.status_)) {
    other.id_ = -1;
    other.exit_handle_ = -1;
}

// Only the pidfd held here is closed; the process it named is not waited for or signalled.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        close_fd(exit_handle_);
        id_ = other.id_;
        exit_handle_ = other.exit_handle_;
        status_ = std::move(other.status_);
        other.id_ = -1;
        other.exit_handle_ = -1;
    }
    return *this;
}

// Closes the pidfd only; the child is neither killed nor waited for.
ChildProcess::~ChildProcess() { close_fd(exit_handle_); }

// The cached status answers repeated calls once the child has been reaped and its pid is gone. A
// moved-from object (id -1) gives ECHILD.
SysResult<std::optional<ExitStatus>> ChildProcess::reap(bool block) {
    if (status_) return status_;
    if (id_ == -1) return errno_error(ECHILD);
    for (;;) {
        // Zeroed first because with WNOHANG and no child exited yet, waitid returns 0, and si_pid
        // 0 is what tells that case apart.
        siginfo_t info{};
        const int options = WEXITED | (block ? 0 : WNOHANG);
        int rc = exit_handle_ != -1 ? waitid(P_PIDFD, static_cast<id_t>(exit_handle_), &info, options)
                                    : waitid(P_PID, static_cast<id_t>(id_), &info, options);
        if (rc != 0) {
            if (errno == EINTR) continue;
            return errno_error(errno);
        }
        // Still running: an empty optional, which only a non-blocking call returns.
        if (info.si_pid == 0) return std::optional<ExitStatus>{};
        status_ = status_from(info);
        return status_;
    }
}

SysResult<std::optional<ExitStatus>> ChildProcess::try_wait() { return reap(false); }

SysResult<ExitStatus> ChildProcess::wait() {
    auto status = reap(true);
    if (!status) return SysError{status.error()};
    // A blocking reap that succeeds always holds a status, so the double dereference has a value.
    return **status;
}

SysStatus ChildProcess::kill() {
    if (status_) return Done{};  // already reaped: the pid may name someone else by now
    // SIGKILL cannot be caught, so the child ends without running any handlers.
    int rc = exit_handle_ != -1 ? pidfd_kill(fd_of(exit_handle_), SIGKILL)
                                : ::kill(id_, SIGKILL);
    if (rc != 0) return errno_error(errno);
    return Done{};
}

// Adds user and system time from /proc/<pid>/stat, which are counted in clock ticks. With 100
// ticks per second, per_tick is 10,000,000 ns, and 250 user plus 50 system ticks give 3 s.
SysResult<std::chrono::nanoseconds> ChildProcess::cpu_time() const {
    auto text = read_proc_file(id_, "stat");
    if (!text) return SysError{text.error()};
    // The command name in brackets may hold blanks and brackets itself: count from the last ')'.
    std::string_view rest(text.value());
    std::size_t close = rest.rfind(')');
    if (close == std::string_view::npos) return errno_error(EINVAL);
    // The text after ')' starts with the state, which is field 3 of the file, so utime (field 14)
    // is index 11 and stime (field 15) is index 12 here.
    rest.remove_prefix(close + 1);
    // After the name: state is field 0, utime field 11, stime field 12.
    auto user = number_field(rest, 11);
    auto kernel = number_field(rest, 12);
    if (!user || !kernel) return errno_error(EINVAL);
    const long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return errno_error(EINVAL);
    const std::uint64_t total = *user + *kernel;
    const auto per_tick = std::chrono::nanoseconds(std::chrono::seconds(1)) / ticks;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(total) * per_tick);
}

// In /proc/<pid>/statm, field 1 is the resident size in pages. For example, 2500 pages of 4096
// bytes give 10,240,000 bytes.
SysResult<std::uint64_t> ChildProcess::resident_bytes() const {
    auto text = read_proc_file(id_, "statm");
    if (!text) return SysError{text.error()};
    auto pages = number_field(text.value(), 1);
    if (!pages) return errno_error(EINVAL);
    return *pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// The affinity mask counts the processors this process may run on, which can be fewer than are
// online. When the call fails, for instance when the system has more processors than cpu_set_t
// holds, the online count is used, then 1.
unsigned processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

SysResult<std::filesystem::path> executable_dir() {
    std::error_code error;
    // The link names the running binary by its absolute path, so its parent is the directory it
    // sits in.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // This error text does not carry the "(os error N)" suffix that errno_error adds.
    if (error) return SysError{error.message()};
    std::filesystem::path dir = self.parent_path();
    if (dir.empty()) return errno_error(ENOENT);
    return dir;
}

}  // namespace marovale::platform
