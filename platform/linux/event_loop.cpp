/*
 * Runs a loop on the default GLib main context and adds callbacks to it. Repeating timers and exit
 * watches on a pidfd come back as Source handles that can be cancelled, and Posters queue jobs as
 * idle callbacks from any thread. The loop and all its Posters share one State: the destructor
 * closes it under the mutex, so later posts are refused and jobs already queued skip their work.
 * Each std::function travels to GLib inside a heap Job or Callback, and GLib frees it through the
 * destroy notifier when its source goes away. run_until pumps single iterations until a predicate
 * holds or a timer runs out.
 */
#include <glib-unix.h>
#include <glib.h>

#include <mutex>

#include "platform/event_loop.hpp"
#include "platform/process.hpp"

namespace marovale::platform {

// Shared through shared_ptr by the loop, every Poster and every queued Job, so it outlives
// whichever of them goes last; open only ever goes from true to false.
struct EventLoop::Poster::State {
    std::mutex mutex;
    bool open = true;
};

namespace {

// Keeping the State pointer lets a job dispatched after the loop object is gone still check the
// flag without touching freed memory.
struct Job {
    std::shared_ptr<EventLoop::Poster::State> state;
    std::function<void()> work;
};

// Returning G_SOURCE_REMOVE makes each job run at most once, after which GLib calls free_job on
// the same pointer.
gboolean run_job(gpointer data) {
    auto* job = static_cast<Job*>(data);
    // The loop thread is the only one that closes the state, so no lock is needed here.
    if (job->state->open) job->work();
    return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<Job*>(data); }

struct Callback {
    std::function<void()> work;
};

// G_SOURCE_CONTINUE keeps the timer armed, so the Callback lives until the source is destroyed and
// free_callback deletes it.
gboolean run_repeating(gpointer data) {
    static_cast<Callback*>(data)->work();
    return G_SOURCE_CONTINUE;
}

// An fd watch fires once: after the first readiness the source removes itself and its Callback is
// freed.
gboolean run_once(gint, GIOCondition, gpointer data) {
    static_cast<Callback*>(data)->work();
    return G_SOURCE_REMOVE;
}

void free_callback(gpointer data) { delete static_cast<Callback*>(data); }

}  // namespace

EventLoop::EventLoop()
    : state_(std::make_shared<Poster::State>()), loop_(g_main_loop_new(nullptr, FALSE)) {}

// Closing under the mutex means a post running at the same time either finished queuing before
// this point, and its job will skip its work, or it sees the flag down and returns false.
EventLoop::~EventLoop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->open = false;
    }
    g_main_loop_unref(static_cast<GMainLoop*>(loop_));
}

// A default-constructed Poster has no state and refuses everything. A true result means only that
// the job was queued on the default context, not that it will run.
bool EventLoop::Poster::post(std::function<void()> job) const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (!state_->open) return false;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job{state_, std::move(job)}, free_job);
    return true;
}

// The copy shares the loop's state, so it can be handed to other threads and still refuses jobs
// after the loop is destroyed.
EventLoop::Poster EventLoop::poster() const {
    Poster poster;
    poster.state_ = state_;
    return poster;
}

// The watch held here is cancelled first, so it is not left running with no handle. The id 0 marks
// an empty Source, and GLib never hands out 0.
EventLoop::Source& EventLoop::Source::operator=(Source&& other) noexcept {
    if (this != &other) {
        cancel();
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void EventLoop::Source::cancel() {
    if (id_ != 0) {
        // A watch that has fired is gone already. GLib keeps the callback alive until a
        // running dispatch of it has returned, so a callback may drop its own Source.
        if (GSource* source = g_main_context_find_source_by_id(nullptr, id_)) {
            g_source_destroy(source);
        }
        id_ = 0;
    }
}

// The first tick comes one period after this call, not at once. The period is cast to guint
// milliseconds.
EventLoop::Source EventLoop::every(std::chrono::milliseconds period, std::function<void()> tick) {
    unsigned id = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(period.count()),
                                     run_repeating, new Callback{std::move(tick)}, free_callback);
    return Source(id);
}

// A child with no pidfd (exit_handle -1) gets an empty Source, so ended is never called for it.
EventLoop::Source EventLoop::watch_exit(const ChildProcess& child, std::function<void()> ended) {
    if (child.exit_handle() == -1) return Source();
    // A pidfd turns readable when its process ends.
    unsigned id = g_unix_fd_add_full(G_PRIORITY_DEFAULT, static_cast<gint>(child.exit_handle()),
                                     G_IO_IN, run_once, new Callback{std::move(ended)},
                                     free_callback);
    return Source(id);
}

// Running resets the loop's stop flag, so a quit made before run would otherwise be lost; the flag
// makes run return at once instead.
void EventLoop::run() {
    if (quit_requested_) return;
    g_main_loop_run(static_cast<GMainLoop*>(loop_));
}

// The flag is never cleared, so every later run call returns at once.
void EventLoop::quit() {
    quit_requested_ = true;
    g_main_loop_quit(static_cast<GMainLoop*>(loop_));
}

// Checks done before the first iteration, so a predicate that already holds returns without
// blocking. Each iteration blocks until some source dispatches, and the timer bounds the wait at
// limit. For example, with a 500 ms limit and a job that makes done true at 100 ms, the result is
// true and the timer is removed. The result is done's last value, which is false on timeout.
bool EventLoop::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    bool timed_out = false;
    unsigned timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    bool result = done();
    while (!result && !timed_out) {
        g_main_context_iteration(nullptr, TRUE);
        result = done();
    }
    // timed_out lives on this stack frame, so a timer still pending must go before returning. A
    // timer that fired has already removed itself, and removing it again would fail.
    if (!timed_out) g_source_remove(timer);
    return result;
}

}  // namespace marovale::platform
