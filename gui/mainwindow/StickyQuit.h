#pragma once
// The end of the desktop run, asked for by Shutdown and Exit or by the end of the session.
// The first request's exit code holds; a request made before the event loop runs keeps the
// loop from starting; modal dialogs open at the request, and any opened after it, close at
// once (as with Cancel), so no command waits on a dialog nobody will answer.

#include <QObject>

class CStickyQuit : public QObject {
    Q_OBJECT

public:
    CStickyQuit();
    ~CStickyQuit() override;

    // Asks for the end with exitCode; later requests change nothing.
    void Request(int exitCode);
    bool IsRequested() const { return m_requested; }
    int ExitCode() const { return m_exitCode; }

    // Runs the application's event loop unless the end was asked for already; the exit code.
    int Exec();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Ends a modal window as its close box would.
    static void Dismiss(QWidget* window);

    bool m_requested = false;
    int m_exitCode = 0;
    bool m_inExec = false;
};
