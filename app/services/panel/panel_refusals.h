#pragma once
// The panel words its refusals in its own language (English, whatever the interface
// shows). The refusals a screen knows are shown in the interface language instead; any
// other message as the panel gave it.

#include <QString>

#include <exception>
#include <span>

struct KnownRefusal {
    // The panel's "message", whole; or its beginning, where the text ends in "*" (a
    // message that carries a number).
    const char *panelText;
    QString key;
};

// The translation of the refusal in `failure` when its message is one of `known`, else
// extractErrorMessage(failure, fallback).
QString refusalText(const std::exception_ptr &failure, std::span<const KnownRefusal> known, const QString &fallback);
