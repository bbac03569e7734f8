#include "App/PopoverWindow.h"
#include "App/QuillmarApp.h"
#include "Platform/linux/DescriptorLimit.h"
#include "Platform/linux/TerminationSignals.h"
#include "Platform/SingleInstance.h"
#include "Views/BrandArt.h"
#include "Views/ViewStyle.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

const char *const usage = R"(Usage: quillmar [--window]

Shows the development servers listening on this machine under an icon in the tray.
Starting it again while it runs brings the running one's window forward.

Options:
  --window     open the window at start, as well as the tray icon
  --version    print the version
  -h, --help   show this help

Exit status: 0 when it quits normally, 2 for an unknown option.
quillmarctl(1) lists and acts on the same servers from a terminal.
)";

} // namespace

int main(int argc, char *argv[])
{
    // Before the application object: these need no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("quillmar %s\n", QUILLMAR_VERSION);
            return 0;
        }
    }
    DescriptorLimit::raise();
    PopoverWindow::installAccessibility();
    QApplication app(argc, argv);
    // What the toolkit left of the arguments (it takes its own, such as -platform).
    bool window = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--window") == 0) {
            window = true;
            continue;
        }
        std::fprintf(stderr, "quillmar: unknown option '%s' (see quillmar --help)\n", argv[i]);
        return 2;
    }
    QApplication::setOrganizationName(QStringLiteral("Quillmar"));
    QApplication::setApplicationName(QStringLiteral("Quillmar"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillmar"));
    QApplication::setDesktopFileName(QStringLiteral("io.quillmar.Quillmar"));
    // The window manager's icon for the window (_NET_WM_ICON on X11).
    QApplication::setWindowIcon(BrandArt::appIcon());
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
    if (window)
        quillmar.showWindow();
    return QApplication::exec();
}
