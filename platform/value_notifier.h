#pragma once
// An observable text value: holds one text and tells listeners when it changes.

#include <QObject>
#include <QString>

namespace platform {

class TextNotifier : public QObject {
    Q_OBJECT
public:
    explicit TextNotifier(QString initial = {}, QObject *parent = nullptr)
        : QObject(parent), m_value(std::move(initial)) {}

    const QString &value() const { return m_value; }
    void setValue(const QString &value) {
        if (value == m_value) return;
        m_value = value;
        emit changed(m_value);
    }

signals:
    void changed(const QString &value);

private:
    QString m_value;
};

} // namespace platform
