#include "App/QuillmarApp.h"
#include "Platform/linux/TerminationSignals.h"
#include "Platform/SingleInstance.h"
#include "Views/ViewStyle.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quillmar"));
    QApplication::setApplicationName(QStringLiteral("Quillmar"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillmar"));
    QApplication::setDesktopFileName(QStringLiteral("io.quillmar.Quillmar"));
    // Menus and tooltips follow the interface's dark palette, not the desktop's.
    QApplication::setPalette(ViewStyle::palette());
    // Closing the popover or the window leaves the tray icon running.
    QApplication::setQuitOnLastWindowClosed(false);

    // Logout, Ctrl-C and a closed terminal end the app through its event loop, so that it
    // cleans up as "Quit" does.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &app, &QCoreApplication::quit);

    SingleInstance instance;
    if (instance.claim() == SingleInstance::Role::secondary)
        return 0; // the running instance has been asked to show its window

    QuillmarApp quillmar;
    QObject::connect(&instance, &SingleInstance::activationRequested, &quillmar,
                     &QuillmarApp::showWindow);
    quillmar.launch();
    return QApplication::exec();
}
