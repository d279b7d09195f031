/*
 * Starts an eased animation and returns it running; it deletes itself on stopping, so a kept
 * pointer should be a QPointer.
 */
#include "components/slide_animation.h"

#include <QEasingCurve>

QVariantAnimation *startSlide(QObject *owner, double from, double to, int durationMs, std::function<void(double)> onValue) {
    auto *anim = new QVariantAnimation(owner);
    anim->setStartValue(from);
    anim->setEndValue(to);
    anim->setDuration(durationMs);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    // With the owner as context, no value arrives after its destruction.
    QObject::connect(anim, &QVariantAnimation::valueChanged, owner,
                     [onValue = std::move(onValue)](const QVariant &v) { onValue(v.toDouble()); });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
    return anim;
}
