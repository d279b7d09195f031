#pragma once
// Base64 with the URL alphabet and no padding, the form share links and tokens carry.

#include <QByteArray>
#include <QString>

inline QString b64url(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
