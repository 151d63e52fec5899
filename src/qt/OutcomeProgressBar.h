// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "dialog/ProgressLook.h"

#include <QColor>
#include <QProgressBar>
#include <QString>

namespace velm::qt {

// The progress bar of the main window: a centred caption instead of a
// percentage, drawn black over the unfilled part and white over the filled
// part, and a background colour that shows the last job's outcome. Each frame
// is composed off-screen and copied in one go, so the bar never flickers at
// one repaint per page.
class OutcomeProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit OutcomeProgressBar(QWidget* parent = nullptr);

    QColor barColor = Color(dialog::ProgressLook::kBar);
    QColor backgroundColor = Color(dialog::ProgressLook::kBackground);
    QColor textColor = Color(dialog::ProgressLook::kText);
    QColor barTextColor = Color(dialog::ProgressLook::kBarText);
    // The background while a job runs. Any other background shows an outcome,
    // which then colours the filled part too, caption in textColor: a bar
    // left full by a job that passed reads "PASS" in black on green.
    QColor runningColor = Color(dialog::ProgressLook::kBackground);

    static QColor Color(Rgb rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }

    // Positions beyond the range are clamped, as a native bar does.
    void SetPos(int position);
    void SetCaption(const QString& caption);
    const QString& Caption() const { return caption_; }

    // The bar's text is its caption; no percentage is ever shown.
    QString text() const override { return caption_; }
    // The caption as drawn: one that does not fit is cut at its end, with
    // "…", never at both ends; the whole caption is the bar's tooltip.
    QString ShownCaption() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont CaptionFont() const;

    QString caption_;
};

} // namespace velm::qt
