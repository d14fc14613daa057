#pragma once
// What the server's connection bookkeeping needs of the listening interfaces: each
// interface's count of open connections. The interface registry provides it
// (InterfaceListConnections); tests use a fake.
//
// Called on the server thread only. Counts change atomically: the listener thread reads them.

class CConnectionInterfaces {
public:
    virtual ~CConnectionInterfaces() = default;

    // One more / one fewer connection on that interface; false when no interface has the id.
    virtual bool AddConnection(int interfaceId) = 0;
    virtual bool RemoveConnection(int interfaceId) = 0;
};

class CInterfaceList;

// The counts kept in the interface registry.
class InterfaceListConnections final : public CConnectionInterfaces {
public:
    explicit InterfaceListConnections(CInterfaceList& interfaces) : m_interfaces(interfaces) {}
    bool AddConnection(int interfaceId) override;
    bool RemoveConnection(int interfaceId) override;

private:
    CInterfaceList& m_interfaces;
};
