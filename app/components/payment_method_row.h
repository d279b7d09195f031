#pragma once
// One payment method to choose: a radio mark, the method's name and, at the right, an
// optional note (its fee); the chosen row has a border in the primary colour.

#include <QString>

#include <functional>

class Pressable;

Pressable *paymentMethodRow(const QString &name, bool chosen, const QString &note, std::function<void()> onTap);
