#pragma once
// What the wizard's tests share: the real engine with scripted prompts, running the whole
// wizard, and the settings as registry.reg holds them.

#include <QAbstractButton>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gui/framework/GuiServices.h"
#include "gui/wizard/SetupWizard.h"
#include "server/core/Server.h"
#include "tests/gui/support/Clients.h"
#include "tests/gui/support/Controls.h"
#include "tests/gui/support/EngineFixture.h"
#include "tests/gui/support/FakePrompts.h"
#include "tests/gui/support/ModalDriver.h"
#include "tests/support/FileText.h"

// The engine and the prompts of one test function.
struct WizardHarness {
    WizardHarness() : services(&prompts, nullptr, nullptr) {}
    CEngineFixture engine;
    FakePrompts prompts;
    ScopedGuiServices services;
};

// Runs the whole wizard with act driving its frame, on a host whose one address is private;
// the wizard's result.
inline bool RunWizard(const std::function<void(QWidget*)>& act, bool firstUse = false) {
    SetupWizardOptions options;
    options.hostAddresses = [] { return std::vector<CIPAddress>{CIPAddress("10.1.2.3")}; };
    return WhileModal(
        act, [&] { return RunSetupWizard(nullptr, CServer::GetInstance(), firstUse, options); });
}

// The server's settings as registry.reg holds them: the "\\Settings" key's lines. (The
// server adds the keys of interfaces that come up on the host by itself.)
inline std::string StoredSettings(const std::filesystem::path& home) {
    const std::string text = ReadFileBytes(home / "registry.reg");
    const size_t start = text.find("\\Settings]");
    if (start == std::string::npos) return {};
    return text.substr(start, text.find('[', start + 1) - start);
}
