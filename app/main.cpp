#include "main.h"

#include "platform/app_view.h"
#include "platform/async.h"
#include "platform/localization.h"
#include "services/app_logger.h"

#include <QLabel>

void appMain(const QStringList &args) {
    platform::setFailureReporter([](const QString &text) { appLogger().warning(text); });
    platform::Localization::instance().init();
    auto *root = new QLabel(QStringLiteral("QELM"));
    root->setAlignment(Qt::AlignCenter);
    platform::runApp(root);
}
