#pragma once

#include "Models/Service.h"
#include "Platform/ProcessControl.h"

#include <QByteArray>
#include <QList>

#include <optional>

// The watchers and script runners that start a dev server and start it again when it ends
// (nodemon, npm run, next dev, cargo-watch, air, dotnet watch), recognised by their command
// lines. Stopping only the server leaves them to restart it.
namespace Launchers {

enum class Role
{
    launcher,    // restarts what it runs
    passThrough, // runs one command and passes its life on: "sh -c ...", "cargo run", "go run"
    other,
};

// What the process with these arguments is, by its program's name (the script's, for a
// script run by an interpreter) and its subcommand.
Role classify(const QList<QByteArray> &arguments);

// The launcher above the process `pid`: its parent, or the first ancestor above a chain of
// pass-through processes. Absent when there is none.
std::optional<ProcessRef> find(qint32 pid, ProcessControl &processes);

} // namespace Launchers
