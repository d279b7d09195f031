#pragma once
// The browser of a test: every address handed to it goes to `take`, whose answer says
// whether the browser took it (a browser that fails to open answers false).

#include "platform/url_opener.h"

#include <functional>
#include <utility>

class FakeBrowser final : public platform::UrlOpener {
public:
    explicit FakeBrowser(std::function<bool(const QUrl &)> take) : m_take(std::move(take)) {}

protected:
    bool hand(const QUrl &url) override { return m_take(url); }

private:
    std::function<bool(const QUrl &)> m_take;
};
