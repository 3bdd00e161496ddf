#pragma once
// Checks that the controls of a frame do not overlap, for window tests. Two controls of one
// frame may meet only when one of them is a plain frame drawn around the other (a focus shape
// or a decorative edge) and holds it whole.
#include <QFrame>
#include <QStringList>
#include <QWidget>

namespace layoutcheck {

inline bool isPlainFrame(const QWidget* w) {
    return w->metaObject() == &QFrame::staticMetaObject;
}

// "a / b" for every pair of overlapping controls directly inside container (hidden ones left
// out); an empty list when the layout is clean.
inline QStringList overlaps(const QWidget* container) {
    QList<const QWidget*> controls;
    for (const QWidget* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isHidden() && !child->isWindow())
            controls.append(child);
    }
    QStringList found;
    for (int i = 0; i < controls.size(); ++i) {
        for (int j = i + 1; j < controls.size(); ++j) {
            const QWidget* a = controls[i];
            const QWidget* b = controls[j];
            if (!a->geometry().intersects(b->geometry()))
                continue;
            const bool aHoldsB = isPlainFrame(a) && a->geometry().contains(b->geometry());
            const bool bHoldsA = isPlainFrame(b) && b->geometry().contains(a->geometry());
            if (!aHoldsB && !bHoldsA)
                found.append(a->objectName() + QStringLiteral(" / ") + b->objectName());
        }
    }
    return found;
}

} // namespace layoutcheck
