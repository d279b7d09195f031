/*
 * Keeps a system tray item and its menu in step with state that arrives over a method channel, and
 * sends the user's clicks back over the same channel. handleCall() checks each call's argument
 * shape and hands it to the matching operation. State changes are stored in fields, from which
 * buildModel() makes plain data and rebuildMenu() a fresh QMenu; traffic updates touch only the
 * image and tooltip. State may arrive before "init" and is then shown once the item exists, while
 * rates that arrive without an item are dropped. Clicks pass through sendAction(), which sends
 * nothing until setup() has run.
 */
#include "native_tray_manager.h"

#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/method_channel.h"
#include "platform/plain_tooltip.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>

namespace {

using platform::json;

// The image's size unit: drawn at twice the resolution so it stays sharp on dense
// screens.
constexpr qreal kImageScale = 2.0;
// The 18-point icon in the 22-point image leaves 2 points free above and below it.
constexpr int kImageHeight = 22;
constexpr int kIconSize = 18;
// Node names longer than this (in pixels of the menu's font) are cut in the middle, so
// the menu keeps a sane width; the whole name shows as the entry's tooltip.
constexpr int kNodeTitleWidth = 280;

// Built anew at each use; setup() and sendTrayAction() both come through here, so listening and
// sending agree on the channel's name and end.
platform::MethodChannel trayChannel() {
    return platform::MethodChannel(QString::fromLatin1(NativeTrayManager::kChannelName), platform::ChannelEnd::Host);
}

struct LabelDef {
    const char *key;
    const char *title;
    const char *keyEquivalent;
};

// The keys must match those in the "labels" map of "init" and "updateState", and every key
// buildModel() uses must have a row here. An empty third column means no key equivalent.
constexpr LabelDef kLabels[] = {
    {"show_window", "Show Window", "m"},   {"system_proxy", "System Proxy", "s"},
    {"enhanced_mode", "Enhanced Mode", "e"}, {"node_submenu", "Nodes", ""},
    {"copy_export", "Copy Shell Export", "c"}, {"quit", "Quit", "q"},
};

const LabelDef *labelDef(const QString &key) {
    for (const LabelDef &d : kLabels)
        if (key == QLatin1String(d.key)) return &d;
    return nullptr;
}

// Floating-point values fail even when whole: 8080 passes, 8080.0 does not.
bool isInteger(const json &v) { return v.is_number_integer() || v.is_number_unsigned(); }

// The value must already be known to be a string: get<std::string>() throws on any other type, so
// callers test is_string() first.
QString jsonText(const json &v) { return QString::fromStdString(v.get<std::string>()); }

// Sends one "trayAction" without waiting for or reading App's answer.
QCoro::Task<void> sendTrayAction(json arguments) {
    // The arguments are taken by value, so the coroutine owns them while it is suspended. A failed
    // send ends here, since nothing awaits the result of a click.
    try {
        co_await trayChannel().invokeMethod(QStringLiteral("trayAction"), std::move(arguments));
    } catch (...) {
    }
}

// Small enough for two lines of text to share the image's 22 points of height. The size is in
// pixels, so it does not follow the desktop's font size.
QFont rateFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(8);
    font.setBold(true);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// Node names and titles are shown as they are: "&" would otherwise mark a mnemonic.
QString menuText(const QString &title) {
    // replace() works in place, hence the copy. "A&B" becomes "A&&B", which the menu shows as
    // "A&B".
    QString text = title;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

// With the core running, nodes a and b and default labels this gives: Show Window, -, System
// Proxy, Enhanced Mode, -, Nodes[a,b], -, Copy Shell Export, -, Quit. Check marks and disabled
// entries do not show in it.
QStringList TrayMenuModel::outline() const {
    QStringList out;
    for (const TrayMenuItem &item : items) {
        if (item.isSeparator()) {
            out << QStringLiteral("-");
        } else if (item.kind == TrayMenuItem::Kind::submenu) {
            QStringList sub;
            for (const TrayMenuItem &s : item.submenu) sub << s.title;
            out << item.title + QLatin1Char('[') + sub.join(QLatin1Char(',')) + QLatin1Char(']');
        } else {
            out << item.title;
        }
    }
    return out;
}

// Needs a live QApplication, for the palette as well as for the QMenu. The menu is built here so
// that menu() and menuModel() hold something before the first "init".
NativeTrayManager::NativeTrayManager(QObject *parent) : QObject(parent) {
    // Taken now, before App puts its own theme's palette on the application.
    m_darkAppearance = QApplication::palette().color(QPalette::Window).lightness() < 128;
    rebuildMenu();
}

// The icon has no parent, so it is deleted by hand. This body runs before the members are
// destroyed, so the icon is gone before the menu it points to.
NativeTrayManager::~NativeTrayManager() {
    if (m_statusItem && m_statusItem->icon) {
        m_statusItem->icon->hide();
        delete m_statusItem->icon;
    }
}

void NativeTrayManager::setup() {
    QPointer<NativeTrayManager> weak(this);
    trayChannel().setMethodCallHandler([weak](const platform::MethodCall &call, const platform::MethodResult &result) {
        handleCall(weak, call, result);
    });
    // Until this is set, sendAction() drops every action.
    m_channelReady = true;
}

void NativeTrayManager::handleCall(QPointer<NativeTrayManager> manager, const platform::MethodCall &call,
                                   const platform::MethodResult &result) {
    // Each branch answers exactly once. Arguments that are not an object become null for "init"
    // and an empty map for the updates, so such an "updateState" resets the state to its defaults
    // and such an "updateTraffic" shows zero rates.
    if (!manager) {
        result.notImplemented();
        return;
    }
    const QString &method = call.method;
    const json &args = call.arguments;
    static const json emptyMap = json::object();
    if (method == QLatin1String("init")) {
        manager->initTray(args.is_object() ? &args : nullptr);
        result.success(true);
    } else if (method == QLatin1String("updateState")) {
        manager->updateState(args.is_object() ? args : emptyMap);
        result.success(nullptr);
    } else if (method == QLatin1String("updateTraffic")) {
        manager->updateTraffic(args.is_object() ? args : emptyMap);
        result.success(nullptr);
    } else if (method == QLatin1String("destroy")) {
        manager->destroyTray();
        result.success(nullptr);
    } else {
        result.notImplemented();
    }
}

// ---------------------------------------------------------------------------
// Channel operations

void NativeTrayManager::initTray(const json *arguments) {
    // A second "init" changes nothing, not even labels or icon, though handleCall() still answers
    // true. To apply new arguments the item must be destroyed first.
    if (m_statusItem) return;
    if (arguments && arguments->contains("labels")) {
        const json &labels = (*arguments)["labels"];
        // Labels are taken all or not at all: one value that is not text leaves the earlier map
        // untouched. An empty object passes the test and clears the map, which brings back the
        // default titles.
        bool allText = labels.is_object();
        if (allText)
            for (const auto &[k, v] : labels.items()) allText = allText && v.is_string();
        if (allText) {
            m_labels.clear();
            for (const auto &[k, v] : labels.items()) m_labels[QString::fromStdString(k)] = jsonText(v);
        }
    }

    TrayStatusItem item;
    item.icon = new QSystemTrayIcon();
    item.toolTip = QGuiApplication::applicationDisplayName();
    std::optional<QString> iconPath;
    if (arguments && arguments->contains("iconPath") && (*arguments)["iconPath"].is_string())
        iconPath = jsonText((*arguments)["iconPath"]);
    if (auto image = loadTrayIcon(iconPath)) {
        // Scaled to fit 36 x 36 pixels; with the pixel ratio of 2 set below, that shows as 18
        // points. The result is kept in m_trayIcon too, because rateImage() draws it again beside
        // the rates.
        QImage scaled = image->scaled(QSize(kIconSize, kIconSize) * kImageScale, Qt::KeepAspectRatio,
                                      Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(kImageScale);
        m_trayIcon = scaled;
        item.image = scaled;
    }
#ifndef Q_OS_MACOS
    // Outside macOS a left click on a tray icon opens nothing by itself: it brings the
    // window, as the menu's first entry does.
    QObject::connect(item.icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the plain click; a right click, reported as Context, must not bring up the
        // window as well as the menu.
        if (reason == QSystemTrayIcon::Trigger) onShowWindow();
    });
#endif
    m_statusItem = item;
    // A new icon has no image yet. Without this reset, an image whose key equals the last one
    // shown would be taken as already set.
    m_shownImageKey = 0;
    applyToStatusItem();
    // Offscreen and some desktops have no tray: the item then exists but shows nowhere.
    if (QSystemTrayIcon::isSystemTrayAvailable()) m_statusItem->icon->show();
    rebuildMenu();
}

void NativeTrayManager::updateState(const json &args) {
    // A missing key or a value of another type reads as false, so each update must carry the whole
    // state: one with only "coreRunning" also clears the proxy and enhanced mode marks.
    auto boolOf = [&args](const char *key) {
        const auto it = args.find(key);
        return it != args.end() && it->is_boolean() && it->get<bool>();
    };
    m_httpProxyEnabled = boolOf("httpProxyEnabled");
    m_tunActive = boolOf("tunActive");
    m_coreRunning = boolOf("coreRunning");

    m_currentNode.reset();
    if (const auto it = args.find("currentNode"); it != args.end() && it->is_string()) m_currentNode = jsonText(*it);

    // A list that holds anything but text is not a list of text: the default applies.
    m_allNodes.clear();
    if (const auto it = args.find("allNodes"); it != args.end() && it->is_array()) {
        // Collected aside first, so that a list that turns out mixed leaves m_allNodes empty
        // rather than half filled.
        QStringList nodes;
        bool allText = true;
        for (const json &v : *it) {
            if (!v.is_string()) {
                allText = false;
                break;
            }
            nodes << jsonText(v);
        }
        if (allText) m_allNodes = nodes;
    }

    m_nodeLatency.clear();
    if (const auto it = args.find("nodeLatency"); it != args.end() && it->is_object())
        for (const auto &[k, v] : it->items())
            if (isInteger(v)) m_nodeLatency[QString::fromStdString(k)] = v.get<qint64>();

    // The default returns whenever the update has no usable port: 8080 is taken, 70000 or "8080"
    // as text gives 12450.
    m_proxyPort = kDefaultProxyPort;
    if (const auto it = args.find("proxyPort"); it != args.end() && isInteger(*it)) {
        const qint64 port = it->get<qint64>();
        if (port >= 0 && port <= 65535) m_proxyPort = int(port);
    }

    // Unlike the fields above, labels survive an update that leaves them out or holds a value that
    // is not text.
    if (const auto it = args.find("labels"); it != args.end() && it->is_object()) {
        bool allText = true;
        for (const auto &[k, v] : it->items()) allText = allText && v.is_string();
        if (allText) {
            m_labels.clear();
            for (const auto &[k, v] : it->items()) m_labels[QString::fromStdString(k)] = jsonText(v);
        }
    }
    // Comes last because buildModel() reads the fields set above.
    rebuildMenu();
}

void NativeTrayManager::updateTraffic(const json &args) {
    // Missing or non-integer rates count as 0. Unsigned values above INT64_MAX are capped, since a
    // plain conversion would turn them negative and formatSpeed() would then show 0.
    auto rateOf = [&args](const char *key) -> qint64 {
        const auto it = args.find(key);
        if (it == args.end() || !isInteger(*it)) return 0;
        return it->is_number_unsigned() ? qint64(std::min<quint64>(it->get<quint64>(), quint64(INT64_MAX)))
                                        : it->get<qint64>();
    };
    const qint64 up = rateOf("up");
    const qint64 down = rateOf("down");
    if (!m_statusItem) return;
#ifdef Q_OS_MACOS
    m_statusItem->image = rateImage(up, down);
#endif
    // Elsewhere the rate image would never be shown (see applyToStatusItem): the icon
    // stays and only the tooltip changes, so nothing is drawn per update.
    m_statusItem->imageOnly = true;
    m_statusItem->title = QString();
    m_statusItem->toolTip = QGuiApplication::applicationDisplayName() + QLatin1Char('\n') + formatSpeed(up) +
                            QStringLiteral(" \u2191  ") + formatSpeed(down) + QStringLiteral(" \u2193");
    applyToStatusItem();
}

void NativeTrayManager::destroyTray() {
    if (!m_statusItem) return;
    if (m_statusItem->icon) {
        // The menu belongs to the manager and outlives the icon, so it is detached before the icon
        // is left for deferred deletion. The other state stays, and a later "init" shows it again.
        m_statusItem->icon->setContextMenu(nullptr);
        m_statusItem->icon->hide();
        m_statusItem->icon->deleteLater();
    }
    m_statusItem.reset();
    m_shownImageKey = 0;
}

void NativeTrayManager::applyToStatusItem() {
    if (!m_statusItem || !m_statusItem->icon) return;
    QSystemTrayIcon *icon = m_statusItem->icon;
    // Copies of a QImage share their data and cacheKey(), so an image that has not changed is
    // recognised below, while each newly painted rate image has a key of its own.
    QImage shown = m_statusItem->image;
#ifndef Q_OS_MACOS
    // Tray icons outside macOS are square: the wide rate image would shrink to nothing
    // there, so the icon stays and the rates are read from the tooltip.
    if (m_trayIcon) shown = *m_trayIcon;
#endif
    // Each call reaches the desktop's tray host, so only what changed is handed over.
    if (!shown.isNull() && shown.cacheKey() != m_shownImageKey) {
        icon->setIcon(QIcon(QPixmap::fromImage(shown)));
        m_shownImageKey = shown.cacheKey();
    }
    if (icon->toolTip() != m_statusItem->toolTip) icon->setToolTip(m_statusItem->toolTip);
    if (icon->contextMenu() != m_menu.get()) icon->setContextMenu(m_menu.get());
}

// ---------------------------------------------------------------------------
// Menu

QString NativeTrayManager::defaultTitle(const QString &labelKey) {
    const LabelDef *d = labelDef(labelKey);
    return d ? QString::fromLatin1(d->title) : QString();
}

QString NativeTrayManager::titleFor(const QString &labelKey) const {
    // A present label wins even when it is empty.
    if (const auto it = m_labels.find(labelKey); it != m_labels.end()) return it->second;
    return defaultTitle(labelKey);
}

// Depends only on the stored fields. Each optional section brings its own closing separator, so
// leaving one out never puts two in a row: with the core stopped and no nodes the menu is Show
// Window, -, Copy Shell Export, -, Quit.
TrayMenuModel NativeTrayManager::buildModel() const {
    TrayMenuModel model;
    auto titled = [this](const char *key, const char *action) {
        TrayMenuItem item;
        item.labelKey = QString::fromLatin1(key);
        item.title = titleFor(item.labelKey);
        // The lookup result is used unchecked, so `key` must be one of kLabels.
        item.keyEquivalent = QString::fromLatin1(labelDef(item.labelKey)->keyEquivalent);
        item.action = QString::fromLatin1(action);
        return item;
    };
    auto separator = [] {
        TrayMenuItem item;
        item.kind = TrayMenuItem::Kind::separator;
        return item;
    };

    model.items.push_back(titled("show_window", "onShowWindow"));
    model.items.push_back(separator());
    if (m_coreRunning) {
        TrayMenuItem proxy = titled("system_proxy", "onToggleProxy");
        proxy.checked = m_httpProxyEnabled;
        model.items.push_back(proxy);
        TrayMenuItem tun = titled("enhanced_mode", "onToggleTun");
        tun.checked = m_tunActive;
        model.items.push_back(tun);
        model.items.push_back(separator());
    }
    if (!m_allNodes.isEmpty()) {
        TrayMenuItem nodes = titled("node_submenu", "");
        nodes.kind = TrayMenuItem::Kind::submenu;
        for (int i = 0; i < m_allNodes.size(); ++i) {
            TrayMenuItem node;
            node.title = m_allNodes[i];
            node.action = QStringLiteral("onSwitchNode");
            // The position in m_allNodes, which onSwitchNode() turns back into a name. A tag of 0
            // or more also tells rebuildMenu() that the title may be shortened.
            node.tag = i;
            // Matched by name, so entries with equal names are all checked, and none is while no
            // current node is known.
            node.checked = m_currentNode && *m_currentNode == m_allNodes[i];
            nodes.submenu.push_back(node);
        }
        model.items.push_back(nodes);
        model.items.push_back(separator());
    }
    TrayMenuItem copy = titled("copy_export", "onCopyExport");
    // Greyed out rather than left out while the core is stopped, unlike the two toggles above.
    copy.enabled = m_coreRunning;
    model.items.push_back(copy);
    model.items.push_back(separator());
    model.items.push_back(titled("quit", "onQuit"));
    return model;
}

// Makes a whole new menu each time instead of editing the old one, so the widget and m_model
// always come from the same state.
void NativeTrayManager::rebuildMenu() {
    m_model = buildModel();
    auto menu = std::make_unique<QMenu>();
    QPointer<NativeTrayManager> self(this);

    auto addItem = [self](QMenu *into, const TrayMenuItem &item) {
        if (item.isSeparator()) {
            into->addSeparator();
            return;
        }
        QString title = item.title;
        if (item.tag >= 0) {
            const QString shown = QFontMetrics(into->font()).elidedText(title, Qt::ElideMiddle, kNodeTitleWidth);
            if (shown != title) {
                // QMenu shows no tooltips by default; this turns them on only in a menu that holds
                // a shortened title.
                into->setToolTipsVisible(true);
                title = shown;
            }
        }
        QAction *action = into->addAction(menuText(title));
        if (title != item.title) action->setToolTip(platform::plainToolTip(item.title));
        action->setEnabled(item.enabled);
        // Only checked entries are made checkable. Qt flips a checkable action by itself on a
        // click, which the handler below undoes.
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
#ifdef Q_OS_MACOS
        // Key equivalents work while the menu-bar menu is open; tray menus elsewhere
        // would only show them.
        if (!item.keyEquivalent.isEmpty()) {
            // Ctrl is the Command key on macOS.
            action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + item.keyEquivalent.toUpper()));
            action->setShortcutVisibleInContextMenu(true);
        }
#endif
        // Copied out because the handler outlives `item`: the next rebuild replaces m_model. The
        // connection's context is the action, so it ends along with the old menu.
        const QString method = item.action;
        const int tag = item.tag;
        const bool checked = item.checked;
        QObject::connect(action, &QAction::triggered, action, [self, action, method, tag, checked] {
            // A click changes no check mark: App answers with the new state.
            if (action->isCheckable()) action->setChecked(checked);
            if (!self) return;
            if (method == QLatin1String("onShowWindow")) self->onShowWindow();
            else if (method == QLatin1String("onToggleProxy")) self->onToggleProxy();
            else if (method == QLatin1String("onToggleTun")) self->onToggleTun();
            else if (method == QLatin1String("onSwitchNode")) self->onSwitchNode(tag);
            else if (method == QLatin1String("onCopyExport")) self->onCopyExport();
            else if (method == QLatin1String("onQuit")) self->onQuit();
        });
    };

