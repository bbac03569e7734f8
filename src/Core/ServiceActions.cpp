#include "Core/ServiceActions.h"

#include "Core/ServerStop.h"
#include "Platform/linux/NetworkAddress.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>

namespace {

// A folder action acts only on an absolute path: anything else could be read as an option
// by the program it is handed to.
std::optional<QString> folderOf(const Service &service)
{
    if (!service.folderPath || !service.folderPath->startsWith(u'/'))
        return std::nullopt;
    return service.folderPath;
}

// How each terminal emulator is told its starting folder, besides the working directory it
// is started in (which is all xterm goes by).
struct Terminal
{
    QStringView name;
    QStringView option; // empty: none
    bool joined;        // "--option=DIR" rather than "--option DIR"
    QStringView subcommand = {};
};

// The common emulators, in the order tried when there is no x-terminal-emulator.
constexpr std::array<Terminal, 10> terminals{{
    {u"gnome-terminal", u"--working-directory", true},
    {u"xfce4-terminal", u"--working-directory", true},
    {u"terminator", u"--working-directory", true},
    {u"konsole", u"--workdir", false},
    {u"kitty", u"--directory", false},
    {u"alacritty", u"--working-directory", false},
    {u"foot", u"--working-directory", true},
    {u"tilix", u"--working-directory", true},
    {u"wezterm", u"--cwd", false, u"start"},
    {u"xterm", {}, false},
}};

const Terminal *terminalNamed(QStringView name)
{
    for (const Terminal &terminal : terminals) {
        if (terminal.name == name)
            return &terminal;
    }
    return nullptr;
}

QStringList terminalArguments(const Terminal *terminal, const QString &folder)
{
    if (!terminal || terminal->option.isEmpty())
        return {};
    QStringList arguments;
    if (!terminal->subcommand.isEmpty())
        arguments << terminal->subcommand.toString();
    if (terminal->joined)
        arguments << terminal->option.toString() + u'=' + folder;
    else
        arguments << terminal->option.toString() << folder;
    return arguments;
}

struct Launch
{
    QString program;
    QStringList arguments;
};

// Debian's x-terminal-emulator is a chain of links to the emulator the administrator chose,
// often to a ".wrapper" script that only understands xterm's options; the emulator itself
// sits beside it. An emulator we do not know gets the working directory alone.
std::optional<Launch> chosenTerminal(Desktop &desktop, const QString &folder)
{
    const QString alternative = desktop.findExecutable(QStringLiteral("x-terminal-emulator"));
    if (alternative.isEmpty())
        return std::nullopt;
    QString program = desktop.resolveLinks(alternative);
    if (program.isEmpty() || !desktop.isExecutableFile(program))
        return std::nullopt;
    QString name = QFileInfo(program).fileName();
    if (name.endsWith(QStringLiteral(".wrapper"))) {
        name.chop(8);
        const QString unwrapped = QFileInfo(program).dir().filePath(name);
        if (terminalNamed(name) && desktop.isExecutableFile(unwrapped))
            program = unwrapped;
        else
            name.clear(); // the wrapper stays, with no option it would not know
    }
    return Launch{program, terminalArguments(terminalNamed(name), folder)};
}

std::optional<Launch> installedTerminal(Desktop &desktop, const QString &folder)
{
    for (const Terminal &terminal : terminals) {
        const QString program = desktop.findExecutable(terminal.name.toString());
        if (!program.isEmpty())
            return Launch{program, terminalArguments(&terminal, folder)};
    }
    return std::nullopt;
}

// Whether the process now holding the id is the one listed: the same start time, or, when
// the scan could not read one, the same command. Checked after the handle was opened, so a
// process that passes it is the one the handle holds.
bool isListedProcess(const ProcessRef &process, ProcessControl &processes)
{
    if (process.startTime)
        return processes.startTime(process.pid) == process.startTime;
    return processes.commandName(process.pid) == process.command;
}

// A word the shells read as itself. A leading "=" is zsh's command lookup and a leading "%" a
// job to bash and zsh; a first word holding "=" is an assignment, which runs the next word.
bool isPlainWord(QByteArrayView word, bool first)
{
    if (word.isEmpty() || word.front() == '=' || word.front() == '%' ||
        (first && word.contains('=')))
        return false;
    return std::all_of(word.cbegin(), word.cend(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               (c != 0 && std::strchr("@%+=:,./_-", c));
    });
}

struct Utf8Sequence
{
    qsizetype length = 0; // 0: the byte starts no valid sequence
    char32_t codePoint = 0;
};

// The well-formed UTF-8 sequence at the start of `bytes`: no overlong forms, surrogates or
// code points beyond U+10FFFF.
Utf8Sequence utf8SequenceAt(QByteArrayView bytes)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {1, lead};
    qsizetype length = 0;
    char32_t codePoint = 0;
    char32_t least = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        codePoint = lead & 0x1f;
        least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        codePoint = lead & 0x0f;
        least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        codePoint = lead & 0x07;
        least = 0x10000;
    } else {
        return {};
    }
    if (bytes.size() < length)
        return {};
    for (qsizetype i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return {};
        codePoint = (codePoint << 6) | (byte(i) & 0x3f);
    }
    if (codePoint < least || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return {};
    return {length, codePoint};
}

