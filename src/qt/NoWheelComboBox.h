// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QComboBox>

namespace velm::qt {

// The device list. Turning the mouse wheel over the closed list does
// nothing, so a stray scroll never switches the chip model.
class NoWheelComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace velm::qt
