// SPDX-License-Identifier: Apache-2.0
// The Windows icon file the build renders for the window on Windows: read
// back by the layout any icon reader expects, and compared pixel for pixel
// with the PNG the same tool writes for the Linux desktop.
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <cstdint>

namespace {

// Runs the icon tool twice, once for the .ico and once for the PNGs, then checks the icon from the
// outside in: directory, entry headers, pixels. Qt Test runs the slots in declaration order, and
// they depend on it: the set-up fills ico_, the directory test cuts it into entries_, and the last
// two tests read those. This list's order is also the order expected in the directory.
const QList<int> kSides = {16, 24, 32, 48, 64, 256};

// Does no bounds check, so callers compare the size first. Reading through qFromLittleEndian works
// at unaligned offsets and on a host of either byte order.
std::uint16_t U16(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(bytes.constData() + at));
}
std::uint32_t U32(const QByteArray& bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData() + at));
}

// Returns an empty array on success and the reason otherwise, so that comparing the result with an
// empty QByteArray prints the cause of a failure.
QByteArray RunTool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral(VELM_RENDER_APP_ICON), arguments);
    // A tool that cannot start, crashes or runs longer than 60 seconds ends here; its exit code
    // would mean nothing.
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit)
        return "did not finish";
    if (tool.exitCode() != 0)
        return "exit " + QByteArray::number(tool.exitCode()) + ": " + tool.readAllStandardError();
    return {};
}

struct Entry {
    int side = 0;
    QByteArray data;
};

} // namespace

class AppIconFileTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QByteArray ico_;
    // Filled by the directory test in kSides order; stays short if that test stops early, which
    // the next test's size check catches.
    QList<Entry> entries_;

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QStringList arguments = {QStringLiteral("--ico"), dir_.filePath(QStringLiteral("app.ico"))};
        QStringList png = {dir_.path(), QStringLiteral("app")};
        for (const int side : kSides) {
            arguments << QString::number(side);
            png << QString::number(side);
        }
        QCOMPARE(RunTool(arguments), QByteArray());
        QCOMPARE(RunTool(png), QByteArray());
        QFile file(dir_.filePath(QStringLiteral("app.ico")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        ico_ = file.readAll();
    }

    void theDirectoryListsEverySideInsideTheFile()
    {
        QVERIFY(ico_.size() >= 6);
        QCOMPARE(U16(ico_, 0), 0u); // reserved
        QCOMPARE(U16(ico_, 2), 1u); // icon
        QCOMPARE(U16(ico_, 4), static_cast<unsigned>(kSides.size()));
        // Six header bytes plus 16 for each of the six sides make 102, which is also where the
        // first image must begin.
        QVERIFY(ico_.size() >= 6 + 16 * kSides.size());
        qsizetype expectedOffset = 6 + 16 * kSides.size();
        for (int i = 0; i < kSides.size(); ++i) {
            const qsizetype at = 6 + 16 * i;
            const int side = kSides[i];
            // Width and height have one byte each, so 256 does not fit and is stored as 0.
            QCOMPARE(static_cast<uchar>(ico_[at]), static_cast<uchar>(side == 256 ? 0 : side));
            QCOMPARE(static_cast<uchar>(ico_[at + 1]), static_cast<uchar>(side == 256 ? 0 : side));
            QCOMPARE(U16(ico_, at + 4), 1u);  // planes
            QCOMPARE(U16(ico_, at + 6), 32u); // bits per pixel
            const std::uint32_t size = U32(ico_, at + 8);
            const std::uint32_t offset = U32(ico_, at + 12);
            // The entries follow each other with no gap and no overlap.
            QCOMPARE(offset, static_cast<std::uint32_t>(expectedOffset));
            QVERIFY(offset + size <= static_cast<std::uint64_t>(ico_.size()));
            expectedOffset += size;
            entries_.append({side, ico_.mid(offset, size)});
        }
        // Nothing may trail the last image.
        QCOMPARE(expectedOffset, ico_.size());
    }

    void eachEntryIsABitmapOrAPngOfItsSide()
    {
        QCOMPARE(entries_.size(), kSides.size());
        for (const Entry& entry : entries_) {
            const QByteArray& data = entry.data;
            const int side = entry.side;
            if (side == 256) {
                QVERIFY(data.startsWith("\x89PNG\r\n\x1a\n"));
                const QImage png = QImage::fromData(data, "PNG");
                QCOMPARE(png.size(), QSize(256, 256));
                continue;
            }
            // The mask has one bit per pixel, each row padded to 32 bits: side 16 gives 4 bytes,
            // side 48 gives 79 / 32 = 2 words, so 8 bytes.
            const int maskStride = (side + 31) / 32 * 4;
            QCOMPARE(data.size(), 40 + side * side * 4 + maskStride * side);
            QCOMPARE(U32(data, 0), 40u);
            QCOMPARE(U32(data, 4), static_cast<std::uint32_t>(side));
            QCOMPARE(U32(data, 8), static_cast<std::uint32_t>(2 * side)); // colour and mask
            QCOMPARE(U16(data, 12), 1u);
            QCOMPARE(U16(data, 14), 32u);
            QCOMPARE(U32(data, 16), 0u); // uncompressed
        }
    }

    void the32PixelImageIsTheDesktopsPng()
    {
        // ARGB32 keeps colours unmultiplied by alpha, as the comparison needs. A missing file
        // gives a null image, which fails the size check.
        const QImage png = QImage(dir_.filePath(QStringLiteral("32x32/apps/app.png"))).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(png.size(), QSize(32, 32));
        const auto found = std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.side == 32; });
        QVERIFY(found != entries_.end());
        const QByteArray& data = found->data;
        int transparent = 0;
        int opaque = 0;
        for (int y = 0; y < 32; ++y) {
            const int row = 31 - y; // rows are stored bottom-up
            for (int x = 0; x < 32; ++x) {
                // Pixels follow the 40-byte header, four bytes each in the order blue, green, red,
                // alpha. The top left pixel has row 31, so it starts at 40 + 992 * 4 = 4008.
                const qsizetype at = 40 + (row * 32 + x) * 4;
                const QRgb want = png.pixel(x, y);
                const QRgb got = qRgba(static_cast<uchar>(data[at + 2]), static_cast<uchar>(data[at + 1]),
                                       static_cast<uchar>(data[at]), static_cast<uchar>(data[at + 3]));
                QVERIFY2(got == want, qPrintable(QStringLiteral("pixel %1,%2: %3 instead of %4")
                                                     .arg(x).arg(y).arg(got, 8, 16).arg(want, 8, 16)));
                // The mask follows the 4096 colour bytes, 4 bytes to a row, with the leftmost
                // pixel in the highest bit: x = 10 is bit 0x20 of the row's second byte.
                const uchar maskByte = static_cast<uchar>(data[40 + 32 * 32 * 4 + row * 4 + x / 8]);
                const bool masked = (maskByte & (0x80 >> (x % 8))) != 0;
                // Only fully transparent pixels are masked; a partly transparent one counts as
                // opaque.
                QCOMPARE(masked, qAlpha(want) == 0);
                (qAlpha(want) == 0 ? transparent : opaque) += 1;
            }
        }
        // A picture, not an empty square: both kinds of pixel are there.
        QVERIFY(transparent > 0);
        QVERIFY(opaque > 0);
    }
};

QTEST_GUILESS_MAIN(AppIconFileTest)

#include "AppIconFileTest.moc"
