#pragma once
// What the status page asks of its window when the administrator checks or clears an
// interface's box: listen on it, or stop (ending its connections). The main window does both.

class IInterfaceSwitch {
public:
    virtual ~IInterfaceSwitch() = default;
    // False when the request could not be made; the box then keeps its state.
    virtual bool StartInterface(int interfaceId) = 0;
    virtual bool StopInterface(int interfaceId) = 0;
};
