// SPDX-License-Identifier: Apache-2.0
#include "WindowsIconFile.h"

#include <QBuffer>

#include <cstdint>

namespace velm::qt {
namespace {

// Icon files are little-endian throughout.
void Put16(QByteArray& out, unsigned value)
{
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

// The low half goes first, which with Put16 gives little-endian order: 40 is written as 28 00 00
// 00 in hex.
void Put32(QByteArray& out, std::uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

QByteArray PngEntry(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// BITMAPINFOHEADER, the colour rows bottom-up, then the AND mask: one bit a
// pixel, set where the pixel is fully transparent, rows padded to 32 bits.
QByteArray BitmapEntry(const QImage& source)
{
    // One known format with plain, not premultiplied, alpha, whatever the source image used.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int side = image.width();
    // Whole 32-bit words, counted in bytes: a side of 16 needs 4 bytes a row, a side of 48 needs
    // 8.
    const int maskStride = (side + 31) / 32 * 4;
    QByteArray out;
    Put32(out, 40);                 // header size
    Put32(out, static_cast<std::uint32_t>(side));
    Put32(out, static_cast<std::uint32_t>(2 * side)); // colour and mask, stacked
    Put16(out, 1);                  // planes
    Put16(out, 32);                 // bits per pixel
    Put32(out, 0);                  // BI_RGB
    // Size of the pixel data without the header: a side of 16 gives 1024 colour bytes and 64 mask
    // bytes, 1088 in all.
    Put32(out, static_cast<std::uint32_t>(side * side * 4 + maskStride * side));
    // Horizontal and vertical resolution, then the used and important colour counts, which may all
    // stay zero.
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    for (int y = side - 1; y >= 0; --y) {
        for (int x = 0; x < side; ++x) {
            const QRgb pixel = image.pixel(x, y);
            out.append(static_cast<char>(qBlue(pixel)));
            out.append(static_cast<char>(qGreen(pixel)));
            out.append(static_cast<char>(qRed(pixel)));
            out.append(static_cast<char>(qAlpha(pixel)));
        }
    }
    for (int y = side - 1; y >= 0; --y) {
        // The leftmost pixel is the highest bit of its byte: x = 10 sets 0x20 in byte 1. The row
        // starts as zeros, so its padding stays clear.
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < side; ++x)
            if (qAlpha(image.pixel(x, y)) == 0)
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        out.append(row);
    }
    return out;
}

} // namespace

QByteArray WindowsIconFile(const std::vector<QImage>& images)
{
    // Every image is encoded before anything is written, because the directory at the front of the
    // file states the size and offset of each entry.
    std::vector<QByteArray> entries;
    for (const QImage& image : images)
        entries.push_back(image.width() >= 256 ? PngEntry(image) : BitmapEntry(image));

    QByteArray out;
    Put16(out, 0); // reserved
    Put16(out, 1); // an icon, not a cursor
    Put16(out, static_cast<unsigned>(images.size()));
    // The data starts after the 6-byte header and one 16-byte record per image: with three images
    // the first entry lies at 54.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int side = images[i].width();
        out.append(static_cast<char>(side >= 256 ? 0 : side)); // 0 means 256
        out.append(static_cast<char>(side >= 256 ? 0 : side));
        out.append('\0'); // no palette
        out.append('\0');
        Put16(out, 1);  // planes
        Put16(out, 32); // bits per pixel
        Put32(out, static_cast<std::uint32_t>(entries[i].size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(entries[i].size());
    }
    // Same order as the directory records, without gaps, or the offsets written above would point
    // to the wrong data.
    for (const QByteArray& entry : entries)
        out.append(entry);
    return out;
}

} // namespace velm::qt
