// SPDX-License-Identifier: Apache-2.0
#include "qt/NoWheelComboBox.h"

#include <QWheelEvent>

namespace velm::qt {

void NoWheelComboBox::wheelEvent(QWheelEvent* event)
{
    // Handled, so that it does not reach the dialog either.
    event->accept();
}

} // namespace velm::qt
