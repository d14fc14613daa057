#pragma once
// What the server needs of its remote-administration thread (the SOAP endpoint's thread): the
// server configures and starts it when it starts with remote access allowed, and stops it when
// it stops. The thread's implementation hands itself over with
// CServer::SetRemoteAdministration; without one the server runs without remote access.
//
// The endpoint calls the server's operations (CServerImpl) on its own thread. Those that
// belong to the server thread hand themselves over and wait, so a stop requested from the
// endpoint runs on the server thread while this thread waits for it: the server then only asks
// the thread to stop (IsCurrentThread tells it so) and never waits for its end.

#include <chrono>
#include <string>

class CRemoteAdministrationThread {
public:
    // What the thread serves with, taken from the settings at every start.
    struct Parameters {
        unsigned port = 10000;
        // HTTPS: the certificate (with any intermediates) and the private key, as FTPS takes
        // them: two PEM files, one PEM file named twice, or a PKCS#12 bundle.
        std::string certificateFile;
        std::string keyFile;
        std::string keyPassword;  // SECURITY: secret; never logged
        std::string dhFile;
    };

    virtual ~CRemoteAdministrationThread() = default;

    // True from Start until the thread has ended.
    virtual bool IsRunning() const = 0;
    // True when the caller runs on this thread, or on a thread of its endpoint's connections.
    virtual bool IsCurrentThread() const = 0;
    // Takes parameters and starts the thread. False when it could not be started.
    virtual bool Start(const Parameters& parameters) = 0;
    // Asks the endpoint to stop serving (its listening socket is closed; a request being
    // served is finished first). Any thread; never waits.
    virtual void Stop() = 0;
    // Waits up to timeout for the thread's end; true when it ended or never ran.
    virtual bool WaitForExit(std::chrono::milliseconds timeout) = 0;
};
