#pragma once
// The desktop program's one event loop, on its main thread.

#include <chrono>
#include <functional>
#include <memory>

namespace marovale::platform {

class ChildProcess;

class EventLoop {
public:
    EventLoop();
    ~EventLoop();  // jobs posted after this are refused
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Hands jobs to the loop from any thread. Copyable.
    class Poster {
    public:
        // False once the loop is gone; the job then never runs.
        bool post(std::function<void()> job) const;

        struct State;  // shared by the loop and its posters

    private:
        friend class EventLoop;
        std::shared_ptr<State> state_;
    };
    Poster poster() const;

    // A timer or a watch; dropping it stops it (also from inside its own callback).
    class Source {
    public:
        Source() = default;
        Source(Source&& other) noexcept : id_(other.id_) { other.id_ = 0; }
        Source& operator=(Source&& other) noexcept;
        ~Source() { cancel(); }
        void cancel();

    private:
        friend class EventLoop;
        explicit Source(unsigned id) : id_(id) {}
        unsigned id_ = 0;
    };

    // Calls tick every period until the Source is dropped.
    [[nodiscard]] Source every(std::chrono::milliseconds period, std::function<void()> tick);
    // Calls ended once when the child process has ended. An empty Source where the system
    // cannot watch it: the caller's own timer then has to notice the end.
    [[nodiscard]] Source watch_exit(const ChildProcess& child, std::function<void()> ended);

    // Runs until quit().
    void run();
    void quit();
    bool quit_requested() const { return quit_requested_; }

    // Runs until done() holds or the limit has passed, also after quit(); answers done().
    // For driving the loop step by step, as tests do.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

private:
    std::shared_ptr<Poster::State> state_;
    void* loop_ = nullptr;
    bool quit_requested_ = false;
};

}  // namespace marovale::platform
