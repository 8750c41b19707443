#pragma once
// Database steps: each runs on the blocking pool holding the Database lock for its whole run,
// and its result comes back to the waiting coroutine without blocking an I/O thread.

#include <cstdio>
#include <exception>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/db/database.hpp"
#include "server/errors.hpp"

namespace marovale {

// The pools for blocking work, set once at start-up: password hashing and other blocking jobs
// on the blocking pool; database steps on a pool of their own (one thread by default, since
// the Database lock serialises them anyway). Without a database pool, steps use the blocking pool.
boost::asio::thread_pool& blocking_pool();
void set_blocking_pool(boost::asio::thread_pool* pool);
boost::asio::thread_pool& database_pool();
void set_database_pool(boost::asio::thread_pool* pool);
// Threads for read steps, one per reader connection of the lane.
boost::asio::thread_pool* reader_pool(db::ReadLane lane);
void set_reader_pool(db::ReadLane lane, boost::asio::thread_pool* pool);

// Runs fn() on a pool and resumes the caller with its result. Once handed over, the job runs
// to its end even when its request is abandoned; only the answer is dropped.
template <class F>
auto run_on(boost::asio::thread_pool& pool, F fn) -> boost::asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(R)>(
        [fn = std::move(fn), &pool](auto handler) mutable {
            auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
            boost::asio::post(pool, [fn = std::move(fn), handler = std::move(handler),
                                                work = std::move(work)]() mutable {
                R result = fn();
                auto ex = work.get_executor();
                boost::asio::dispatch(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
                    std::move(handler)(std::move(result));
                });
            });
        },
        boost::asio::use_awaitable);
}

template <class F>
auto run_blocking(F fn) -> boost::asio::awaitable<std::invoke_result_t<F>> {
    return run_on(blocking_pool(), std::move(fn));
}

void report_task_failure(const char* what);

// step: Result<T>(db::Connection&). A step that throws is reported as a failed task and
// answers the storage error; the lock is released either way.
template <class Step>
auto run_db_task(db::DatabaseHandle db, Step step)
    -> boost::asio::awaitable<std::invoke_result_t<Step, db::Connection&>> {
    using R = std::invoke_result_t<Step, db::Connection&>;
    return run_on(database_pool(), [db = std::move(db), step = std::move(step)]() mutable -> R {
        try {
            auto guard = db->lock();
            return step(db->connection());
        } catch (const std::exception& e) {
            report_task_failure(e.what());
        } catch (...) {
            report_task_failure("unknown failure");
        }
        return kStorageError;
    });
}

// Keeps a read step's statements on one snapshot, as the Database lock does for a writer step.
class ReadTransaction {
public:
    explicit ReadTransaction(db::Connection& conn);
    ~ReadTransaction();
    bool begun() const { return begun_; }

private:
    db::Connection& conn_;
    bool begun_ = false;
};

// Inside a read step: ends the step's read transaction and begins another, whose snapshot
// starts with the next read. A step on the writer has no transaction to renew.
bool begin_fresh_snapshot(db::Connection& conn);

// The same contract as run_db_task for steps that only read: on a reader connection inside
// one read transaction, so polls do not queue behind writes or each other. Without readers
// (or with all of them lent out) the step runs as a database step.
template <class Step>
auto run_read_task(db::DatabaseHandle db, Step step, db::ReadLane lane = db::ReadLane::quick)
    -> boost::asio::awaitable<std::invoke_result_t<Step, db::Connection&>> {
    using R = std::invoke_result_t<Step, db::Connection&>;
    boost::asio::thread_pool* pool = reader_pool(lane);
    if (!pool || !db->has_readers(lane)) return run_db_task(std::move(db), std::move(step));
    return run_on(*pool, [db = std::move(db), step = std::move(step), lane]() mutable -> R {
        try {
            auto reader = db->lend_reader(lane);
            if (!reader) {
                auto guard = db->lock();
                return step(db->connection());
            }
            ReadTransaction snapshot(reader.connection());
            if (!snapshot.begun()) return kStorageError;
            return step(reader.connection());
        } catch (const std::exception& e) {
            report_task_failure(e.what());
        } catch (...) {
            report_task_failure("unknown failure");
        }
        return kStorageError;
    });
}

}  // namespace marovale
