#include "UISettings.h"

#include <QWidget>

CUISettings::CUISettings() {
    for (const UISettingRow& row : kUISettingRows) this->*row.field = row.initial;
}

void StoreWindowPlacement(const QWidget& window, CUISettings& settings) {
    const QRect frame = window.frameGeometry();
    settings.x = frame.x();
    settings.y = frame.y();
    settings.width = frame.width();
    settings.height = frame.height();
}

void RestoreWindowPlacement(QWidget& window, const CUISettings& settings) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    const int extraWidth = frame.width() - client.width();
    const int extraHeight = frame.height() - client.height();
    window.move(settings.x, settings.y);
    window.resize(settings.width - extraWidth, settings.height - extraHeight);
}
