#include "cli/ListCommand.h"

#include "cli/Output.h"
#include "Core/PortScanner.h"

#include <QCommandLineParser>
#include <QJsonDocument>

#include <cstdio>

namespace {

constexpr int usageError = 2;

const char *const usage = R"(Usage: quillmarctl <command> [options]

Lists the development servers listening on this machine.

Commands:
  list                 print the servers found now, as an aligned table

Options:
  --json               print JSON instead of a table: one object per server
  --source <source>    where to read listening sockets from: "native" (the kernel,
                       the default on Linux) or "tools" (lsof and ps)
  -h, --help           show this help
)";

void print(const QString &text, FILE *stream = stdout)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

int fail(const QString &message)
{
    print(QStringLiteral("quillmarctl: ") + message + QStringLiteral(" (see quillmarctl --help)\n"),
          stderr);
    return usageError;
}

} // namespace

namespace Cli {

int run(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption json(QStringLiteral("json"), QString());
    const QCommandLineOption source(QStringLiteral("source"), QString(), QStringLiteral("source"));
    parser.addOptions({help, json, source});
    parser.addPositionalArgument(QStringLiteral("command"), QString());

    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(help)) {
        print(QString::fromUtf8(usage));
        return 0;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return fail(QStringLiteral("missing command"));
    if (positional.size() > 1)
        return fail(QStringLiteral("unexpected argument '%1'").arg(positional.at(1)));
    if (positional.first() != QStringLiteral("list"))
        return fail(QStringLiteral("unknown command '%1'").arg(positional.first()));

    SourceKind kind = defaultSourceKind();
    if (parser.isSet(source)) {
        const QString value = parser.value(source);
        if (value == QStringLiteral("native"))
            kind = SourceKind::native;
        else if (value == QStringLiteral("tools"))
            kind = SourceKind::tools;
        else
            return fail(QStringLiteral("unknown source '%1'").arg(value));
    }

    const std::unique_ptr<ListenerSource> listenerSource = makeListenerSource(kind);
    const QList<Service> services = PortScanner::scan(*listenerSource);
    Output::Options options;
    if (parser.isSet(json))
        print(QString::fromUtf8(QJsonDocument(Output::json(services, options)).toJson()));
    else
        print(Output::table(services, options));
    return 0;
}

} // namespace Cli
