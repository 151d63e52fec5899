#pragma once

#include <QDialog>

namespace velm::ui {

// "About VelmVovOvav": icon, name and version, one line of purpose, OK.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

} // namespace velm::ui
