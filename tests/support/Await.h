#pragma once

// Runs the event loop until a coroutine has finished and returns its result: the way tests
// call the application's asynchronous operations from plain test functions.

#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <optional>

template <typename T>
T awaitTask(QCoro::Task<T> task)
{
    std::optional<T> result;
    bool done = false;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<> {
        result.emplace(co_await std::move(task));
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
    return std::move(*result);
}

inline void awaitTask(QCoro::Task<> task)
{
    bool done = false;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
}
