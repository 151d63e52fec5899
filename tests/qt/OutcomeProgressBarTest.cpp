// SPDX-License-Identifier: Apache-2.0
// The progress bar's pixels: fill, caption colours over and beside it, outcome colours.
#include "support/UiTestSupport.h"

#include "qt/DialogFont.h"
#include "qt/OutcomeProgressBar.h"

#include <QImage>
#include <QtTest>

using velm::qt::OutcomeProgressBar;

namespace {

// The expected fill and default background, compared as exact pixel values.
const QColor kBar(128, 128, 255);
const QColor kBackground(235, 235, 235);

// A picture of the bar together with the area inside its frame, where fill and caption are
// checked.
struct Rendered {
    QImage image;
    QRect inner;
};

// The bar inside a parent that carries the dialog font, as in the window.
Rendered Render(int position, int upper, const QString& caption, QColor background = kBackground)
{
    // The parent is local and owns the bar, so both are gone on return; the grabbed image is
    // independent of them.
    QWidget parent;
    parent.setFont(velm::qt::MakeDialogFont(9));
    auto* bar = new OutcomeProgressBar(&parent);
    bar->setGeometry(0, 0, 400, 24);
    bar->setRange(0, upper);
    bar->SetPos(position);
    bar->SetCaption(caption);
    bar->backgroundColor = background;
    parent.resize(400, 24);
    // grab() paints the widget without showing it, and RGB32 makes every pixel opaque so that it
    // compares directly with qRgb values. Taking 2 pixels off each side of 400 x 24 leaves x from
    // 2 to 397 and y from 2 to 21.
    return {bar->grab().toImage().convertToFormat(QImage::Format_RGB32), bar->rect().adjusted(2, 2, -2, -2)};
}

// Nothing in between is allowed, so a smoothed caption with blended edge pixels would fail.
bool IsBarOrWhiteOverBar(QRgb p)
{
    return p == kBar.rgb() || p == qRgb(255, 255, 255);
}

} // namespace

class OutcomeProgressBarTest : public QObject {
    Q_OBJECT

private slots:
    void halfwayBarIsBlueWithWhiteCaptionOverIt()
    {
        const auto [image, inner] = Render(50, 100, QStringLiteral("Program: 08001000H"));
        // The inner width is 396, so the split lies at 2 + 198 = 200: column 199 is the last
        // filled one and column 200 the first empty one.
        const int middle = inner.left() + inner.width() / 2;
        // Corners of each half: bar colour on the left, background on the right.
        QCOMPARE(QColor(image.pixel(inner.left(), inner.top())), kBar);
        QCOMPARE(QColor(image.pixel(middle - 1, inner.bottom())), kBar);
        QCOMPARE(QColor(image.pixel(middle, inner.top())), kBackground);
        QCOMPARE(QColor(image.pixel(inner.right(), inner.bottom())), kBackground);

        int white = 0;
        int dark = 0;
        for (int x = inner.left(); x <= inner.right(); ++x) {
            for (int row = inner.top(); row <= inner.bottom(); ++row) {
                const QRgb p = image.pixel(x, row);
                // The caption changes colour exactly at the split, even in the middle of a letter:
                // white over the fill, black beside it.
                if (x < middle) {
                    QVERIFY2(IsBarOrWhiteOverBar(p), qPrintable(QStringLiteral("pixel %1,%2 = %3").arg(x).arg(row).arg(p, 8, 16)));
                    white += p == qRgb(255, 255, 255);
                } else {
                    QVERIFY(p == kBackground.rgb() || p == qRgb(0, 0, 0));
                    dark += p == qRgb(0, 0, 0);
                }
            }
        }
        QVERIFY(white > 10); // the caption's left half, white
        QVERIFY(dark > 10);  // its right half, black
    }

