// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QList>
#include <QVariant>
#include <QWidget>

namespace velm::qt {

// Dialog controls carry their template id, so that handlers, tests and
// accessibility tools can find a control by the number the templates use.
inline constexpr const char* kControlIdProperty = "controlId";

inline void SetControlId(QWidget* widget, int id)
{
    widget->setProperty(kControlIdProperty, id);
    widget->setObjectName(QStringLiteral("IDC_%1").arg(id));
}

template <typename T>
T* FindControl(const QWidget* root, int id)
{
    for (T* child : root->findChildren<T*>()) {
        if (child->property(kControlIdProperty).toInt() == id)
            return child;
    }
    return nullptr;
}

} // namespace velm::qt
