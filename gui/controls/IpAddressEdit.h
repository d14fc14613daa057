#pragma once
// An IPv4 address field: four numbers 0-255 of ASCII digits separated by dots. The address is read
// and set as a 32-bit number, the first field in the highest byte; blank fields read as 0.

#include <QLineEdit>
#include <cstdint>

class IpAddressEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit IpAddressEdit(QWidget* parent = nullptr);

    // The address; fields left blank count as 0 (so a blank edit gives 0.0.0.0).
    uint32_t GetAddress() const;
    void SetAddress(uint32_t address);
    // Empties every field.
    void ClearAddress() { clear(); }
    bool IsBlank() const { return text().trimmed().isEmpty(); }

    // The number of a text of up to four dot-separated fields, or false when a field is not
    // a number 0-255 (blank fields are 0).
    static bool ParseAddress(const QString& text, uint32_t* address);
};
