#pragma once
// Screenshots of what the tests build, for a person to look at:
// <build>/test-artifacts/<test executable>/<name>.png.

#include <QString>

#include "FakePrompts.h"

class QWidget;

// Shows the window of widget when it is hidden, lets it paint, grabs widget and saves it.
// Returns the file's path; the test fails when it cannot be written.
QString SaveScreenshot(QWidget* widget, const QString& name);

// SaveScreenshot of widget's window with popup (a box over it, a window of its own that a
// grab of the window leaves out) drawn where it is on the screen.
QString SaveScreenshotWithPopup(QWidget* widget, QWidget* popup, const QString& name);

// The box of call (a prompt the test's FakePrompts answered) as the administrator sees it:
// shown over owner by the real prompts, saved with SaveScreenshotWithPopup as name (spaces
// become dashes) and closed with closeKey.
void SavePromptScreenshot(QWidget* owner, const FakePrompts::Call& call, const QString& name,
                          Qt::Key closeKey = Qt::Key_Return);

// The folder of this test executable's screenshots (made when missing).
QString ArtifactsFolder();
