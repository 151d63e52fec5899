#pragma once

#include <QDialog>

#include <cstdint>

class QLineEdit;

namespace velm::qt {

// "Set addr and size:": two hexadecimal fields that come in with a proposal
// and go out as entered on OK; Cancel leaves both members as they were.
class AddressSizeDialog : public QDialog {
    Q_OBJECT
public:
    explicit AddressSizeDialog(QWidget* parent = nullptr);

    std::uint32_t address = 0;
    std::uint32_t size = 0;

    // Fills the fields from the members; exec() calls it.
    void InitFields();
    int exec() override;

    QLineEdit* AddressEdit() const { return addressEdit_; }
    QLineEdit* SizeEdit() const { return sizeEdit_; }

public slots:
    void accept() override;

private:
    QLineEdit* addressEdit_;
    QLineEdit* sizeEdit_;
};

} // namespace velm::qt
