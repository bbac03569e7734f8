// Prints what of each row's title and address lines shows whole, cut or not at all, for
// typical project names of the frameworks, at list widths given in points (by default the
// popover's 384, the window's minimum 400 and its ideal 480), as a Markdown table.
//   quillmar_rowfit [WIDTH...]
#include "Models/Framework.h"
#include "Views/RowLayout.h"

#include <QApplication>

#include <cstdio>

namespace {

// Prints one table per list width, with the same sample rows in each so that widths can be
// compared. A list width is first turned into the width of the details column; RowLayout then fits
// each row's title and address lines into it, and shown() puts each resulting piece into words.
struct Row
{
    const char *name;
    Framework framework;
    qint64 port;
    qint64 pid;
};

// Plain C strings keep the table constexpr; main() decodes them as UTF-8 for the layout.
constexpr Row rows[] = {
    {"My Next Blog", Framework::next, 3000, 48213},
    {"My Express Api", Framework::node, 3001, 48250},
    {"mydjango", Framework::django, 8000, 51002},
    {"My Vite Shop", Framework::vite, 5173, 4242},
    {"My Nuxt Store", Framework::nuxt, 3002, 48377},
    {"My Astro Site", Framework::astro, 4321, 52011},
    {"My Sveltekit App", Framework::svelte, 5174, 52100},
    {"My Remix App", Framework::remix, 3003, 52200},
    {"My Nest Api", Framework::node, 3004, 52300},
    {"myflask", Framework::flask, 5000, 52400},
    {"myuvicorn", Framework::fastapi, 8001, 52500},
};

QString shown(const RowLayout::Piece &piece)
{
    // Tested first, since an empty piece would otherwise read as "whole" or as a cut with nothing
    // after it.
    if (piece.text.isEmpty())
        return QStringLiteral("left out");
    return piece.whole ? QStringLiteral("whole") : QStringLiteral("cut: ") + piece.text;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QList<int> widths;
    // QApplication has already taken the options it knows, such as -style, out of argc and argv,
    // so these are the widths.
    for (int i = 1; i < argc; ++i)
        widths << QString::fromLocal8Bit(argv[i]).toInt();
    if (widths.isEmpty())
        widths = {384, 400, 480};
    for (const int width : widths) {
        const qreal details = RowLayout::detailsWidth(width);
        std::printf("\nList %d pt wide (details column %.1f pt)\n\n", width, details);
        std::printf("| name | tag | pid | name shows | tag shows | address shows | pid shows |\n");
        std::printf("|---|---|---|---|---|---|---|\n");
        for (const Row &row : rows) {
            const QString name = QString::fromUtf8(row.name);
            // Upper-cased before the layout, so the fit is worked out for the text as printed in
            // the tag column.
            const QString tag = Frameworks::rawValue(row.framework).toUpper();
            const RowLayout::Title title = RowLayout::title(details, name, tag, false);
            const RowLayout::Address address = RowLayout::address(details, row.port, row.pid);
            // The seven values follow the header's column order. The strings behind qPrintable are
            // temporaries that live until this call ends.
            std::printf("| %s | %s | %lld | %s | %s | %s | %s |\n", row.name, qPrintable(tag),
                        static_cast<long long>(row.pid), qPrintable(shown(title.name)),
                        qPrintable(shown(title.tag)), qPrintable(shown(address.address)),
                        qPrintable(shown(address.pid)));
        }
    }
    return 0;
}