    for (const TrayMenuItem &item : m_model.items) {
        if (item.kind == TrayMenuItem::Kind::submenu) {
            QMenu *sub = menu->addMenu(menuText(item.title));
            for (const TrayMenuItem &s : item.submenu) addItem(sub, s);
        } else {
            addItem(menu.get(), item);
        }
    }

    // The old menu may be the one whose click led here: it goes once control returns.
    if (m_menu) m_menu.release()->deleteLater();
    m_menu = std::move(menu);
    // Up to here the icon still points to the old menu, which deferred deletion keeps alive.
    // Without an item there is nothing to update; applyToStatusItem() attaches the menu at "init".
    if (m_statusItem && m_statusItem->icon) m_statusItem->icon->setContextMenu(m_menu.get());
}

// ---------------------------------------------------------------------------
// Menu actions

void NativeTrayManager::onShowWindow() { sendAction(QStringLiteral("showWindow")); }
void NativeTrayManager::onToggleProxy() { sendAction(QStringLiteral("toggleProxy")); }
void NativeTrayManager::onToggleTun() { sendAction(QStringLiteral("toggleTun")); }
void NativeTrayManager::onQuit() { sendAction(QStringLiteral("quit")); }

void NativeTrayManager::onSwitchNode(int tag) {
    // Guards the index against a list that has become shorter, or empty, since the tag was given
    // out.
    if (tag < 0 || tag >= m_allNodes.size()) return;
    // The nested braces make an object with one key, not an array, which sendAction() needs in
    // order to merge it.
    sendAction(QStringLiteral("switchNode"), json{{"nodeName", m_allNodes[tag].toStdString()}});
}

