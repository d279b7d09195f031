#pragma once
// Per-test isolation: a temporary folder holding the preferences, the support
// directory and a fresh in-memory credential store; all channel handlers forgotten.

#include "platform/credential_store.h"

#include <QEventLoop>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class TestEnv {
public:
    TestEnv();
    ~TestEnv();

    QString path() const { return m_dir.path(); }
    QString supportDir() const;
    platform::MemoryCredentialStore &credentials() { return *m_credentials; }

private:
    QTemporaryDir m_dir;
    std::shared_ptr<platform::MemoryCredentialStore> m_credentials;
};

// Sets (or, with nullopt, removes) environment variables for its lifetime and puts the
// earlier values back afterwards.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const char *name, std::optional<QByteArray> value) { set(name, std::move(value)); }
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
    void set(const char *name, std::optional<QByteArray> value);

private:
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// A gtest fixture with a TestEnv.
class AppTest : public ::testing::Test {
protected:
    TestEnv env;
};

// Runs a task to its end on a nested event loop and gives its result; a failure of
// the task is thrown here. (QCoro::waitFor never returns when the task throws.)
template<typename T>
T runTask(QCoro::Task<T> task) {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Stored> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    [](QCoro::Task<T> t, std::optional<Stored> &result, std::exception_ptr &error, bool &done,
       QEventLoop &loop) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                result.emplace(true);
            } else {
                result.emplace(co_await std::move(t));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    }(std::move(task), result, error, done, loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Processes events until `done` holds, for as long as that takes: the test's own time
// limit (CTest's) ends a wait for something that never comes. A window of time that a
// test reasons about runs on its SteppedClock (support/stepped_clock.h) instead.
void waitUntil(const std::function<bool()> &done);

// A task started at once, whose outcome the test takes when it wants: after moving a
// clock, say.
template<typename T>
class Running {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct Outcome {
        std::optional<Stored> value;
        std::exception_ptr error;
        bool over = false;
    };

public:
    explicit Running(QCoro::Task<T> task) : m_outcome(std::make_shared<Outcome>()) {
        [](QCoro::Task<T> t, std::shared_ptr<Outcome> outcome) -> QCoro::Task<void> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await std::move(t);
                    outcome->value.emplace(true);
                } else {
                    outcome->value.emplace(co_await std::move(t));
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
            outcome->over = true;
        }(std::move(task), m_outcome);
    }
    bool over() const { return m_outcome->over; }
    // Waits for the end and gives the result; the task's failure is thrown here.
    T result() {
        waitUntil([outcome = m_outcome] { return outcome->over; });
        if (m_outcome->error) std::rethrow_exception(m_outcome->error);
        if constexpr (!std::is_void_v<T>) return std::move(*m_outcome->value);
    }

private:
    std::shared_ptr<Outcome> m_outcome;
};

// A search path whose first folder, `folder`, holds only the named fake system tools,
// followed by `rest`: for a script that runs those stand-ins and the real other tools.
QByteArray pathWithFakeTools(const QString &folder, const QStringList &tools, const QByteArray &rest);

// The room a timed check leaves above the time it measures: the sanitizer build's
// instrumented programs run a few times slower, and the room grows by that factor there,
// while the measured budget itself stays exact.
std::chrono::milliseconds timingSlack(std::chrono::milliseconds room);

// Processor time the calling thread has spent since it was made or restarted: for a budget
// on work the thread does itself (layout, parsing), which other programs on a busy machine
// do not stretch as they stretch the wall clock.
class ThreadCpuTimer {
public:
    ThreadCpuTimer() { restart(); }
    void restart() { m_start = now(); }
    std::chrono::milliseconds::rep elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now() - m_start).count();
    }

private:
    static std::chrono::nanoseconds now();
    std::chrono::nanoseconds m_start{};
};

