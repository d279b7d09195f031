#pragma once
// The account pages (password, signed-in devices, tickets, traffic log) against the
// fake panel, with a window to open their sheets over and the toasts it showed.

#include "support/screen_fixture.h"
#include "support/toast_recorder.h"

#include "platform/navigation.h"

#include <QWidget>

#include <memory>

class AccountTest : public PanelScreenTest {
protected:
    void SetUp() override {
        PanelScreenTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(420, 760);
        window->show();
        shown = std::make_unique<ToastRecorder>(window.get());
    }
    void TearDown() override {
        platform::Sheet::closeAll();
        shown.reset();
        window.reset();
        PanelScreenTest::TearDown();
    }

    // The content of the newest open sheet, or null.
    template<typename T = QWidget>
    static T *topSheet() {
        const auto sheets = platform::Sheet::openSheets();
        for (auto it = sheets.rbegin(); it != sheets.rend(); ++it)
            if (!(*it)->isFinished()) return qobject_cast<T *>((*it)->content());
        return nullptr;
    }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<ToastRecorder> shown;
};
