// The Server Manager's OK as the engine takes it: the interfaces applied three ways against
// a running listener, the TLS context and the remote-administration endpoint set up again only
// when their values changed, and the settings copy's service flag.

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/RegistrySettings.h"
#include "foundation/net/BlockingSocket.h"
#include "foundation/net/SelfSignedCertificate.h"
#include "tests/server/core/ServerServiceFixture.h"
#include "tests/support/FileText.h"
#include "tests/support/FreePort.h"

namespace {

class ServerSettingsOperationsTest : public ServerServiceTest {
protected:
    // The copies a frame would take when it opens.
    void TakeCopies() {
        ASSERT_TRUE(Server().CopySettings(m_original));
        m_edited = m_original;
        m_originalInterfaces = Interfaces();
        m_editedInterfaces = m_originalInterfaces;
    }
    bool Apply() {
        m_error.clear();
        return Server().ApplySettings(m_original, m_edited, m_originalInterfaces,
                                      m_editedInterfaces, m_error);
    }
    CInterfaceMsg* Edited(const std::string& address) {
        const int index = FindInterfaceIndex(CIPAddress(address), m_editedInterfaces);
        return index < 0 ? nullptr : &m_editedInterfaces[static_cast<size_t>(index)];
    }
    // The text of registry.reg below the subkey of the server's base key named subkey.
    std::string RegistrySection(const std::string& subkey) {
        const std::string text = ReadFileBytes(m_home.Path() / "registry.reg");
        const std::string header = "\\Vintrell FTP Server\\" + subkey + "]";
        const size_t start = text.find(header);
        if (start == std::string::npos) return {};
        const size_t end = text.find("\r\n[", start);
        return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    bool Welcomes(const std::string& address, unsigned port) {
        auto socket = ConnectClient(address, port);
        if (!socket) return false;
        FtpTestClient client(std::move(socket).Value());
        return client.ReadReply() == kServerWelcome;
    }
    bool Refused(const std::string& address, unsigned port) {
        return !ConnectClient(address, port);
    }

    CRegistrySettings m_original;
    CRegistrySettings m_edited;
    std::vector<CInterfaceMsg> m_originalInterfaces;
    std::vector<CInterfaceMsg> m_editedInterfaces;
    std::string m_error;
};

std::string DwordLine(const char* name, unsigned value) {
    char line[96];
    std::snprintf(line, sizeof line, "\"%s\"=dword:%08x", name, value);
    return line;
}

}  // namespace

TEST_F(ServerSettingsOperationsTest, InterfacesAreRemovedChangedAndAddedAndWrittenAtOnce) {
    InterfaceOf("127.0.0.1");
    TakeCopies();
    // The server finds an interface while the frame is open: it must survive the OK.
    const unsigned foundPort = FreePort();
    CInterfaceMsg found(static_cast<unsigned>(-1), CIPAddress("127.0.0.3"), 1);
    found.SetInterfaceId(-1);
    found.SetListenPort(foundPort);
    found.SetConnectionLimit(10);
    ASSERT_TRUE(Server().AddNewInterface(CAddInterfaceMsg(found)));
    InterfaceOf("127.0.0.3");

    const unsigned newPort = FreePort();
    const unsigned addedPort = FreePort();
    ASSERT_NE(Edited("127.0.0.1"), nullptr);
    Edited("127.0.0.1")->SetListenPort(newPort);
    Edited("127.0.0.1")->SetConnectionLimit(7);
    CInterfaceMsg added(static_cast<unsigned>(-1), CIPAddress("127.0.0.2"), 0);
    added.SetInterfaceId(-1);
    added.SetIsUserSpecified(1);
    added.SetListenPort(addedPort);
    added.SetConnectionLimit(10);
    m_editedInterfaces.push_back(added);
    ASSERT_TRUE(Apply()) << m_error;

    // Written before the listener gets to it.
    const std::string changed = RegistrySection("127.0.0.1");
    EXPECT_NE(changed.find(DwordLine("ListenPort", newPort)), std::string::npos) << changed;
    EXPECT_NE(changed.find(DwordLine("ConnectionLimit", 7)), std::string::npos) << changed;
    EXPECT_NE(RegistrySection("Settings").find("127.0.0.2\\n"), std::string::npos);

    EXPECT_TRUE(Eventually([&] { return Welcomes("127.0.0.1", newPort); }));
    EXPECT_TRUE(Eventually([&] { return Refused("127.0.0.1", m_port); }));
    EXPECT_TRUE(Eventually([&] { return Welcomes("127.0.0.2", addedPort); }));
    EXPECT_TRUE(Welcomes("127.0.0.3", foundPort));
    const CInterfaceMsg live = InterfaceOf("127.0.0.1");
    EXPECT_EQ(live.GetConnectionLimit(), 7u);
    EXPECT_EQ(live.GetInterfaceActive(), 1);

    // The hand-added interface is deleted on the next OK: it stops listening and leaves the
    // list; the one found meanwhile is still left alone.
    InterfaceOf("127.0.0.2");
    TakeCopies();
    std::erase_if(m_editedInterfaces, [](const CInterfaceMsg& record) {
        return record.GetAddress().ToString() == "127.0.0.2";
    });
    ASSERT_TRUE(Apply()) << m_error;
    EXPECT_EQ(RegistrySection("Settings").find("127.0.0.2"), std::string::npos);
    EXPECT_TRUE(Eventually([&] { return Refused("127.0.0.2", addedPort); }));
    EXPECT_TRUE(
        Eventually([&] { return FindInterfaceIndex(CIPAddress("127.0.0.2"), Interfaces()) < 0; }));
    EXPECT_TRUE(Welcomes("127.0.0.3", foundPort));
}

TEST_F(ServerSettingsOperationsTest, AStoppedServerKeepsTheStoredHandAddedInterfaces) {
    TakeCopies();
    CInterfaceMsg first(static_cast<unsigned>(-1), CIPAddress("127.0.0.4"), 1);
    first.SetInterfaceId(-1);
    m_editedInterfaces.push_back(first);
    ASSERT_TRUE(Apply()) << m_error;
    Stop();
    // Stopped, the server lists no interfaces (the listener is done with them when the stop
    // returns, so it writes the stored list no more): the stored list is kept and extended.
    EXPECT_TRUE(Interfaces().empty());
    TakeCopies();
    CInterfaceMsg second(static_cast<unsigned>(-1), CIPAddress("127.0.0.5"), 1);
    second.SetInterfaceId(-1);
    m_editedInterfaces.push_back(second);
    ASSERT_TRUE(Apply()) << m_error;
    const std::string list = RegistrySection("Settings");
    EXPECT_NE(list.find("127.0.0.4\\n127.0.0.5\\n"), std::string::npos) << list;
    // Both come back with the next start.
    Start();
    InterfaceOf("127.0.0.4");
    InterfaceOf("127.0.0.5");
}

// The frame's copies were taken while the server ran; it stopped before the OK. The edit of an
// interface that is no longer live goes into its stored values and a deleted one leaves the
// stored list, so the next start takes both; nothing is reported as failed.
TEST_F(ServerSettingsOperationsTest, EditsOfInterfacesThatStoppedReachTheNextStart) {
    CInterfaceMsg handAdded(static_cast<unsigned>(-1), CIPAddress("127.0.0.6"), 1);
    handAdded.SetInterfaceId(-1);
    handAdded.SetListenPort(m_port);
    ASSERT_TRUE(Server().AddNewInterface(CAddInterfaceMsg(handAdded)));
    InterfaceOf("127.0.0.6");
    InterfaceOf("127.0.0.1");
    TakeCopies();
    const unsigned newPort = FreePort();
    ASSERT_NE(Edited("127.0.0.1"), nullptr);
    Edited("127.0.0.1")->SetListenPort(newPort);
    std::erase_if(m_editedInterfaces, [](const CInterfaceMsg& record) {
        return record.GetAddress().ToString() == "127.0.0.6";
    });
    Stop();
    ASSERT_TRUE(Interfaces().empty());
    ASSERT_TRUE(Apply()) << m_error;

    EXPECT_NE(RegistrySection("127.0.0.1").find(DwordLine("ListenPort", newPort)),
              std::string::npos);
    EXPECT_EQ(RegistrySection("Settings").find("127.0.0.6"), std::string::npos);
    EXPECT_TRUE(RegistrySection("127.0.0.6").empty());
    Start();
    EXPECT_EQ(InterfaceOf("127.0.0.1").GetListenPort(), newPort);
    EXPECT_TRUE(Eventually([&] { return Welcomes("127.0.0.1", newPort); }));
    EXPECT_TRUE(Refused("127.0.0.1", m_port));
    EXPECT_LT(FindInterfaceIndex(CIPAddress("127.0.0.6"), Interfaces()), 0);
}

// Stopped and started again while the frame was open, the interfaces have new ids: an edit
// reaches the live interface of the same address at once.
TEST_F(ServerSettingsOperationsTest, AnEditReachesAnInterfaceThatCameBackUnderANewId) {
    const int oldId = InterfaceOf("127.0.0.1").GetInterfaceId();
    TakeCopies();
    const unsigned newPort = FreePort();
    ASSERT_NE(Edited("127.0.0.1"), nullptr);
    Edited("127.0.0.1")->SetListenPort(newPort);
    Stop();
    Start();
    ASSERT_NE(InterfaceOf("127.0.0.1").GetInterfaceId(), oldId);
    ASSERT_TRUE(Apply()) << m_error;
    EXPECT_TRUE(Eventually([&] { return Welcomes("127.0.0.1", newPort); }));
    EXPECT_TRUE(Eventually([&] { return Refused("127.0.0.1", m_port); }));
}

TEST_F(ServerSettingsOperationsTest, OnlyTheEditedSettingsReachTheLiveOnesAndTheFile) {
    TakeCopies();
    m_edited.Set(NumberSetting::Timeout, 90000);
    {
        // What the server changes meanwhile stays.
        std::lock_guard lock(SettingsLock());
        CRegistrySettings::GetInstance().SetPASVAddress(CIPAddress("198.51.100.9"));
    }
    ASSERT_TRUE(Apply()) << m_error;
    CRegistrySettings reloaded;
    reloaded.Load(kServerRegistryKey);
    EXPECT_EQ(reloaded.Get(NumberSetting::Timeout), 90000u);
    std::lock_guard lock(SettingsLock());
    EXPECT_EQ(CRegistrySettings::GetInstance().GetPASVAddress().ToString(), "198.51.100.9");
}

TEST_F(ServerSettingsOperationsTest, TlsIsBuiltAgainWhenItsValuesChangeAndAFailureIsReported) {
    const std::string certificate = (m_home.Path() / "server.pem").string();
    TakeCopies();
    m_edited.Set(NumberSetting::AllowSSL, 1);
    m_edited.Set(TextSetting::ServerCertificate, certificate);
    m_edited.Set(TextSetting::ServerPrivateKey, certificate);
    EXPECT_FALSE(Apply());
    EXPECT_NE(m_error.find("TLS/SSL"), std::string::npos) << m_error;
    EXPECT_FALSE(CBlockingSocket::IsSSLInitialized());

    ASSERT_TRUE(CreateSelfSignedCertificate(certificate.c_str(), nullptr, nullptr, 2048, 1,
                                            "localhost", nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr));
    // Unchanged values build nothing again.
    TakeCopies();
    EXPECT_TRUE(Apply()) << m_error;
    EXPECT_FALSE(CBlockingSocket::IsSSLInitialized());
    // Switched off and on again: built from the file now there.
    m_original.Set(NumberSetting::AllowSSL, 0);
    EXPECT_TRUE(Apply()) << m_error;
    EXPECT_TRUE(CBlockingSocket::IsSSLInitialized());
}

TEST_F(ServerSettingsOperationsTest, TheEndpointRestartsOnlyWhenItsValuesChange) {
    TakeCopies();
    m_edited.Set(NumberSetting::AllowSOAPAccess, 1);
    m_edited.Set(NumberSetting::SOAPPort, 10123);
    ASSERT_TRUE(Apply()) << m_error;
    ASSERT_EQ(m_remote->Starts().size(), 1u);
    EXPECT_EQ(m_remote->Starts()[0].port, 10123u);

    // Other values change: the endpoint is left as it is.
    TakeCopies();
    m_edited.Set(NumberSetting::DenyFXP, 1);
    ASSERT_TRUE(Apply()) << m_error;
    EXPECT_EQ(m_remote->Starts().size(), 1u);
    EXPECT_EQ(m_remote->m_stops.load(), 0);  // nothing ran before the first start

    TakeCopies();
    m_edited.Set(NumberSetting::SOAPPort, 10124);
    ASSERT_TRUE(Apply()) << m_error;
    ASSERT_EQ(m_remote->Starts().size(), 2u);
    EXPECT_EQ(m_remote->Starts()[1].port, 10124u);
    EXPECT_TRUE(m_remote->m_running.load());

    // Switched off: stopped, and not started again.
    TakeCopies();
    m_edited.Set(NumberSetting::AllowSOAPAccess, 0);
    ASSERT_TRUE(Apply()) << m_error;
    EXPECT_EQ(m_remote->Starts().size(), 2u);
    EXPECT_FALSE(m_remote->m_running.load());
}

// HTTPS holds the certificate and key it started with: a change of either starts it again.
TEST_F(ServerSettingsOperationsTest, UnderHttpsEachCertificateValueRestartsTheEndpoint) {
    TakeCopies();
    m_edited.Set(NumberSetting::AllowSOAPAccess, 1);
    m_edited.Set(NumberSetting::UseSecureSOAPAccess, 1);
    ASSERT_TRUE(Apply()) << m_error;
    ASSERT_EQ(m_remote->Starts().size(), 1u);
    const TextSetting changes[] = {TextSetting::ServerCertificate, TextSetting::ServerPrivateKey,
                                   TextSetting::ServerCertificatePassword,
                                   TextSetting::ServerDHFile};
    size_t starts = 1;
    for (TextSetting setting : changes) {
        SCOPED_TRACE(static_cast<int>(setting));
        TakeCopies();
        m_edited.Set(setting, "/keys/changed-" + std::to_string(starts) + ".pem");
        ASSERT_TRUE(Apply()) << m_error;
        EXPECT_EQ(m_remote->Starts().size(), ++starts);
    }
    EXPECT_EQ(m_remote->Starts().back().certificateFile, "/keys/changed-1.pem");
    EXPECT_EQ(m_remote->Starts().back().keyFile, "/keys/changed-2.pem");
}

TEST_F(ServerSettingsOperationsTest, TheCopySaysWhetherTheServiceUnitExists) {
    const std::filesystem::path units = m_home.Path() / "units";
    std::filesystem::create_directories(units);
    ASSERT_EQ(setenv("VINTRELL_SYSTEMD_UNIT_DIR", units.c_str(), 1), 0);
    CRegistrySettings copy;
    ASSERT_TRUE(Server().CopySettings(copy));
    EXPECT_EQ(copy.Get(NumberSetting::InstallAsService), 0u);
    WriteFileBytes(units / "vintrell.service", "[Unit]\n");
    ASSERT_TRUE(Server().CopySettings(copy));
    EXPECT_EQ(copy.Get(NumberSetting::InstallAsService), 1u);
    unsetenv("VINTRELL_SYSTEMD_UNIT_DIR");
}
