#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One run of a program to its end, as a user in a terminal sees it.
struct ProgramRun
{
    int exitCode = -1; // -1 when it crashed or outlived the bound (and was killed)
    QByteArray out;
    QByteArray err;

    static ProgramRun of(const QString &program, const QStringList &arguments,
                         const QProcessEnvironment &environment, int timeoutMs = 30000);
};
