#pragma once
// The Qt side of the controller tests: one application object per test
// program, and waiting for an asynchronous operation by running the event loop.

#include <QCoreApplication>
#include <QThread>
#include <functional>

#include <gtest/gtest.h>

namespace vyn::testing_support {

// The program's QCoreApplication, made on first use.
inline QCoreApplication& qtApp() {
    static int argc = 1;
    static char name[] = "vyn_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Runs the event loop until `done` holds; fails the test after about half a minute.
inline void pumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 6000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!done()) QThread::msleep(1);
    }
    ASSERT_TRUE(done()) << "the operation did not finish";
}

}  // namespace vyn::testing_support
