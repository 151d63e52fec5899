#pragma once

#include <QString>
#include <QTemporaryDir>

class QWidget;

namespace velm::uitest {

// Saves the widget as <build>/screenshots/<name>.png and returns the path
// (empty when saving failed).
QString SaveScreenshot(QWidget& widget, const QString& name);

// Points the per-user settings at a fresh temporary folder for the lifetime
// of the object, so that tests neither read nor write the user's own.
class TempSettings {
public:
    TempSettings();
    ~TempSettings();
    QString Path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

} // namespace velm::uitest
