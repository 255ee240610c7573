// Entry of every test program: a QApplication (offscreen unless told otherwise) around GoogleTest.

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No test reaches the session's own keyring (or anything else on its bus): one that needs a
    // keyring starts a private one (keyring_session.h).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velarion-tests-have-no-session-bus");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
