/*
 * Installs a terminate handler that remembers the GUI thread. On termination it writes the error
 * text to standard error. It then shows a message box on the GUI thread while an application
 * exists, or else sends the text to the system log. Last, it ends the process with code 255.
 */
#include "UnexpectedException.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "gui/framework/GuiServices.h"
#include "gui/host/ServiceModule.h"
#include "gui/mainwindow/ProductAddresses.h"
#include "platform/SystemLog.h"

namespace {

constexpr int kUnexpectedExitCode = 255;

// Set by InstallUnexpectedExceptionHandler; the handler compares it to pick box or log.
std::thread::id g_guiThread;

}  // namespace

std::string UnexpectedErrorText() {
    // The line breaks inside the text are fixed ones, laid out for the box.
    return std::string(
               "Vintrell FTP Server has encountered an unexpected error. To help \nmake Vintrell "
               "a better program, please inform the author of the exact \ncircumstances of this "
               "error by filling out a bug report and emailing \nit to ") +
           kSupportMailAddress + ".";
}

void InstallUnexpectedExceptionHandler() {
    g_guiThread = std::this_thread::get_id();
    std::set_terminate(UnexpectedExceptionHandler);
}

void UnexpectedExceptionHandler() {
    const std::string text = UnexpectedErrorText();
    std::fprintf(stderr, "%s\n", text.c_str());
    // Flushed at once, since std::_Exit need not flush streams.
    std::fflush(stderr);
    // A box needs both the GUI thread and a living QCoreApplication; any other case goes to the
    // log.
    if (std::this_thread::get_id() == g_guiThread && QCoreApplication::instance()) {
        GuiServices::Prompts().MessageBox(nullptr, QString::fromStdString(text),
                                          QStringLiteral("Unexpected exception"), PromptIcon::Error,
                                          PromptButtons::Ok);
    } else {
        (void)SendToSystemLog(CServiceModule::kServiceName, SystemLogSeverity::Error, text);
    }
    // std::_Exit skips atexit handlers and static destructors.
    std::_Exit(kUnexpectedExitCode);
}
