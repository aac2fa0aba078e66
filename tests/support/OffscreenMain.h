#pragma once

#include <QApplication>
#include <QtTest>

// main() for a window test that needs no real X server: on Qt's offscreen platform, unless one
// is named, each test process has a screen and a keyboard focus of its own.
#define KORVANE_OFFSCREEN_TEST_MAIN(TestObject)                                                    \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))                                         \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                               \
        QApplication app(argc, argv);                                                              \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
