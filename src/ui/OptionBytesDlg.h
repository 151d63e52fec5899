#pragma once

#include "target/OptionByteImage.h"

#include <QDialog>

#include <cstdint>

namespace velm::ui {

// The option-byte editor: a two-column property grid ("Name", "Function") of
// the selected model's fields, grouped and expanded, with a description area.
// OK writes the chosen texts into the image (complement halves recomputed);
// Cancel, Escape and the close box leave the image untouched.
class COptionBytesDlg : public QDialog {
    Q_OBJECT
public:
    COptionBytesDlg(OptionByteImage& image, std::uint16_t chipId, QWidget* parent = nullptr);
    ~COptionBytesDlg() override;
};

} // namespace velm::ui
