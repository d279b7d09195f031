#pragma once
// The chained-proxy editor sheet: name, SOCKS or HTTP, server and port, user name,
// password, and the detour chosen in a picker of its own; save and, for a stored
// proxy, delete. Its working values live only as long as the sheet.

#include "screens/dash/settings/proxy/chain_proxy_state.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class IosStyleInput;
class QLabel;
class QPushButton;

class ChainProxyEditor : public QWidget {
    Q_OBJECT
public:
    ChainProxyEditor(ChainProxyState *state, std::optional<int> index, QWidget *parent = nullptr);

    // The editor's values as they stand.
    ChainProxyDraft draft() const;
    void chooseType(const QString &type);
    void chooseDetour(const QString &tag);
    IosStyleInput *nameInput() const { return m_name; }
    IosStyleInput *serverInput() const { return m_server; }
    IosStyleInput *portInput() const { return m_port; }
    IosStyleInput *usernameInput() const { return m_username; }
    IosStyleInput *passwordInput() const { return m_password; }
    QPushButton *detourButton() const { return m_detour; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *deleteButton() const { return m_delete; }

    void save();
    void remove();
    // The detour picker: the candidates, the current one marked; the choice when a row
    // is tapped, nothing when the picker is dismissed.
    QCoro::Task<void> pickDetour();

private:
    void redraw();

    QPointer<ChainProxyState> m_state;
    std::optional<int> m_index;
    QString m_type = QStringLiteral("socks");
    QString m_detourTag;
    QPushButton *m_socks;
    QPushButton *m_http;
    IosStyleInput *m_name;
    IosStyleInput *m_server;
    IosStyleInput *m_port;
    IosStyleInput *m_username;
    IosStyleInput *m_password;
    QPushButton *m_detour;
    QPushButton *m_save;
    QPushButton *m_delete = nullptr;
};
