// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QTemporaryDir>

class QWidget;

namespace velm::uitest {

// The result that one JobFinished signal, as a QSignalSpy keeps it, carried.
inline ResultCode FinishedResult(const QList<QVariant>& signalArguments)
{
    return signalArguments.value(0).value<ResultCode>();
}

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
