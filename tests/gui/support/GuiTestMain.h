#pragma once
// The main function of a QTest executable of the GUI: the offscreen platform (unless the
// environment names another), the Fusion style and DejaVu Sans, so that pixels and sizes are
// the same on every machine.
//
//     class CustomListCtrlTest : public QObject { Q_OBJECT ... };
//     VINTRELL_GUI_TEST_MAIN(CustomListCtrlTest)
//     #include "CustomListCtrlTest.moc"

#include <QApplication>
#include <QtTest>

// Before QApplication: the platform and the application's settings.
void PrepareGuiTestEnvironment();
// After QApplication: style and font.
void PrepareGuiTestApplication(QApplication& app);

#define VINTRELL_GUI_TEST_MAIN(TestClass)       \
    int main(int argc, char** argv) {           \
        PrepareGuiTestEnvironment();            \
        QApplication app(argc, argv);           \
        PrepareGuiTestApplication(app);         \
        TestClass test;                         \
        return QTest::qExec(&test, argc, argv); \
    }
