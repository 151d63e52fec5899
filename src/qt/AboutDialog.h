// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDialog>

namespace velm::qt {

// "About VelmVovOvav": icon, name and version, one line of purpose, OK.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

} // namespace velm::qt
