#include "Core/Launchers.h"

#include <cstring>

namespace {

// Ancestors looked at above the server, pass-through processes included.
constexpr int maxSteps = 4;

QByteArray baseName(const QByteArray &path)
{
    QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    // npm and yarn are scripts: "node /usr/share/yarn/bin/yarn.js run dev".
    for (const char *suffix : {".js", ".cjs", ".mjs", ".dll"}) {
        if (name.endsWith(suffix))
            name.chop(qsizetype(std::strlen(suffix)));
    }
    return name;
}

bool isShell(const QByteArray &name)
{
    return name == "sh" || name == "bash" || name == "dash" || name == "zsh" || name == "ash";
}

// Programs that run a script named by their first argument that is no option.
bool isInterpreter(const QByteArray &name)
{
    return isShell(name) || name == "node" || name == "nodejs" || name == "env" ||
           name.startsWith("python");
}

} // namespace

namespace Launchers {

Role classify(const QList<QByteArray> &arguments)
{
    QList<QByteArray> words = arguments;
    // A process that renamed itself ("npm run dev" through process.title) keeps one argument.
    if (words.size() == 1 && words.front().contains(' '))
        words = words.front().split(' ');
    words.removeAll(QByteArray());
    if (words.isEmpty())
        return Role::other;

    qsizetype at = 0;
    QByteArray name = baseName(words[0]);
    if (isShell(name) && words.size() > 1 && words[1] == "-c")
        return Role::passThrough;
    if (isInterpreter(name)) {
        qsizetype script = 1;
        while (script < words.size() && words[script].startsWith('-'))
            ++script;
        if (script == words.size())
            return Role::other;
        at = script;
        name = baseName(words[at]);
    }
    const QByteArray subcommand = at + 1 < words.size() ? words[at + 1] : QByteArray();

    if (name == "nodemon" || name == "cargo-watch" || name == "air" || name == "dotnet-watch")
        return Role::launcher;
    if (name == "npm" || name == "pnpm" || name == "yarn" || name == "bun") {
        if (subcommand == "run" || subcommand == "run-script" || subcommand == "start" ||
            subcommand == "dev")
            return Role::launcher;
        if (subcommand == "exec" || subcommand == "x")
            return Role::passThrough;
    }
    if (name == "next" && subcommand == "dev")
        return Role::launcher;
    if ((name == "cargo" || name == "dotnet") && subcommand == "watch")
        return Role::launcher;
    if ((name == "cargo" || name == "go" || name == "dotnet") && subcommand == "run")
        return Role::passThrough;
    if (name == "npx")
        return Role::passThrough;
    return Role::other;
}

std::optional<ProcessRef> find(qint32 pid, ProcessControl &processes)
{
    std::optional<ProcessInfo> current = processes.info(pid);
    for (int step = 0; current && step < maxSteps; ++step) {
        // The init process and the kernel's own are never anyone's launcher.
        if (current->ppid <= 1)
            return std::nullopt;
        const std::optional<ProcessInfo> parent = processes.info(current->ppid);
        if (!parent)
            return std::nullopt;
        const std::optional<QList<QByteArray>> arguments = processes.commandLine(parent->pid);
        if (!arguments)
            return std::nullopt;
        switch (classify(*arguments)) {
        case Role::launcher:
            return ProcessRef{parent->pid, parent->command, parent->startTime};
        case Role::passThrough:
            current = parent;
            continue;
        case Role::other:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace Launchers
