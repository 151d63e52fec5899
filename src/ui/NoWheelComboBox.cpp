#include "ui/NoWheelComboBox.h"

#include <QWheelEvent>

namespace velm::ui {

void NoWheelComboBox::wheelEvent(QWheelEvent* event)
{
    // Handled, so that it does not reach the dialog either.
    event->accept();
}

} // namespace velm::ui
