#pragma once
// The update sheet that the update check shows when a newer version exists.

#include "components/bottom_sheet.h"
#include "platform/url_opener.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;

// The presenter of UpdateChecker: opens the update sheet over the window of `context`
// and completes when it closes (at once when `context` is no widget).
QCoro::Task<void> presentUpdateSheet(QObject *context, QString current, QString latest, QString url,
                                     platform::UrlOpener &browser);

// The update sheet: icon, title, the current and the latest version, "update" (the
// address to `browser`) and "later".
class UpdateSheet : public BottomSheetWrapper {
    Q_OBJECT
public:
    UpdateSheet(QString current, QString latest, QString url,
                platform::UrlOpener &browser = platform::UrlOpener::desktop(), QWidget *parent = nullptr);

    static constexpr int kRadius = 20;

    QLabel *titleLabel() const { return m_title; }
    QLabel *versionLabel() const { return m_versions; }
    QPushButton *updateButton() const { return m_update; }
    QPushButton *laterButton() const { return m_later; }
    const QString &url() const { return m_url; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void goUpdate();
    QString m_url;
    platform::UrlOpener &m_browser;
    QLabel *m_title;
    QLabel *m_versions;
    QPushButton *m_update;
    QPushButton *m_later;
};