    void outcomeColoursAndEdges_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("upper");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("left");
        QTest::addColumn<QColor>("right");
        QTest::newRow("PASS, nothing filled") << 0 << 100 << QColor(0, 155, 0) << QColor(0, 155, 0) << QColor(0, 155, 0);
        // The outcome colours the filled part too: a full bar after PASS is all green.
        QTest::newRow("PASS, full") << 100 << 100 << QColor(0, 155, 0) << QColor(0, 155, 0) << QColor(0, 155, 0);
        QTest::newRow("failure, nothing filled") << 0 << 100 << QColor(255, 0, 0) << QColor(255, 0, 0) << QColor(255, 0, 0);
        QTest::newRow("full") << 100 << 100 << kBackground << kBar << kBar;
        // Position 250 of 100 has to look the same as 100 of 100.
        QTest::newRow("beyond the end is clamped") << 250 << 100 << kBackground << kBar << kBar;
        // With an upper limit of 0 there is no ratio to compute, and the bar must stay empty
        // instead of full.
        QTest::newRow("empty range shows nothing filled") << 0 << 0 << kBackground << kBackground << kBackground;
    }

    // Drawn without a caption, so the two opposite corners show only fill or background.
    void outcomeColoursAndEdges()
    {
        QFETCH(int, position);
        QFETCH(int, upper);
        QFETCH(QColor, background);
        QFETCH(QColor, left);
        QFETCH(QColor, right);
        const auto [image, inner] = Render(position, upper, QString(), background);
        QCOMPARE(QColor(image.pixel(inner.left(), inner.top())), left);
        QCOMPARE(QColor(image.pixel(inner.right(), inner.bottom())), right);
        // The two-pixel frame is not the fill.
        QVERIFY(QColor(image.pixel(0, 0)) != left);
    }

    void captionIsCentredAndNotAPercentage()
    {
        QWidget parent;
        auto* bar = new OutcomeProgressBar(&parent);
        bar->setRange(0, 10);
        bar->SetPos(5);
        // Half filled and without a caption, the bar must give an empty text and not "50%".
        QCOMPARE(bar->text(), QString());
        bar->SetCaption(QStringLiteral("PASS"));
        QCOMPARE(bar->text(), QStringLiteral("PASS"));
        const auto [image, inner] = Render(0, 100, QStringLiteral("PASS"));
        // The limits start crossed over. If no dark pixel is found they stay that way, and the
        // minX < maxX check fails.
        int minX = inner.right(), maxX = inner.left();
        for (int x = inner.left(); x <= inner.right(); ++x) {
            for (int y = inner.top(); y <= inner.bottom(); ++y) {
                if (qGray(image.pixel(x, y)) < 128) {
                    minX = qMin(minX, x);
                    maxX = qMax(maxX, x);
                }
            }
        }
        QVERIFY(minX < maxX);
        // The centre is (2 + 397) / 2 = 199. The 3 pixels of tolerance allow for rounding and for
        // uneven space around the letters.
        const int centre = (inner.left() + inner.right()) / 2;
        QVERIFY(qAbs((minX + maxX) / 2 - centre) <= 3);
    }

    // A caption wider than the bar is cut at its end, with "…", and read
    // whole in the tooltip; one that fits is drawn as it is.
    void aLongCaptionIsCutAtItsEndAndWholeInTheTooltip()
    {
        QWidget parent;
        parent.setFont(velm::qt::MakeDialogFont(9));
        auto* bar = new OutcomeProgressBar(&parent);
        bar->setGeometry(0, 0, 200, 24);
        const QString caption = QStringLiteral("In application programming aborted due to an out of bounds address.");
        bar->SetCaption(caption);
        QCOMPARE(bar->toolTip(), caption);
        QCOMPARE(bar->text(), caption);
        const QString shown = bar->ShownCaption();
        // More than 10 characters must remain, so a bar showing little but the ellipsis does not
        // pass.
        QVERIFY2(shown.size() > 10 && shown.endsWith(QChar(0x2026)), qPrintable(shown));
        // The ellipsis is a single QChar, so chopping one leaves the kept text, which has to be
        // the unaltered start of the caption.
        QVERIFY2(caption.startsWith(shown.chopped(1)), qPrintable(shown));
        // The frame takes 2 pixels on each side, which leaves 196 of the 200 for the text.
        QVERIFY(QFontMetrics(parent.font()).horizontalAdvance(shown) <= bar->width() - 4);

        // A shorter caption on the same bar must replace both the cut text and the old tooltip.
        bar->SetCaption(QStringLiteral("PASS"));
        QCOMPARE(bar->ShownCaption(), QStringLiteral("PASS"));
        QCOMPARE(bar->toolTip(), QStringLiteral("PASS"));
    }
};

QTEST_MAIN(OutcomeProgressBarTest)
#include "OutcomeProgressBarTest.moc"
