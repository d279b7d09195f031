#pragma once
// A tooltip of outside text (a node's name, a ticket's subject, a notice's title, a
// routing rule's value) shown as the text it is. Qt shows a tooltip that looks like
// markup as rich text, so the text goes in escaped, as a paragraph of its own.

#include <QString>
#include <QTextDocument>

namespace platform {

inline QString plainToolTip(const QString &text) {
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

} // namespace platform
