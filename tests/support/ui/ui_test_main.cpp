// The main of every interface test binary. gtest_discover_tests runs each
// binary at build time without a display, so the offscreen platform is the
// default; review binaries set QT_QPA_PLATFORM=xcb under xvfb-run themselves.
#include <gtest/gtest.h>

#include <cstdlib>

#ifdef FM_UI_TEST_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif

int main(int argc, char** argv) {
#ifdef FM_UI_TEST_PLATFORM
    // A test that needs particular screens names its offscreen configuration.
    setenv("QT_QPA_PLATFORM", FM_UI_TEST_PLATFORM, 0);
#else
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
    // Tests must not pick up the user's or the machine's Qt settings.
    setenv("QT_QPA_PLATFORMTHEME", "", 1);
#ifdef FM_UI_TEST_GUI
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Caches that live for the whole process and are never freed by design:
// GLib's (libsecret's service proxy, GDBus singletons) and libdbus's
// (Qt D-Bus). Their stacks end inside those libraries, so they are matched
// by library.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libdbus-1.so\n";
}