// The three proxy variables share one port, so whatever listens there must speak both HTTP and
// SOCKS5. Local hosts are exempted through no_proxy.
QString NativeTrayManager::exportLine(int port) {
    const QString p = QString::number(port);
    return QStringLiteral("export http_proxy=http://127.0.0.1:") + p + QStringLiteral("; export https_proxy=http://127.0.0.1:") +
           p + QStringLiteral("; export all_proxy=socks5://127.0.0.1:") + p +
           QStringLiteral("; export no_proxy=localhost,127.0.0.1");
}

void NativeTrayManager::onCopyExport() {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    clipboard->clear();
    clipboard->setText(exportLine(m_proxyPort));
}

void NativeTrayManager::sendAction(const QString &action, const json &data) {
    json arguments = json::object();
    arguments["action"] = action.toStdString();
    // Merged beside "action", as in {"action": "switchNode", "nodeName": "a"}. The default
    // argument is a JSON null and adds nothing.
    if (data.is_object())
        for (const auto &[k, v] : data.items()) arguments[k] = v;
    if (!m_channelReady) return;
    // Recorded only past the channel check, so sentActions() holds no action that was dropped.
    if (m_recordActions) m_sentActions.push_back(arguments);
    platform::spawn(sendTrayAction(arguments), QStringLiteral("tray action"));
}

