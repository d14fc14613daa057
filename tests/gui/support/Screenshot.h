#pragma once
// Screenshots of what the tests build, for a person to look at:
// <build>/test-artifacts/<test executable>/<name>.png.

#include <QString>

class QWidget;

// Shows the window of widget when it is hidden, lets it paint, grabs widget and saves it.
// Returns the file's path; the test fails when it cannot be written.
QString SaveScreenshot(QWidget* widget, const QString& name);

// The folder of this test executable's screenshots (made when missing).
QString ArtifactsFolder();
