#include "foundation/ConnectionSlot.h"

#include <utility>

CConnectionSlot::CConnectionSlot(CConnectionSlot&& other) noexcept
    : m_release(std::exchange(other.m_release, nullptr)) {}

CConnectionSlot& CConnectionSlot::operator=(CConnectionSlot&& other) noexcept {
    if (this != &other) {
        ReleasePlace();
        m_release = std::exchange(other.m_release, nullptr);
    }
    return *this;
}

void CConnectionSlot::ReleasePlace() {
    // Taken out first: a release that fails or throws is never tried twice.
    Release release = std::exchange(m_release, nullptr);
    if (release) release();
}
