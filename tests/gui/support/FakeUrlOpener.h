#pragma once
// The URL opener for tests: records each address and answers `result`.

#include <QStringList>

#include "gui/framework/UrlOpener.h"

class FakeUrlOpener : public IUrlOpener {
public:
    QStringList opened;
    bool result = true;

    bool Open(const QString& address) override {
        opened << address;
        return result;
    }
};
