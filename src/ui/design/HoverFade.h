#pragma once

#include "ui/design/DesignSystem.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

// A highlight's strength from 0 to 1 that eases towards on or off with the quick animation (or the curve given),
// repainting its widget at each step. A new target takes over from wherever the running fade has got to.
class HoverFade {
public:
    explicit HoverFade(QWidget* owner, const DesignSystem::AnimationToken& curve = DesignSystem::Animation::quick())
        : m_owner(owner)
        , m_curve(curve) {}

    qreal level() const { return m_level; }

    void fadeTo(bool on) {
        delete m_fade;
        m_fade = new QVariantAnimation(m_owner);
        m_curve.applyTo(m_fade);
        m_fade->setStartValue(m_level);
        m_fade->setEndValue(on ? 1.0 : 0.0);
        QObject::connect(m_fade, &QVariantAnimation::valueChanged, m_owner, [this](const QVariant& value) {
            m_level = value.toReal();
            m_owner->update();
        });
        m_fade->start(QAbstractAnimation::DeleteWhenStopped);
    }

private:
    QWidget* m_owner;
    DesignSystem::AnimationToken m_curve;
    qreal m_level = 0;
    QPointer<QVariantAnimation> m_fade;
};