// ---------------------------------------------------------------------------
// Rates

QString NativeTrayManager::formatSpeed(qint64 n) {
    QString number;
    QString unit;
    if (n < 0) n = 0;
    if (n <= 1023) {
        number = QString::number(n);
        unit = QStringLiteral(" B/s");
    } else if (n <= 1048575) {
        number = QString::asprintf("%.0f", double(n) / 1024.0);
        unit = QStringLiteral(" K/s");
    } else if (n <= 1073741823) {
        const double v = double(n) / 1048576.0;
        number = v < 100 ? QString::asprintf("%.1f", v) : QString::asprintf("%.0f", v);
        unit = QStringLiteral(" M/s");
    } else {
        number = QString::asprintf("%.1f", double(n) / 1073741824.0);
        unit = QStringLiteral(" G/s");
    }
    // Pads on the left, so "5.0" becomes " 5.0"; longer numbers pass unchanged.
    if (number.size() < 4) number = number.rightJustified(4, QLatin1Char(' '));
    return number + unit;
}

QImage NativeTrayManager::rateImage(qint64 up, qint64 down) const {
    const QString upText = formatSpeed(up) + QStringLiteral(" \u2191");
    const QString downText = formatSpeed(down) + QStringLiteral(" \u2193");
    const QFont font = rateFont();
    const QFontMetricsF metrics(font);
    // Measured from a fixed sample instead of the current rates, so the image keeps one width and
    // does not jump as the numbers change.
    const qreal w = metrics.horizontalAdvance(QStringLiteral("9999 M/s \u2191"));
    // The text's right edge: 18 points of icon, 4 of gap, then the sample's width. The image is 2
    // points wider as a margin; a sample of 40.3 points gives an edge at 62.3 and a width of 65.
    const qreal textRight = w + 22;
    const int width = int(std::ceil(w + 24));

    // The pixel size is doubled and the ratio set before painting starts, so all coordinates below
    // are in points.
    QImage image(QSize(width, kImageHeight) * kImageScale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kImageScale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Positions are given from the bottom edge: a rectangle at y (from the bottom)
    // with height h has its top at height - y - h.
    if (m_trayIcon) painter.drawImage(QRectF(0, kImageHeight - 2 - kIconSize, kIconSize, kIconSize), *m_trayIcon);
    painter.setFont(font);
    painter.setPen(m_darkAppearance ? Qt::white : Qt::black);
    const qreal lineHeight = metrics.height();
    // Right-aligns by placing the box at the text's measured width from the edge; the extra point
    // keeps rounding from clipping it. With a line height of 10, the upper text starts at 22 - 11
    // - 10 = 1 and the lower at 22 - 1 - 10 = 11.
    auto drawAt = [&](const QString &text, qreal yFromBottom) {
        const qreal textWidth = metrics.horizontalAdvance(text);
        const QRectF box(textRight - textWidth, kImageHeight - yFromBottom - lineHeight, textWidth + 1, lineHeight);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
    };
    drawAt(upText, 11);
    drawAt(downText, 1);
    painter.end();
    return image;
}

// The first candidate that decodes wins. A given path that does not load falls through to the
// theme symbol, not to the default asset name.
std::optional<QImage> NativeTrayManager::loadTrayIcon(const std::optional<QString> &path) {
    const QString name = path.value_or(QStringLiteral("assets/tray_icon.png"));
    const QString assets = platform::AppPaths::assetsDirectory();
    QStringList candidates;
    // The asset key names the file below the asset root ("assets/..."), which is the
    // installed asset directory itself.
    if (name.startsWith(QLatin1String("assets/"))) candidates << assets + QLatin1Char('/') + name.mid(7);
    // Resolves the name against the asset directory's parent, so that "assets/tray_icon.png" keeps
    // its first folder here.
    candidates << QFileInfo(assets).absolutePath() + QLatin1Char('/') + name;
    for (const QString &candidate : candidates) {
        QImage image(candidate);
        if (!image.isNull()) return image;
    }
    const QIcon symbol = QIcon::fromTheme(QStringLiteral("network-wired"));
    if (!symbol.isNull()) {
        const QImage image = symbol.pixmap(QSize(kIconSize, kIconSize) * kImageScale).toImage();
        if (!image.isNull()) return image;
    }
    return std::nullopt;
}