// Characters a terminal acts on, or that hide or reorder text, so that the pasted line would
// not read as what it runs: control characters (a line feed excepted, which single quotes
// keep), and format characters such as bidi controls and zero-width ones.
bool isHidden(char32_t c)
{
    if (c == u'\n')
        return false;
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f))
        return true;
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Format || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

} // namespace

namespace ServiceActions {

QStringList editorLaunchers()
{
    return {
        QStringLiteral("/usr/local/bin/code"),
        QStringLiteral("/opt/homebrew/bin/code"),
        QStringLiteral("/usr/local/bin/cursor"),
        QStringLiteral("/opt/homebrew/bin/cursor"),
        // Where Linux packages put them: Debian's and Microsoft's packages, snaps, flatpaks.
        QStringLiteral("/usr/bin/code"),
        QStringLiteral("/snap/bin/code"),
        QStringLiteral("/var/lib/flatpak/exports/bin/com.visualstudio.code"),
        QStringLiteral("/usr/bin/cursor"),
    };
}

void openInBrowser(const Service &service, Desktop &desktop)
{
    desktop.openUrl(service.url());
}

void copyURL(const Service &service, Desktop &desktop)
{
    desktop.setClipboardText(service.url().toString());
}

void copyPort(const Service &service, Desktop &desktop)
{
    desktop.setClipboardText(QString::number(service.port));
}

void copyNetworkURL(const Service &service, Desktop &desktop)
{
    if (const std::optional<QString> host = NetworkAddress::current())
        desktop.setClipboardText(service.networkUrl(*host).toString());
}

void revealInFinder(const Service &service, Desktop &desktop)
{
    if (const std::optional<QString> folder = folderOf(service))
        desktop.revealFolder(*folder);
}

void openInTerminal(const Service &service, Desktop &desktop)
{
    const std::optional<QString> folder = folderOf(service);
    if (!folder)
        return;
    std::optional<Launch> launch = chosenTerminal(desktop, *folder);
    if (!launch)
        launch = installedTerminal(desktop, *folder);
    if (launch)
        desktop.startDetached(launch->program, launch->arguments, *folder);
}

void openInEditor(const Service &service, Desktop &desktop)
{
    openInEditor(service, desktop, editorLaunchers());
}

void openInEditor(const Service &service, Desktop &desktop, const QStringList &launchers)
{
    const std::optional<QString> folder = folderOf(service);
    if (!folder)
        return;
    for (const QString &launcher : launchers) {
        if (desktop.isExecutableFile(launcher)) {
            // Detached: a launcher that keeps its output open would otherwise hold the
            // interface until it exits.
            desktop.startDetached(launcher, {*folder}, QString());
            return;
        }
    }
    desktop.revealFolder(*folder);
}

void stop(const Service &service, ProcessControl &processes, std::function<void(StopOutcome)> done)
{
    stop(service, processes, StopScope::server, [done = std::move(done)](const StopReport &report) {
        if (done)
            done(report.isEmpty() ? StopOutcome::gone : report.front().outcome);
    });
}

QString shellQuoted(const QList<QByteArray> &arguments)
{
    QStringList words;
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        const QByteArray &argument = arguments[index];
        if (isPlainWord(argument, index == 0)) {
            words << QString::fromLatin1(argument);
            continue;
        }
        // Single-quoted runs, a quote as \', and the characters a terminal would hide or act on
        // as printf octal escapes in double quotes, all as one word.
        QString word;
        bool quoted = false;   // inside '...'
        bool escaping = false; // inside "$(printf '...
        const auto closeEscapes = [&] {
            if (escaping)
                word += QStringLiteral("')\"");
            escaping = false;
        };
        const auto literal = [&](QStringView text) {
            closeEscapes();
            if (!quoted)
                word += u'\'';
            quoted = true;
            word += text;
        };
        const auto escape = [&](QByteArrayView sequence) {
            if (quoted)
                word += u'\'';
            quoted = false;
            if (!escaping)
                word += QStringLiteral("\"$(printf '");
            escaping = true;
            for (const char c : sequence)
                word += QStringLiteral("\\%1").arg(uint(static_cast<unsigned char>(c)), 3, 8,
                                                   QLatin1Char('0'));
        };
        const QByteArrayView bytes(argument);
        for (qsizetype at = 0; at < bytes.size();) {
            const Utf8Sequence next = utf8SequenceAt(bytes.sliced(at));
            if (next.length == 0) {
                escape(bytes.sliced(at, 1)); // not UTF-8: byte by byte
                ++at;
                continue;
            }
            const QByteArrayView sequence = bytes.sliced(at, next.length);
            at += next.length;
            if (isHidden(next.codePoint)) {
                escape(sequence);
            } else if (next.codePoint == u'\'') {
                closeEscapes();
                if (quoted)
                    word += u'\'';
                quoted = false;
                word += QStringLiteral("\\'");
            } else {
                literal(QString::fromUtf8(sequence));
            }
        }
        closeEscapes();
        if (quoted)
            word += u'\'';
        words << (word.isEmpty() ? QStringLiteral("''") : word);
    }
    // bash takes a command word starting with "%" for a job whatever its quoting; env runs it
    // with the same arguments.
    if (!arguments.isEmpty() && arguments.front().startsWith('%'))
        words.prepend(QStringLiteral("env --"));
    return words.join(u' ');
}

void copyCommandLine(const Service &service, Desktop &desktop, ProcessControl &processes)
{
    if (!service.hasProcess())
        return;
    const ProcessRef topmost{service.pid, service.command, service.startTime};
    if (!isListedProcess(topmost, processes))
        return;
    const std::optional<QList<QByteArray>> arguments = processes.commandLine(service.pid);
    // Read again after the read: the id may have passed to another process meanwhile.
    if (!arguments || arguments->isEmpty() || !isListedProcess(topmost, processes))
        return;
    desktop.setClipboardText(shellQuoted(*arguments));
}

StopPlan planStop(const Service &service, ProcessControl &processes, StopScope scope,
                  const QHash<qint32, qint64> &others)
{
    if (!service.hasProcess())
        return {}; // a container's port: nothing of ours to signal
    return ServerStop::plan(service, processes, scope, others);
}

void stop(const Service &service, ProcessControl &processes, StopScope scope,
          std::function<void(const StopReport &)> done, const QHash<qint32, qint64> &others)
{
    if (!service.hasProcess()) {
        // A container's port: only its engine may stop it (StopSequence::runContainer).
        if (done)
            done({});
        return;
    }
    ServerStop::start(service, processes, scope, std::move(done), others);
}

} // namespace ServiceActions
