#include "services/crisp_helper.h"

#include "config.h"

namespace {
CrispHelper::PageOpener &pageOpener() {
    static CrispHelper::PageOpener opener;
    return opener;
}
} // namespace

std::optional<QString> CrispHelper::websiteId() {
    const auto id = config(QStringLiteral("crisp_id"));
    if (!id || id->isEmpty()) return std::nullopt;
    return id;
}

bool CrispHelper::isEnabled() { return websiteId().has_value(); }

void CrispHelper::setPageOpener(PageOpener opener) { pageOpener() = std::move(opener); }

QCoro::Task<void> CrispHelper::open(QObject *context, std::shared_ptr<const SubscribeData> subscribe) {
    const auto id = websiteId();
    if (!id || !context || !pageOpener()) co_return;
    pageOpener()(context, *id, std::move(subscribe));
}

QCoro::Task<void> CrispHelper::reset() { co_return; }
