#pragma once
// One announcement of the panel's notice list.

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

struct Notice {
    nlohmann::json id;
    QString title;
    QString content; // rich text
    // "show" is the number 1 or true.
    bool shown = false;
    // "tags": a list, or the JSON text of one; each entry as text, trimmed.
    QStringList tags;
    nlohmann::json createdAt;
    nlohmann::json updatedAt;

    // The key under which a seen popup is remembered: the id's text ("null" when there
    // is none), ":", and the text of "updated_at", else of "created_at", else nothing.
    // An edited notice gets a new key.
    QString seenKey() const;
    bool isPopup() const;

    // The tag that makes a notice open by itself once.
    static constexpr char kPopupTag[] = "弹窗";

    // Never fails.
    static Notice fromJson(const nlohmann::json &object);
};
