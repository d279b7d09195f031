#pragma once
// The account pages (password, signed-in devices, tickets, traffic log) against the
// fake panel, with the settings tests' configuration switch, a window to open their
// pages and sheets in, and the toasts that window showed.

#include "settings/settings_fixture.h"
#include "support/toast_recorder.h"

#include "platform/navigation.h"

#include <QWidget>

#include <memory>
#include <string>

// The ticket list and one ticket with its messages, as the panel serves them.
inline const std::string kTicketFetch = "/api/v1/user/ticket/fetch";

class AccountTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        window = std::make_unique<QWidget>();
        window->resize(420, 760);
        nav = new platform::Navigator(window.get());
        nav->resize(window->size());
        nav->setHome(new QWidget);
        window->show();
        shown = std::make_unique<ToastRecorder>(window.get());
    }
    void TearDown() override {
        platform::Sheet::closeAll();
        shown.reset();
        window.reset();
        SettingsTest::TearDown();
    }

    // The content of the newest open sheet, or null.
    template<typename T = QWidget>
    static T *topSheet() {
        const auto sheets = platform::Sheet::openSheets();
        for (auto it = sheets.rbegin(); it != sheets.rend(); ++it)
            if (!(*it)->isFinished()) return qobject_cast<T *>((*it)->content());
        return nullptr;
    }
    // Pushes `page` on the window's navigator.
    template<typename Page>
    Page *push(Page *page) {
        nav->push(page);
        return page;
    }

    std::unique_ptr<QWidget> window;
    platform::Navigator *nav = nullptr;
    std::unique_ptr<ToastRecorder> shown;
};
