#pragma once
// Child processes of the desktop programs: start with piped standard streams, watch, stop,
// and read what they cost.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys_result.hpp"

namespace marovale::platform {

// How a process ended: an exit code, or (where the system has them) a signal.
struct ExitStatus {
    enum class Kind { code, signal };
    Kind kind = Kind::code;
    std::uint32_t value = 0;  // the exit code, or the signal number
    std::string signal_name;  // such as "SIGKILL"; empty for an exit code
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// The reading end of a pipe. Move-only; closed on destruction.
class PipeReader {
public:
    PipeReader() = default;
    explicit PipeReader(std::intptr_t handle) : handle_(handle) {}
    PipeReader(PipeReader&& other) noexcept;
    PipeReader& operator=(PipeReader&& other) noexcept;
    ~PipeReader() { close(); }

    // Blocks until bytes arrive; 0 means the other end is closed and everything was read.
    SysResult<std::size_t> read_some(char* buffer, std::size_t size);
    void close();

private:
    std::intptr_t handle_ = -1;
};

// The writing end of a pipe. Move-only; closed on destruction.
class PipeWriter {
public:
    PipeWriter() = default;
    explicit PipeWriter(std::intptr_t handle) : handle_(handle) {}
    PipeWriter(PipeWriter&& other) noexcept;
    PipeWriter& operator=(PipeWriter&& other) noexcept;
    ~PipeWriter() { close(); }

    // Writes every byte or fails; a reader that has gone away is a failure, never a crash.
    SysStatus write_all(std::string_view bytes);
    void close();
    bool is_open() const { return handle_ != -1; }

private:
    std::intptr_t handle_ = -1;
};

struct StartedChild;

// A started child process. Dropping it neither stops nor waits for the process.
class ChildProcess {
public:
    // Starts program with args (program itself not among them) in working_dir, with this
    // process's environment and standard input, output and error on three new pipes. The
    // child leads a process group of its own, so a terminal's Ctrl+C meant for this program
    // does not reach it.
    static SysResult<StartedChild> start(const std::filesystem::path& program,
                                         const std::vector<std::string>& args,
                                         const std::filesystem::path& working_dir);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();

    int id() const { return id_; }

    // Does not wait: none while the process runs, its status once it has ended.
    SysResult<std::optional<ExitStatus>> try_wait();
    // Blocks until the process has ended.
    SysResult<ExitStatus> wait();
    SysStatus kill();

    // User plus kernel time of all its threads so far.
    SysResult<std::chrono::nanoseconds> cpu_time() const;
    // Bytes of the process held in physical memory.
    SysResult<std::uint64_t> resident_bytes() const;

    // A system handle that becomes ready when the process ends; -1 where there is none.
    // Only the event loop's exit watch uses it.
    std::intptr_t exit_handle() const { return exit_handle_; }

private:
    ChildProcess(int id, std::intptr_t exit_handle) : id_(id), exit_handle_(exit_handle) {}
    SysResult<std::optional<ExitStatus>> reap(bool block);

    int id_ = -1;
    std::intptr_t exit_handle_ = -1;
    std::optional<ExitStatus> status_;
};

struct StartedChild {
    ChildProcess process;
    PipeWriter input;
    PipeReader output;
    PipeReader errors;
};

// Logical processors this process may run on; at least 1.
unsigned processor_count();

// The folder holding this program's own executable file.
SysResult<std::filesystem::path> executable_dir();

}  // namespace marovale::platform
